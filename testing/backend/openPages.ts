// The backend double's routes of the open pages: the share-link claim (of every link
// in the store: a demo start's, a control's, a mission's own; access to the mission by
// the change feed's rule), the unsigned echo, and the administrator's access approval
// from an e-mailed link.
import { createHmac, randomBytes, randomUUID, timingSafeEqual } from 'node:crypto';
import type { ServerResponse } from 'node:http';
import { tenantOf, type ChangeFeed } from './changes.ts';
import { parseObject, sendJson } from './http.ts';
import type { Model } from './model.ts';
import type { RouteModule } from './routes.ts';
import type { Store } from './store.ts';
import type { WebModel } from './web.ts';

export const ACCESS_REQUEST_VALID_SECS = 72 * 3600;

export type AccessRequest = {
  uuid: string;
  email: string;
  tenant_name: string;
  device_name: string;
  ownership: string;
  created_at: string; // ISO 8601, on the double's clock
  created_secs: number;
  approved: boolean;
  credential_id: string | null; // the device it lets in, when one is named
};

export type Claim = { document_id: string; credential_id: string; tenant: string };

export class OpenPagesModel {
  claims: Claim[] = [];
  accessRequests = new Map<string, AccessRequest>();
  readonly #key = randomBytes(32);

  reset(): void {
    this.claims = [];
    this.accessRequests.clear();
  }

  /** The link's signature: HMAC-SHA-256 of the request id and the address, base64url. */
  sign(uuid: string, email: string): string {
    return createHmac('sha256', this.#key).update(`${uuid}\n${email}`).digest('base64url');
  }

  verify(uuid: string, email: string, sig: unknown): boolean {
    if (typeof sig !== 'string') return false;
    const want = Buffer.from(this.sign(uuid, email));
    const got = Buffer.from(sig);
    return got.length === want.length && timingSafeEqual(got, want);
  }
}

function sendText(res: ServerResponse, status: number, text: string): void {
  if (res.destroyed) return;
  res.writeHead(status, { 'Content-Type': 'text/plain; charset=utf-8' });
  res.end(text);
}

const ACCESS_PATH = /^\/open\/admin\/access\/([^/]+)$/;
const APPROVE_PATH = /^\/open\/admin\/access\/([^/]+)\/approve$/;

function decoded(path: string, pattern: RegExp): string | undefined {
  const found = pattern.exec(path);
  if (!found) return undefined;
  try {
    return decodeURIComponent(found[1]!);
  } catch {
    return undefined;
  }
}

export function openPagesRoutes(
  model: Model,
  web: WebModel,
  store: Store,
  feed: ChangeFeed,
  pages: OpenPagesModel
): RouteModule {
  const expired = (request: AccessRequest) =>
    model.nowSecs() - request.created_secs > ACCESS_REQUEST_VALID_SECS;

  return {
    name: 'open-pages',
    reset: () => pages.reset(),
    controls: [
      {
        // A device asks for access: the request and the administrator's mail with the link.
        method: 'POST',
        path: 'access_requests',
        handle: ({ input, res }) => {
          const email = typeof input.email === 'string' ? input.email : 'admin@example.com';
          const now = model.nowSecs();
          const request: AccessRequest = {
            uuid: randomUUID(),
            email,
            tenant_name: String(input.tenant_name ?? 'Demo Fire Brigade'),
            device_name: String(input.device_name ?? 'Engine 1 tablet'),
            ownership: String(input.ownership ?? 'shared'),
            created_at:
              typeof input.created_at === 'string'
                ? input.created_at
                : new Date(now * 1000).toISOString(),
            created_secs: now,
            approved: false,
            credential_id: typeof input.credential_id === 'string' ? input.credential_id : null
          };
          pages.accessRequests.set(request.uuid, request);
          const sig = pages.sign(request.uuid, email);
          const link = `/admin/access/${request.uuid}?email=${encodeURIComponent(email)}&sig=${encodeURIComponent(sig)}`;
          web.mailbox.push({
            to: email,
            code: '',
            locale: '',
            seq: web.mailbox.length + 1,
            channel: 'email',
            link
          });
          sendJson(res, 200, { uuid: request.uuid, sig, link });
        }
      },
      {
        method: 'GET',
        path: 'access_requests',
        handle: ({ res }) => sendJson(res, 200, { requests: [...pages.accessRequests.values()] })
      },
      {
        method: 'GET',
        path: 'share-claims',
        handle: ({ res }) => sendJson(res, 200, { claims: pages.claims })
      }
    ],
    routes: [
      {
        // Signed, or open while the feed's unsigned test mode is on (the tenant then
        // comes from the test header).
        method: 'POST',
        path: '/api/share-links/claim',
        access: () => (feed.unsigned ? 'open' : 'signed'),
        handle: ({ body, req, res, caller }) => {
          const token = parseObject(body)?.link_token;
          const link = typeof token === 'string' ? store.shareLinks.get(token) : undefined;
          if (!link) return sendText(res, 404, 'share link not found');
          // A demo start's link gets its mission at the first claim.
          link.document_id ??= randomUUID();
          const document_id = link.document_id;
          const credential_id = caller?.credential_id ?? '';
          const tenant = tenantOf(model, req, caller?.credential_id);
          const scope = link.scopes.includes('write') ? 'rw' : 'r';
          const had = feed.scopeOf(document_id, tenant);
          if (had !== 'rw' && had !== scope) feed.setAccess(document_id, tenant, scope);
          pages.claims.push({ document_id, credential_id, tenant });
          sendJson(res, 200, { document_id });
        }
      },
      {
        method: 'POST',
        path: '/open/echo',
        access: 'open',
        handle: ({ body, res }) => {
          const input = parseObject(body);
          if (!input) return sendJson(res, 400, { message: 'body is not JSON' });
          // The unsigned echoes join the signed ones, with no credential.
          web.echoes.push({ credential_id: '', body: input });
          sendJson(res, 200, { ok: true });
        }
      },
      {
        method: 'GET',
        path: (path) => ACCESS_PATH.test(path),
        access: 'open',
        handle: ({ path, url, res }) => {
          const uuid = decoded(path, ACCESS_PATH);
          const request = uuid ? pages.accessRequests.get(uuid) : undefined;
          if (!request) return sendJson(res, 404, { message: 'request not found' });
          const email = url.searchParams.get('email') ?? '';
          if (
            email !== request.email ||
            !pages.verify(request.uuid, email, url.searchParams.get('sig'))
          )
            return sendJson(res, 403, { message: 'bad signature' });
          const { tenant_name, device_name, ownership, created_at, approved } = request;
          sendJson(res, 200, {
            expired: expired(request),
            approved,
            tenant_name,
            device_name,
            ownership,
            created_at
          });
        }
      },
      {
        method: 'POST',
        path: (path) => APPROVE_PATH.test(path),
        access: 'open',
        handle: ({ path, body, res }) => {
          const uuid = decoded(path, APPROVE_PATH);
          const request = uuid ? pages.accessRequests.get(uuid) : undefined;
          if (!request) return sendJson(res, 404, { message: 'request not found' });
          const input = parseObject(body) ?? {};
          if (
            input.email !== request.email ||
            !pages.verify(request.uuid, request.email, input.signature)
          )
            return sendJson(res, 403, { message: 'bad signature' });
          if (expired(request)) return sendJson(res, 410, { message: 'request expired' });
          request.approved = true;
          const device = request.credential_id
            ? model.devices.get(request.credential_id)
            : undefined;
          if (device) device.status = 'approved';
          sendJson(res, 200, { ok: true });
        }
      }
    ]
  };
}
