// The demo run's start: a demo mission from the backend, joined as a guest.
import { api_origin, openUrl } from '../app/apiOrigin';
import { trackPageview } from '../app/analytics';
import { getCurrentDeviceRecord } from '../auth/device';
import { registerGuestDevice } from '../auth/enrollment';
import { findDemoArea } from './demoAreas';
import { clientFetch } from '../platform/client';
import { joinPath } from '../mission/sync/redact';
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

/** A new demo mission for the area (the default one when absent): its share-link token. */
export async function requestDemoLink(
  areaId: string | undefined,
  env: Pick<DemoStartEnvironment, 'fetch' | 'startDemoUrl' | 'defaultAreaId'>,
  failure: (url: string, status: number) => string = (url, status) => `POST ${url} -- ${status}`
): Promise<string> {
  const url = env.startDemoUrl();
  const response = await env.fetch(url, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ area: areaId ?? env.defaultAreaId() })
  });
  if (!response.ok) throw new Error(failure(url, response.status));
  const { link_token } = (await response.json()) as { link_token?: unknown };
  if (typeof link_token !== 'string' || link_token === '')
    throw new Error(`POST ${url} -- no link_token`);
  return link_token;
}

export async function startDemo(
  areaId: string | undefined,
  env: DemoStartEnvironment
): Promise<void> {
  env.trackPageview('/start-demo');
  const link_token = await requestDemoLink(areaId, env);
  if (!(await env.hasCurrentRecord())) await env.registerGuestDevice(link_token);
  await env.go(joinPath(link_token));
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
