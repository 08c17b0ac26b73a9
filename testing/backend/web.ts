// The backend double's endpoints for the web interface: device registration, demo
// start, guest devices, e-mailed codes (kept in a mailbox that tests read), tenant
// codes, the echo endpoint and the tenant endpoint, with their test controls.
import { randomBytes, randomInt } from 'node:crypto';
import type { ServerResponse } from 'node:http';
import { parseObject, sendJson } from './http.ts';
import { isP256Jwk } from './model.ts';
import type { Device, Model } from './model.ts';
import type { BackendRequest, Route, RouteModule } from './routes.ts';
import { DEFAULT_TENANT, type Store, type Tenant } from './store.ts';
import type { BotTokens } from './turnstile.ts';

// Someone the backend knows by e-mail address: sign-in codes go to them.
export type Person = {
  email: string; // lower-case
  name: string | null;
  tenant_id: string;
  approved: boolean; // false: an administrator must still approve the person's devices
  sms: boolean; // a code can also go by text message
  instant: boolean; // the backend accepts this person's devices without a code
};

// A device's claim of an organisation code, and how often it asked again.
export type Claim = {
  credential_id: string;
  tenant_id: string;
  device_name: string;
  status: string;
  resends: number;
};

export type Mail = {
  to: string;
  code: string;
  locale: string;
  seq: number;
  channel: 'email' | 'sms';
  link?: string;
};
export type Echo = { credential_id: string; body: unknown };

export class WebModel {
  mailbox: Mail[] = [];
  echoes: Echo[] = [];
  demoAreas: string[] = [];
  people = new Map<string, Person>();
  personOf = new Map<string, Person>(); // by credential
  /** The user record "/api/device" answers for every device of a tenant (by tenant). */
  deviceUsers = new Map<string, Record<string, unknown>>();
  claims = new Map<string, Claim>(); // by credential
  attempts = new Map<string, { failures: number; until: number }>(); // code checks by address
  // A FeuerSoftware sign-in by its state: who started it, the code its page gave
  // and where it returns.
  feuerStates = new Map<string, { credential_id: string; code: string | null; back?: string }>();
  feuerAccount: { email?: string; error_code?: string } = {};
  registrations: Record<string, unknown>[] = []; // organisation sign-ups, without keys
  scopesByTenant = new Map<string, string[]>(); // the caller's scopes per tenant ("admin")

  constructor() {
    this.reset();
  }

  reset(): void {
    this.mailbox = [];
    this.echoes = [];
    this.demoAreas = [];
    this.people = new Map([[DEFAULT_PERSON.email, { ...DEFAULT_PERSON }]]);
    this.personOf.clear();
    this.deviceUsers.clear();
    this.claims.clear();
    this.attempts.clear();
    this.feuerStates.clear();
    this.feuerAccount = {};
    this.registrations = [];
    this.scopesByTenant.clear();
  }
}

// The local run's one known person.
const DEFAULT_PERSON: Person = {
  email: 'crew@demo.invalid',
  name: 'Demo Crew',
  tenant_id: DEFAULT_TENANT.tenant_id,
  approved: true,
  sms: false,
  instant: false
};

// Wrong codes allowed before the address must wait, and how long.
const MAX_CODE_FAILURES = 5;
const RATE_LIMIT_SECS = 30;

function mail(web: WebModel, to: string, channel: Mail['channel'], locale: string): void {
  const code = String(randomInt(0, 1000000)).padStart(6, '0');
  web.mailbox.push({ to, code, locale, seq: web.mailbox.length + 1, channel });
}

const escapeHtml = (text: string) => text.replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);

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

// `scopesOf` gives the scopes of the person a device acts for, when the server knows
// them (the local run); scripted scopes come first. `hasTrackers` tells whether the
// administration lists GPS trackers of a tenant. `renamed` hands the name a person
// gave on the profile page to the administration's record of that person.
export type WebRecords = {
  scopesOf?: (credential_id: string, tenant_id: string) => string[] | undefined;
  hasTrackers?: (tenant_id: string) => boolean;
  renamed?: (credential_id: string, name: string) => void;
};

