// The backend double's endpoints for the web interface: device registration, demo
// start, guest devices, e-mailed codes (kept in a mailbox that tests read), tenant
// codes, the echo endpoint and the tenant endpoint, with their test controls.
import { randomBytes, randomInt } from 'node:crypto';
import type { ServerResponse } from 'node:http';
import { parseObject, sendJson } from './http.ts';
import { isP256Jwk } from './model.ts';
import type { Device, Model } from './model.ts';
import type { BackendRequest, Route, RouteModule } from './routes.ts';

export type Tenant = {
  tenant_id: string;
  display_name: string;
  locale: string;
  country: string;
  flags: string[];
  tenant_code?: string;
  auto_approve?: boolean;
};

export type Mail = { to: string; code: string; locale: string; seq: number; link?: string };
export type Echo = { credential_id: string; body: unknown };

const DEFAULT_TENANT: Tenant = {
  tenant_id: 'tenant-demo',
  display_name: 'Demo Fire Brigade',
  locale: 'en',
  country: 'NO',
  flags: []
};

export class WebModel {
  tenants = new Map<string, Tenant>();
  linkTokens = new Map<string, { tenant_id: string; area: string | null }>();
  mailbox: Mail[] = [];
  echoes: Echo[] = [];
  demoAreas: string[] = [];

  constructor() {
    this.reset();
  }

  reset(): void {
    this.tenants = new Map([[DEFAULT_TENANT.tenant_id, { ...DEFAULT_TENANT }]]);
    this.linkTokens.clear();
    this.mailbox = [];
    this.echoes = [];
    this.demoAreas = [];
  }
}

// The body as sent, for the echoes; an empty or unreadable body reads as {}.
function parseJson(body: Buffer): unknown {
  try {
    return body.length > 0 ? JSON.parse(body.toString('utf8')) : {};
  } catch {
    return {};
  }
}

const newLinkToken = () => `link-${randomBytes(9).toString('base64url')}`;
const KEY_REFUSED = { message: 'pubkey_jwk must be a P-256 JWK' };

// The parsed body and the caller's device, as the page's routes read them.
type PageRequest = {
  input: Record<string, any>;
  device: Device | undefined;
  request: BackendRequest;
  res: ServerResponse;
};

