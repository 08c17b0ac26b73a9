// Page views of demo runs in browsers, through the analytics provider's queue.
import { isDemoMode } from './apiOrigin';
import { is_desktop_app } from '../platform/bridge';

export function trackPageview(path: string): void {
  if (!isDemoMode() || is_desktop_app() || typeof window === 'undefined') return;
  const plausible = window.plausible;
  if (typeof plausible !== 'function') return;
  plausible('pageview', { u: location.origin + path });
}
