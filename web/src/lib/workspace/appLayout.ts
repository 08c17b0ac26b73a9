// The application layout's preparation of the page: the maps loader, the platform
// classes on the root element and the fullscreen margins.
import { configureMapsLoader } from '../admin/mapsLoader';
import { getGlobalMargins, applyGlobalMargins } from '../config/records';
import { detectPlatform, isWindowsAppWindow } from '../platform/detect';
import { isFullscreen } from '../platform/fullscreen';

export interface PlatformClasses {
  'is-windows': boolean;
  'is-android': boolean;
  'is-ios': boolean;
}

export function platformClasses(
  n: { userAgent: string; platform?: string; maxTouchPoints?: number } = navigator
): PlatformClasses {
  const ua = n.userAgent;
  return {
    'is-windows': /Windows/i.test(ua) || /^Win/i.test(n.platform ?? ''),
    'is-android': /Android/i.test(ua),
    'is-ios':
      /iPad|iPhone|iPod/.test(ua) || (n.platform === 'MacIntel' && (n.maxTouchPoints ?? 0) > 1)
  };
}

/** The load step: the maps loader's key and channel, then the platform classes. */
export function prepareAppPage(): void {
  configureMapsLoader();
  const root = document.documentElement.classList;
  for (const [name, on] of Object.entries(platformClasses())) root.toggle(name, on);
}

/** The saved margins apply only on Windows or Linux in fullscreen; otherwise both are 0. */
export async function applyFullscreenMargins(): Promise<void> {
  const platform = detectPlatform();
  if ((platform === 'windows' || platform === 'linux') && isFullscreen()) {
    const saved = await getGlobalMargins();
    applyGlobalMargins(saved.marginTop, saved.marginBottom);
  } else applyGlobalMargins(0, 0);
}

/** An installed application window on Windows outside fullscreen asks first. */
export const needsFullscreenPrompt = (): boolean => isWindowsAppWindow() && !isFullscreen();
