// The admin client: device-signed JSON requests under "/admin-api". Every answer
// reaches the caller as an object with `_status`; only a request that gets no
// answer (or a device that is not activated) rejects.
import { adminApiUrl } from '../app/apiOrigin';
import { signedFetch } from '../auth/signedFetch';

export type AdminAnswer = Record<string, any> & { _status: number }; // eslint-disable-line @typescript-eslint/no-explicit-any

export interface AdminApi {
  get(path: string): Promise<AdminAnswer>;
  post(path: string, body: unknown): Promise<AdminAnswer>;
  patch(path: string, body: unknown): Promise<AdminAnswer>;
  put(path: string, body: unknown): Promise<AdminAnswer>;
  del(path: string): Promise<AdminAnswer>;
}

/** The answer object of a status and body text. */
export function answerOf(status: number, text: string): AdminAnswer {
  let result: Record<string, unknown> = {};
  if (text !== '') {
    try {
      const parsed: unknown = JSON.parse(text);
      // Only an object can carry `_status`; any other JSON counts as an unreadable body.
      result =
        parsed && typeof parsed === 'object' && !Array.isArray(parsed)
          ? (parsed as Record<string, unknown>)
          : { error: text };
    } catch {
      result = { error: text };
    }
  }
  return { ...result, _status: status };
}

export type AdminFetch = (
  url: string,
  init: { method: string; headers: Record<string, string>; body?: string }
) => Promise<Response>;

export function createAdminApi(
  send: AdminFetch = (url, init) => signedFetch(url, init),
  url: (path: string) => string = adminApiUrl
): AdminApi {
  const request = async (method: string, path: string, body?: unknown) => {
    const init: { method: string; headers: Record<string, string>; body?: string } = {
      method,
      headers: { 'Content-Type': 'application/json' }
    };
    if (body !== undefined) init.body = JSON.stringify(body);
    const response = await send(url(path), init);
    return answerOf(response.status, await response.text());
  };
  return {
    get: (path) => request('GET', path),
    post: (path, body) => request('POST', path, body),
    patch: (path, body) => request('PATCH', path, body),
    put: (path, body) => request('PUT', path, body),
    del: (path) => request('DELETE', path)
  };
}

export const adminApi: AdminApi = createAdminApi();

/** A backend id as one path segment. */
export const seg = (id: string): string => encodeURIComponent(id);