export function webRoutes(model: Model, web: WebModel): RouteModule {
  // Unsigned routes take only a JSON object; signed ones read a bad body as {}.
  const open = (path: string, handle: (p: PageRequest) => void): Route => ({
    method: 'POST',
    path,
    access: 'open',
    handle: (request) => {
      const input = parseObject(request.body);
      if (!input) return sendJson(request.res, 400, { message: 'body is not JSON' });
      handle({ input, device: undefined, request, res: request.res });
    }
  });
  const signed = (method: string, path: string, handle: (p: PageRequest) => void): Route => ({
    method,
    path,
    access: 'signed',
    handle: (request) => {
      const input = parseObject(request.body) ?? {};
      handle({
        input,
        device: model.devices.get(request.caller!.credential_id),
        request,
        res: request.res
      });
    }
  });
  const personal = (input: Record<string, any>, origin: string) =>
    model.registerDevice(input.pubkey_jwk, origin, {
      tenant_id: null,
      ownership: 'personal',
      status: 'unverified',
      key_kind: typeof input.key_kind === 'string' ? input.key_kind : null
    });

  return {
    name: 'web',
    reset: () => web.reset(),
    controls: [
      {
        method: 'POST',
        path: 'tenants',
        handle: ({ input, res }) => {
          const tenant = input as Tenant;
          if (!tenant.tenant_id) return sendJson(res, 400, { error: 'tenant_id is required' });
          web.tenants.set(tenant.tenant_id, {
            ...DEFAULT_TENANT,
            ...tenant,
            flags: tenant.flags ?? []
          });
          sendJson(res, 200, { ok: true });
        }
      },
      {
        method: 'POST',
        path: 'link_tokens',
        handle: ({ input, res }) => {
          const token = typeof input.link_token === 'string' ? input.link_token : newLinkToken();
          web.linkTokens.set(token, {
            tenant_id: input.tenant_id ?? DEFAULT_TENANT.tenant_id,
            area: null
          });
          sendJson(res, 200, { ok: true, link_token: token });
        }
      },
      {
        method: 'GET',
        path: 'mailbox',
        handle: ({ res }) => sendJson(res, 200, { messages: web.mailbox })
      },
      {
        method: 'GET',
        path: 'echoes',
        handle: ({ res }) => sendJson(res, 200, { echoes: web.echoes })
      },
      {
        method: 'GET',
        path: 'demo_areas',
        handle: ({ res }) => sendJson(res, 200, { demo_areas: web.demoAreas })
      }
    ],
    routes: [
      open('/open/auth/device/register-unverified', ({ input, request, res }) => {
        if (!isP256Jwk(input.pubkey_jwk)) return sendJson(res, 400, KEY_REFUSED);
        if (typeof input.turnstile_token !== 'string' || input.turnstile_token === '') {
          return sendJson(res, 403, { message: 'bot check failed' });
        }
        sendJson(res, 200, { credential_id: personal(input, request.origin).credential_id });
      }),
      open('/open/auth/device/register', ({ input, request, res }) => {
        const link = web.linkTokens.get(String(input.link_token));
        if (!link) return sendJson(res, 404, { message: 'share link not found' });
        if (!isP256Jwk(input.pubkey_jwk)) return sendJson(res, 400, KEY_REFUSED);
        if (input.ownership !== 'guest')
          return sendJson(res, 400, { message: 'ownership must be guest' });
        const device = model.registerDevice(input.pubkey_jwk, request.origin, {
          tenant_id: link.tenant_id,
          ownership: 'guest',
          status: 'approved',
          key_kind: typeof input.key_kind === 'string' ? input.key_kind : null,
          user_name: typeof input.user_name === 'string' ? input.user_name : null
        });
        sendJson(res, 200, { credential_id: device.credential_id, tenant_id: device.tenant_id });
      }),
      open('/open/auth/registration/start', ({ input, request, res }) => {
        if (!input.org_name || !input.email) {
          return sendJson(res, 400, { message: 'org_name and email are required' });
        }
        if (!isP256Jwk(input.pubkey_jwk)) return sendJson(res, 200, { ok: true });
        sendJson(res, 200, {
          ok: true,
          credential_id: personal(input, request.origin).credential_id
        });
      }),
      open('/open/start-demo', ({ input, res }) => {
        const area = typeof input.area === 'string' ? input.area : null;
        web.demoAreas.push(area ?? '');
        const token = newLinkToken();
        web.linkTokens.set(token, { tenant_id: DEFAULT_TENANT.tenant_id, area });
        sendJson(res, 200, { link_token: token });
      }),
      signed('POST', '/api/echo', ({ request, res }) => {
        web.echoes.push({
          credential_id: request.caller!.credential_id,
          body: parseJson(request.body)
        });
        sendJson(res, 200, { ok: true });
      }),
      signed('GET', '/api/tenant', ({ device, res }) => {
        const tenant = device?.tenant_id ? web.tenants.get(device.tenant_id) : undefined;
        if (!tenant) return sendJson(res, 403, { message: 'no tenant' });
        const { tenant_id, display_name, locale, country, flags } = tenant;
        sendJson(res, 200, { tenant_id, display_name, locale, country, flags });
      }),
      signed('POST', '/api/user/name', ({ input, device, res }) => {
        if (device) device.user_name = String(input.name ?? '');
        sendJson(res, 200, { ok: true });
      }),
      signed('POST', '/open/auth/enrollment/send-code', ({ input, res }) => {
        if (typeof input.email !== 'string' || !input.email.includes('@')) {
          return sendJson(res, 400, { message: 'email is required' });
        }
        const code = String(randomInt(0, 1000000)).padStart(6, '0');
        web.mailbox.push({
          to: input.email,
          code,
          locale: String(input.locale ?? ''),
          seq: web.mailbox.length + 1
        });
        sendJson(res, 200, {
          status: 'pending',
          has_name: false,
          sent: true,
          sms_available: false
        });
      }),
      signed('POST', '/open/auth/enrollment/send-code-sms', ({ res }) =>
        sendJson(res, 200, { sent: false })
      ),
      signed('POST', '/open/auth/enrollment/verify', ({ input, device, res }) => {
        const mail = web.mailbox.findLast((m) => m.to === input.email);
        if (!mail || mail.code !== input.code)
          return sendJson(res, 400, { error_code: 'code_invalid' });
        const tenant_id = DEFAULT_TENANT.tenant_id;
        if (device) Object.assign(device, { tenant_id, status: 'approved' });
        sendJson(res, 200, { has_name: false, status: 'approved', tenant_id });
      }),
      signed('POST', '/open/auth/enrollment/claim-tenant-code', ({ input, device, res }) => {
        const tenant = [...web.tenants.values()].find(
          (t) => t.tenant_code && t.tenant_code === input.tenant_code
        );
        if (!tenant) return sendJson(res, 404, { message: 'organisation code not found' });
        const status = tenant.auto_approve ? 'approved' : 'pending_approval';
        if (device) {
          Object.assign(device, {
            tenant_id: tenant.tenant_id,
            status,
            ownership: String(input.ownership ?? '')
          });
        }
        sendJson(res, 200, { status, tenant_id: tenant.tenant_id });
      }),
      signed('POST', '/open/auth/feuer/start', ({ res }) =>
        sendJson(res, 200, { authorization_url: 'https://feuer.invalid/authorize?state=double' })
      ),
      signed('POST', '/open/auth/feuer/complete', ({ res }) =>
        sendJson(res, 400, { error_code: 'feuer_state_invalid' })
      )
    ]
  };
}
