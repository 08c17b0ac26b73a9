// The demo run's start: a demo mission from the backend, joined as a guest.
import { api_origin, openUrl } from '../app/apiOrigin';
import { trackPageview } from '../app/analytics';
import { getCurrentDeviceRecord } from '../auth/device';
import { registerGuestDevice } from '../auth/enrollment';
import { findDemoArea } from './demoAreas';
import { clientFetch } from '../platform/client';
import { BUILD_COMMIT } from '../app/settings';

export interface DemoStartEnvironment {
  fetch(url: string, init: RequestInit): Promise<Response>;
  startDemoUrl(): string;
  hasCurrentRecord(): Promise<boolean>;
  registerGuestDevice(linkToken: string): Promise<unknown>;
  go(path: string): Promise<void>;
  trackPageview(path: string): void;
  defaultAreaId(): string;
}

export function pageDemoStartEnvironment(
  go: (path: string) => Promise<void>
): DemoStartEnvironment {
  return {
    fetch: (url, init) => clientFetch(url, init),
    startDemoUrl: () => openUrl('/start-demo'),
    hasCurrentRecord: async () => (await getCurrentDeviceRecord()) !== undefined,
    registerGuestDevice: (token) => registerGuestDevice(token, undefined),
    go,
    trackPageview,
    defaultAreaId: () => findDemoArea().id
  };
}

export async function startDemo(
  areaId: string | undefined,
  env: DemoStartEnvironment
): Promise<void> {
  env.trackPageview('/start-demo');
  const url = env.startDemoUrl();
  const response = await env.fetch(url, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ area: areaId ?? env.defaultAreaId() })
  });
  if (!response.ok) throw new Error(`POST ${url} -- ${response.status}`);
  const { link_token } = (await response.json()) as { link_token: string };
  if (!(await env.hasCurrentRecord())) await env.registerGuestDevice(link_token);
  await env.go(`/join/${encodeURIComponent(link_token)}`);
}

/** The index page's diagnostic block for a failed start. */
export function demoDiagnostics(failure: unknown, startDemoUrl: string): string {
  const text = failure instanceof Error ? `${failure.name}: ${failure.message}` : String(failure);
  let origin = '';
  try {
    origin = api_origin();
  } catch {
    origin = '(unresolved)';
  }
  return [
    text,
    '',
    `url:    ${startDemoUrl}`,
    `origin: ${origin}`,
    `loc:    ${typeof location === 'undefined' ? '' : location.href}`,
    `commit: ${BUILD_COMMIT}`
  ].join('\n');
}
