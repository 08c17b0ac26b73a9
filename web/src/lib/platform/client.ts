// The Quorbel-Client header, which tells the backend which client sent a request.
import { BUILD_COMMIT } from '../app/settings';
import { is_desktop_app } from './bridge';
import { detectPlatform } from './detect';
import { getAppVersion } from './native';

let headerValue: Promise<string> | undefined;

async function computeHeaderValue(): Promise<string> {
  if (!is_desktop_app()) return `web/${BUILD_COMMIT}`;
  let version = 'unknown';
  try {
    version = String(await getAppVersion());
  } catch {
    // the platform and "unknown" still tell the backend who is asking
  }
  return `${detectPlatform()}/${version}`;
}

/** The header's value, computed at the first call and shared for the page's life. */
export function clientHeaderValue(): Promise<string> {
  headerValue ??= computeHeaderValue();
  return headerValue;
}

/** fetch with the Quorbel-Client header set (any given value is replaced). */
export async function clientFetch(url: string | URL, options: RequestInit = {}): Promise<Response> {
  const headers = new Headers(options.headers);
  headers.set('Quorbel-Client', await clientHeaderValue());
  return fetch(url, { ...options, headers });
}
