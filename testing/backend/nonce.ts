// The nonce endpoint: every delegation token names a nonce the double issued.
import { sendJson } from './http.ts';
import type { Model } from './model.ts';
import type { RouteModule } from './routes.ts';

export const NONCE_PATH = '/open/auth/nonce';

export function nonceRoutes(model: Model): RouteModule {
  return {
    name: 'nonce',
    routes: [
      {
        method: 'GET',
        path: NONCE_PATH,
        access: 'open',
        handle: ({ res }) => sendJson(res, 200, { nonce: model.issueNonce() })
      }
    ]
  };
}
