// The test-control router under "/_test/": each module registers its controls here;
// a path registered twice is a programming error caught when the server starts.
import type { ServerResponse } from 'node:http';
import { sendJson } from './http.ts';
import type { ControlRoute } from './routes.ts';

export const CONTROL_PREFIX = '/_test/';

export class ControlRouter {
  #routes: ControlRoute[] = [];

  add(owner: string, routes: ControlRoute[] = []): void {
    for (const route of routes) {
      const key = `${route.method} ${String(route.path)}`;
      if (this.#routes.some((known) => `${known.method} ${String(known.path)}` === key)) {
        throw new Error(`control ${key} of ${owner} is registered twice`);
      }
      this.#routes.push(route);
    }
  }

  // `url` is the whole control URL; its path starts with CONTROL_PREFIX.
  handle(method: string, url: URL, body: Buffer, res: ServerResponse): void {
    const path = url.pathname.slice(CONTROL_PREFIX.length);
    let input: unknown = {};
    if (body.length > 0) {
      try {
        input = JSON.parse(body.toString('utf8'));
      } catch {
        return sendJson(res, 400, { error: 'the control body is not JSON' });
      }
    }
    if (input === null || typeof input !== 'object') {
      return sendJson(res, 400, { error: 'the control body is not a JSON object' });
    }
    for (const route of this.#routes) {
      if (route.method !== method) continue;
      let params: string[] = [];
      if (typeof route.path === 'string') {
        if (route.path !== path) continue;
      } else {
        const found = route.path.exec(path);
        if (!found) continue;
        params = found.slice(1).map((part) => decodeURIComponent(part));
      }
      return route.handle({ input, url, res, params });
    }
    sendJson(res, 404, { error: `no control endpoint ${method} ${path}` });
  }
}