export function webRoutes(
  model: Model,
  web: WebModel,
  store: Store,
  bot: BotTokens,
  { scopesOf = () => undefined, hasTrackers = () => false, renamed = () => {} }: WebRecords = {}
): RouteModule {
  // The person's device joins the person's tenant, approved or waiting for an administrator.
  const admitPerson = (device: Device, person: Person) => {
    Object.assign(device, {
      tenant_id: person.tenant_id,
      status: person.approved ? 'approved' : 'pending',
      ownership: 'personal'
    });
    web.personOf.set(device.credential_id, person);
  };
  const setStatus = (id: string, status: string) => {
    const device = model.devices.get(id);
    if (!device) return false;
    device.status = status;
    const claim = web.claims.get(id);
    if (claim) claim.status = status;
    return true;
  };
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
        // The user of every device of a tenant: {tenant_id, user: {name, kind, tenants:
        // [{tenant_name, scopes}], signing_requests: [{signing_request_id, tenant_id}]}}.
        method: 'POST',
        path: 'device-user',
        handle: ({ input, res }) => {
          if (typeof input.tenant_id !== 'string' || typeof input.user !== 'object')
            return sendJson(res, 400, { error: 'tenant_id and user are required' });
          web.deviceUsers.set(input.tenant_id, input.user as Record<string, unknown>);
          sendJson(res, 200, { ok: true });
        }
      },
      {
        // The organisation sign-ups received, in order.
        method: 'GET',
        path: 'registrations',
        handle: ({ res }) => sendJson(res, 200, { registrations: web.registrations })
      },
      {
        method: 'POST',
        path: 'tenants',
        handle: ({ input, res }) => {
          const tenant = input as Tenant;
          if (!tenant.tenant_id) return sendJson(res, 400, { error: 'tenant_id is required' });
          store.tenants.set(tenant.tenant_id, {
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
          store.shareLinks.set(token, {
            tenant_id: input.tenant_id ?? DEFAULT_TENANT.tenant_id,
            document_id: null,
            scopes: ['read', 'write'],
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
        // The caller's scopes in a tenant as "/api/device" lists them, e.g. ["admin"].
        method: 'POST',
        path: 'device-scopes',
        handle: ({ input, res }) => {
          const tenant =
            typeof input.tenant_id === 'string' ? input.tenant_id : DEFAULT_TENANT.tenant_id;
          if (!Array.isArray(input.scopes))
            return sendJson(res, 400, { error: 'scopes is required' });
          web.scopesByTenant.set(tenant, input.scopes.map(String));
          sendJson(res, 200, { ok: true });
        }
      },
      {
        method: 'GET',
        path: 'echoes',
        handle: ({ res }) => sendJson(res, 200, { echoes: web.echoes })
      },
      {
        method: 'POST',
        path: 'people',
        handle: ({ input, res }) => {
          if (typeof input.email !== 'string' || !input.email.includes('@'))
            return sendJson(res, 400, { error: 'email is required' });
          const email = input.email.trim().toLowerCase();
          web.people.set(email, {
            email,
            name: typeof input.name === 'string' ? input.name : null,
            tenant_id:
              typeof input.tenant_id === 'string' ? input.tenant_id : DEFAULT_TENANT.tenant_id,
            approved: input.approved !== false,
            sms: input.sms === true,
            instant: input.instant === true
          });
          sendJson(res, 200, { ok: true });
        }
      },
      {
        method: 'POST',
        path: /^devices\/([^/]+)\/(approve|revoke)$/,
        handle: ({ params, res }) => {
          const done = setStatus(params[0]!, params[1] === 'approve' ? 'approved' : 'revoked');
          if (!done) return sendJson(res, 404, { error: 'no such device' });
          sendJson(res, 200, { ok: true });
        }
      },
      {
        method: 'GET',
        path: 'claims',
        handle: ({ res }) => sendJson(res, 200, { claims: [...web.claims.values()] })
      },
      {
        method: 'POST',
        path: 'feuer/account',
        handle: ({ input, res }) => {
          web.feuerAccount = {
            ...(typeof input.email === 'string' ? { email: input.email.toLowerCase() } : {}),
            ...(typeof input.error_code === 'string' ? { error_code: input.error_code } : {})
          };
          sendJson(res, 200, { ok: true });
        }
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
        if (!bot.take(input.turnstile_token))
          return sendJson(res, 403, { message: 'bot check failed' });
        sendJson(res, 200, { credential_id: personal(input, request.origin).credential_id });
      }),
      open('/open/auth/device/register', ({ input, request, res }) => {
        const link = store.shareLinks.get(String(input.link_token));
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
        // A mission's link makes a guest of no organisation: a tenant of its own, which
        // the tenant endpoint does not know (the page's guest mode).
        device.tenant_id ??= `guest-${device.credential_id}`;
        sendJson(res, 200, { credential_id: device.credential_id, tenant_id: device.tenant_id });
      }),
      open('/open/auth/registration/start', ({ input, request, res }) => {
        if (!input.org_name || !input.email) {
          return sendJson(res, 400, { message: 'org_name and email are required' });
        }
        // An organisation sign-up: a known address is 409; outside kiosk mode the bot
        // check's token is taken once (403 when refused).
        const email = String(input.email).trim().toLowerCase();
        if (web.people.has(email))
          return sendJson(res, 409, { message: 'email already registered' });
        if (input.kiosk !== true && !bot.take(input.turnstile_token))
          return sendJson(res, 403, { message: 'bot check failed' });
        const { pubkey_jwk: _key, ...fields } = input;
        web.registrations.push(fields);
        const tenant_id = `signup-${web.registrations.length}`;
        store.tenants.set(tenant_id, {
          tenant_id,
          display_name: String(input.org_name),
          locale: 'en',
          country: String(input.country ?? 'NO'),
          flags: []
        });
        web.people.set(email, {
          email,
          name: typeof input.contact_name === 'string' ? input.contact_name : null,
          tenant_id,
          approved: true,
          sms: false,
          instant: false
        });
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
        store.shareLinks.set(token, {
          tenant_id: DEFAULT_TENANT.tenant_id,
          document_id: null,
          scopes: ['read', 'write'],
          area
        });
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
        const tenant = device?.tenant_id ? store.tenants.get(device.tenant_id) : undefined;
        if (!tenant) return sendJson(res, 403, { message: 'no tenant' });
        const { tenant_id, display_name, locale, country, flags } = tenant;
        sendJson(res, 200, {
          tenant_id,
          display_name,
          locale,
          country,
          flags,
          bounds: tenant.bounds ?? null,
          has_gps_trackers: tenant.has_gps_trackers ?? hasTrackers(tenant_id)
        });
      }),
      signed('POST', '/api/user/name', ({ input, device, res }) => {
        const name = String(input.name ?? '');
        if (device) device.user_name = name;
        const person = device ? web.personOf.get(device.credential_id) : undefined;
        if (person) person.name = name;
        if (device) renamed(device.credential_id, name);
        sendJson(res, 200, { ok: true });
      }),
      signed('POST', '/open/auth/enrollment/send-code', ({ input, device, res }) => {
        if (typeof input.email !== 'string' || !input.email.includes('@')) {
          return sendJson(res, 400, { message: 'email is required' });
        }
        const person = web.people.get(input.email.trim().toLowerCase());
        if (!person) return sendJson(res, 200, { status: 'unknown', has_name: false, sent: false });
        const answer = {
          has_name: person.name !== null,
          sms_available: person.sms,
          tenant_id: person.tenant_id
        };
        // A person the backend trusts on this device needs no code.
        if (person.instant && device) {
          admitPerson(device, person);
          return sendJson(res, 200, { ...answer, status: device.status, sent: false });
        }
        mail(web, person.email, 'email', String(input.locale ?? ''));
        sendJson(res, 200, { ...answer, status: 'pending', sent: true });
      }),
      signed('POST', '/open/auth/enrollment/send-code-sms', ({ input, res }) => {
        const person = web.people.get(
          String(input.email ?? '')
            .trim()
            .toLowerCase()
        );
        if (!person?.sms) return sendJson(res, 200, { sent: false });
        mail(web, person.email, 'sms', String(input.locale ?? ''));
        sendJson(res, 200, { sent: true });
      }),
      signed('POST', '/open/auth/enrollment/verify', ({ input, device, res }) => {
        const email = String(input.email ?? '')
          .trim()
          .toLowerCase();
        const limit = web.attempts.get(email) ?? { failures: 0, until: 0 };
        if (Date.now() < limit.until) {
          const retry_after = Math.ceil((limit.until - Date.now()) / 1000);
          return sendJson(res, 429, { error_code: 'rate_limited', retry_after });
        }
        const person = web.people.get(email);
        const mail = web.mailbox.findLast((m) => m.to === email);
        if (!person || !mail || mail.code !== input.code || !device) {
          limit.failures += 1;
          if (limit.failures >= MAX_CODE_FAILURES) {
            limit.failures = 0;
            limit.until = Date.now() + RATE_LIMIT_SECS * 1000;
          }
          web.attempts.set(email, limit);
          return sendJson(res, 400, { error_code: 'code_invalid' });
        }
        web.attempts.delete(email);
        admitPerson(device, person);
        sendJson(res, 200, {
          has_name: person.name !== null,
          status: device.status,
          tenant_id: person.tenant_id
        });
      }),
      signed('POST', '/open/auth/enrollment/claim-tenant-code', ({ input, device, res }) => {
        const tenant = [...store.tenants.values()].find(
          (t) => t.tenant_code && t.tenant_code === input.tenant_code
        );
        if (!tenant) return sendJson(res, 404, { message: 'organisation code not found' });
        if (!device) return sendJson(res, 403, { message: 'no device' });
        const claim = web.claims.get(device.credential_id);
        const status =
          claim?.status === 'approved' || tenant.auto_approve ? 'approved' : 'pending_approval';
        Object.assign(device, {
          tenant_id: tenant.tenant_id,
          status: status === 'approved' ? 'approved' : 'pending',
          ownership: String(input.ownership ?? ''),
          user_name: String(input.device_name ?? '')
        });
        if (claim) claim.resends += 1;
        else
          web.claims.set(device.credential_id, {
            credential_id: device.credential_id,
            tenant_id: tenant.tenant_id,
            device_name: String(input.device_name ?? ''),
            status: device.status,
            resends: 0
          });
        sendJson(res, 200, { status, tenant_id: tenant.tenant_id });
      }),
      // Both shapes: a person's device lists the person's tenants, a device that
      // claimed an organisation code has a top-level status. Other callers (the
      // service's removal check) get the credential and tenant alone.
      signed('GET', '/api/device', ({ request, device, res }) => {
        const id = request.caller!.credential_id;
        const tenant_id = device?.tenant_id ?? model.credentials.get(id)?.tenant_id ?? null;
        const base = { credential_id: id, tenant_id };
        const scripted = tenant_id ? web.deviceUsers.get(tenant_id) : undefined;
        if (scripted) return sendJson(res, 200, { ...base, user: scripted });
        const person = web.personOf.get(id);
        const claim = web.claims.get(id);
        const scopes = tenant_id ? web.scopesByTenant.get(tenant_id) : undefined;
        if (person && device) {
          const tenant = store.tenants.get(person.tenant_id);
          const listed = scopes ?? scopesOf(id, person.tenant_id);
          return sendJson(res, 200, {
            ...base,
            user: {
              email: person.email,
              tenants: [
                {
                  tenant_id: person.tenant_id,
                  tenant_name: tenant?.display_name ?? '',
                  admins: tenant?.admins ?? [],
                  status: device.status,
                  ...(listed ? { scopes: listed } : {})
                }
              ]
            }
          });
        }
        if (claim && device) {
          const tenant = store.tenants.get(claim.tenant_id);
          const pending = device.status === 'pending';
          return sendJson(res, 200, {
            ...base,
            status: device.status,
            ...(pending
              ? {
                  admin_names: (tenant?.admins ?? []).map((a) => a.name),
                  show_retry: tenant?.show_retry ?? true
                }
              : {})
          });
        }
        // Scripted scopes: the caller's tenant listed with them (the organisation's
        // administrator check reads them).
        if (scopes)
          return sendJson(res, 200, { ...base, user: { tenants: [{ tenant_id, scopes }] } });
        sendJson(res, 200, base);
      }),
      signed('POST', '/open/auth/feuer/start', ({ request, res }) => {
        const state = `state-${randomBytes(9).toString('base64url')}`;
        // A browser returns to its own origin. The desktop window's origin is no web
        // address FeuerSoftware could send a browser to ("quorbel://app.localhost"):
        // it returns to the public web site (here the double's own origin), where the
        // desktop program's sign-in window catches the return before it loads.
        const origin = request.req.headers.origin ?? '';
        const back = `${/^https?:\/\//.test(origin) ? origin : request.origin}/callback`;
        web.feuerStates.set(state, { credential_id: request.caller!.credential_id, code: null });
        const url = new URL('/feuer/authorize', request.origin);
        url.searchParams.set('state', state);
        url.searchParams.set('redirect_uri', back);
        sendJson(res, 200, { authorization_url: url.href });
      }),
      {
        method: 'GET',
        path: '/feuer/authorize',
        access: 'open',
        handle: ({ url, res }) => {
          const state = url.searchParams.get('state') ?? '';
          const back = url.searchParams.get('redirect_uri') ?? '';
          const known = web.feuerStates.get(state);
          if (!known || !/^https?:\/\//.test(back)) {
            res.writeHead(400, { 'Content-Type': 'text/plain' });
            return void res.end('unknown sign-in');
          }
          known.code = `feuer-${randomBytes(9).toString('base64url')}`;
          known.back = back;
          // "Allow" returns through a redirect, as a sign-in form's answer does;
          // "Cancel" is a link to the return address itself.
          const allow = `/feuer/approve?${new URLSearchParams({ state })}`;
          const cancel = new URL(back);
          cancel.searchParams.set('error', 'access_denied');
          cancel.searchParams.set('state', state);
          res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
          res.end(
            `<!doctype html><html lang="en"><title>FeuerSoftware sign-in</title><main>` +
              `<h1>Sign in</h1><a href="${escapeHtml(allow)}">Allow</a> ` +
              `<a href="${escapeHtml(cancel.href)}">Cancel</a></main></html>`
          );
        }
      },
      {
        method: 'GET',
        path: '/feuer/approve',
        access: 'open',
        handle: ({ url, res }) => {
          const state = url.searchParams.get('state') ?? '';
          const known = web.feuerStates.get(state);
          if (!known?.code || !known.back) {
            res.writeHead(400, { 'Content-Type': 'text/plain' });
            return void res.end('unknown sign-in');
          }
          const back = new URL(known.back);
          back.searchParams.set('code', known.code);
          back.searchParams.set('state', state);
          res.writeHead(302, { Location: back.href });
          res.end();
        }
      },
      signed('POST', '/open/auth/feuer/complete', ({ input, request, device, res }) => {
        const state = web.feuerStates.get(String(input.state ?? ''));
        // A state is used once, by the credential that started the sign-in.
        web.feuerStates.delete(String(input.state ?? ''));
        if (
          !state ||
          !device ||
          state.credential_id !== request.caller!.credential_id ||
          state.code === null ||
          state.code !== input.code
        )
          return sendJson(res, 400, { error_code: 'feuer_state_invalid' });
        const account = web.feuerAccount;
        if (account.error_code) return sendJson(res, 400, { error_code: account.error_code });
        const person = web.people.get(account.email ?? '');
        if (!person) return sendJson(res, 400, { error_code: 'feuer_no_org' });
        admitPerson(device, person);
        sendJson(res, 200, {
          has_name: person.name !== null,
          status: device.status,
          tenant_id: person.tenant_id
        });
      })
    ]
  };
}
