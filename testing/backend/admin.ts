// The tenant administration API ("/admin-api"): tenants, persons with scopes per
// tenant, super users (members of every tenant with every scope), the devices bound
// to persons, shared-device invitations, resources with their login codes and GPS
// trackers, and ELS leaders. What the rest of the double serves too (the tenant with
// its language, map area and partners; the invitation codes; the devices) is read from
// and written to the one record there: the store, the invitation book, the model.
// Every route needs a caller bound to a person; a tenant named in the path, query or
// body where the person lacks "admin" is answered 403, and an id that belongs to
// another tenant is answered 404.
import { createHash, randomInt, randomUUID } from 'node:crypto';
import type { ServerResponse } from 'node:http';
import { parseObject, sendJson } from './http.ts';
import { inviteIdOf, type Invite, type InviteBook } from './invites.ts';
import type { Model } from './model.ts';
import type { BackendRequest, RouteModule } from './routes.ts';
import type { Store } from './store.ts';

export type Membership = { scopes: string[]; status: 'active' | 'invited' | 'pending' };

export type Person = {
  person_id: string;
  name: string;
  email: string; // empty for the users of shared devices
  msisdn: string;
  super_user: boolean;
  tenants: Map<string, Membership>;
  created_at: string;
  last_active: string | null;
};

export type ResourceLogin = {
  active: boolean;
  client?: string;
  last_active?: string;
  code?: string;
  code_expires_at?: string;
};

export type Resource = {
  callsign: string;
  map_object_type: string;
  gps_shortcode: string;
  login?: ResourceLogin;
};

export type ResourceGroup = {
  resource_group_id: string;
  tenant_id: string;
  name: string;
  resources: Resource[];
};

export type ElsLeader = {
  els_leader_id: string;
  tenant_id: string;
  name: string;
  phone: string;
  email: string;
};

// A tracker as the GPS page reads it; samples and fixes as the tests set them. A
// `callsign` given here stands for a resource the tests did not create; a resource that
// holds the tracker names it first.
export type TrackerReport = {
  shortcode: string;
  callsign?: string;
  hardware?: string;
  battery_powered?: boolean;
  last_sample?: Record<string, unknown> | null;
  last_fix?: Record<string, unknown> | null;
};
// One GPS tracker of a tenant: the one list that the resources and the GPS page read.
export type GpsTracker = TrackerReport & { tenant_id: string };
export type TrailPoint = { at: string; latitude: number; longitude: number; [k: string]: unknown };

export type AgreementDoc = {
  ID: string;
  Title: string;
  HTML: string;
  SHA256: string;
  Source?: unknown;
};
export type SigningRequest = {
  tenant_id: string;
  signing_request_id: string;
  signer?: string; // person_id of the one who may sign; anyone when absent
  fields: Record<string, string>;
  invoice_reference?: string;
  documents: AgreementDoc[];
  quote?: unknown;
  signed?: { signed_at: string };
  uploaded?: boolean;
  revoked?: boolean;
  template?: { title: string };
  pdf_filename?: string;
  signs: unknown[]; // the sign requests received
  pdfs: string[]; // the queries of the PDF requests received
};

export const sha256 = (text: string): string => createHash('sha256').update(text).digest('hex');
const documentsOf = (list: unknown): AgreementDoc[] =>
  (Array.isArray(list) ? list : []).map((d: any, i: number) => ({
    ID: typeof d.ID === 'string' ? d.ID : `doc-${i + 1}`,
    Title: typeof d.Title === 'string' ? d.Title : `Document ${i + 1}`,
    HTML: typeof d.HTML === 'string' ? d.HTML : '',
    SHA256: sha256(typeof d.HTML === 'string' ? d.HTML : ''),
    ...(d.Source !== undefined ? { Source: d.Source } : {})
  }));

const ALL_SCOPES = ['read', 'write', 'admin'];
const DAY_MS = 24 * 3600 * 1000;

export class AdminModel {
  persons = new Map<string, Person>();
  bindings = new Map<string, string>(); // credential_id -> person_id
  addedAt = new Map<string, string>(); // credential_id -> when the device was first listed
  groups: ResourceGroup[] = [];
  trackers: GpsTracker[] = [];
  leaders: ElsLeader[] = [];
  // Trails and agreements (set by the tests); the tenants' settings and partners are the store's.
  trails = new Map<string, TrailPoint[]>(); // "tenant_id|shortcode" -> points in time order
  agreements = new Map<string, Record<string, any>>(); // tenant_id -> status
  signing = new Map<string, SigningRequest>(); // signing_request_id -> request
  pdf: { bytes: Buffer; type: string } = {
    bytes: Buffer.from('%PDF-1.4\n%test\n'),
    type: 'application/pdf'
  };

  reset(): void {
    this.trails.clear();
    this.agreements.clear();
    this.signing.clear();
    this.pdf = { bytes: Buffer.from('%PDF-1.4\n%test\n'), type: 'application/pdf' };
    this.persons.clear();
    this.bindings.clear();
    this.addedAt.clear();
    this.groups = [];
    this.trackers = [];
    this.leaders = [];
  }

  // The person's scopes in a tenant: every scope for a super user.
  scopesIn(person: Person, tenant_id: string): string[] {
    if (person.super_user) return [...ALL_SCOPES];
    return person.tenants.get(tenant_id)?.scopes ?? [];
  }

  members(tenant_id: string): Person[] {
    return [...this.persons.values()].filter((p) => p.tenants.has(tenant_id));
  }

  // The tenant's resources as the mission workspace lists them; none while the tenant
  // has no station.
  resourcesOf(tenant_id: string) {
    const groups = this.groups.filter((g) => g.tenant_id === tenant_id);
    if (groups.length === 0) return undefined;
    return groups.flatMap((g) =>
      g.resources.map(({ callsign, map_object_type }) => ({
        resource_group_name: g.name,
        callsign,
        map_object_type
      }))
    );
  }

  hasTrackers(tenant_id: string): boolean {
    return this.trackers.some((t) => t.tenant_id === tenant_id);
  }

  findResource(tenant_id: string, callsign: string) {
    for (const group of this.groups) {
      if (group.tenant_id !== tenant_id) continue;
      const resource = group.resources.find((r) => r.callsign === callsign);
      if (resource) return { group, resource };
    }
    return undefined;
  }
}

// An invitation as the administration API lists it.
const sharedInvite = (invite: Invite) => ({
  invite_id: inviteIdOf(invite),
  device_name: invite.device_name ?? '',
  code: invite.code,
  expires_at: invite.expires_at ?? null
});

const text = (value: unknown): string => (typeof value === 'string' ? value : '');
const scopeList = (value: unknown): string[] =>
  Array.isArray(value) ? value.filter((s): s is string => typeof s === 'string') : [];
const newCode = () =>
  Array.from({ length: 8 }, () => 'ABCDEFGHJKLMNPQRSTUVWXYZ23456789'[randomInt(0, 31)]).join('');

type Ctx = {
  person: Person;
  input: Record<string, any>;
  query: URLSearchParams;
  segments: string[]; // decoded path segments after "/admin-api"
  res: ServerResponse;
  // 403 unless the person holds "admin" in the tenant; true when allowed.
  admin(tenant_id: string): boolean;
};

type Handler = (ctx: Ctx, params: string[]) => void;
type AdminRoute = { method: string; pattern: string[]; handle: Handler };

const route = (method: string, path: string, handle: Handler): AdminRoute => ({
  method,
  pattern: path.split('/').filter(Boolean),
  handle
});

// The segments matched by ":name" parts, or null.
function match(pattern: string[], segments: string[]): string[] | null {
  if (pattern.length !== segments.length) return null;
  const params: string[] = [];
  for (let i = 0; i < pattern.length; i++) {
    if (pattern[i]!.startsWith(':')) params.push(segments[i]!);
    else if (pattern[i] !== segments[i]) return null;
  }
  return params;
}

export function adminRoutes(
  model: Model,
  store: Store,
  admin: AdminModel,
  book: InviteBook
): RouteModule {
  const now = () => new Date(Date.now() + model.clockOffsetSecs * 1000);
  const iso = (offsetMs = 0) => new Date(now().getTime() + offsetMs).toISOString();
  const ok = (res: ServerResponse, value: unknown = { ok: true }) => sendJson(res, 200, value);
  const notFound = (res: ServerResponse, what: string) =>
    sendJson(res, 404, { error: `${what} not found` });
  const conflict = (res: ServerResponse, error: string) => sendJson(res, 409, { error });

  const setAdded = (credential_id: string) => {
    const at = iso();
    admin.addedAt.set(credential_id, at);
    return at;
  };
  const userOf = (person: Person, tenant_id: string) => {
    const membership = person.tenants.get(tenant_id)!;
    return {
      user_id: person.person_id,
      name: person.name,
      email: person.email,
      msisdn: person.msisdn,
      scopes: membership.scopes,
      status: membership.status,
      created_at: person.created_at,
      last_active: person.last_active
    };
  };
  // A member of the tenant (never one of another tenant), or a 404 sent.
  const member = (ctx: Ctx, tenant_id: string, user_id: unknown): Person | undefined => {
    const person = admin.persons.get(text(user_id));
    if (!person || !person.tenants.has(tenant_id)) return void notFound(ctx.res, 'user');
    return person;
  };
  const group = (ctx: Ctx, tenant_id: string, id: string): ResourceGroup | undefined => {
    const found = admin.groups.find((g) => g.resource_group_id === id && g.tenant_id === tenant_id);
    if (!found) notFound(ctx.res, 'resource group');
    return found;
  };
  const groupNameTaken = (tenant_id: string, name: string, except?: string) =>
    admin.groups.some(
      (g) => g.tenant_id === tenant_id && g.name === name && g.resource_group_id !== except
    );
  const trackerCallsign = (tenant_id: string, shortcode: string) => {
    for (const group of admin.groups) {
      if (group.tenant_id !== tenant_id) continue;
      const holder = group.resources.find((r) => r.gps_shortcode === shortcode);
      if (holder) return holder.callsign;
    }
    return undefined;
  };
  // The tenant's trackers, each named by the resource that holds it.
  const trackersOf = (tenant_id: string): GpsTracker[] =>
    admin.trackers
      .filter((t) => t.tenant_id === tenant_id)
      .map((t) => {
        const callsign = trackerCallsign(tenant_id, t.shortcode) ?? t.callsign;
        const { callsign: _, ...rest } = t;
        return { ...rest, ...(callsign ? { callsign } : {}) };
      });
  // Replaces a tenant's trackers with the given ones (each needs a shortcode).
  const setTrackers = (tenant_id: string, list: unknown): void => {
    const given = (Array.isArray(list) ? list : []).filter(
      (t): t is TrackerReport => typeof t?.shortcode === 'string' && t.shortcode !== ''
    );
    admin.trackers = [
      ...admin.trackers.filter((t) => t.tenant_id !== tenant_id),
      ...given.map((t) => ({ ...t, tenant_id }))
    ];
  };
  const leader = (ctx: Ctx, tenant_id: string, id: string): ElsLeader | undefined => {
    const found = admin.leaders.find((l) => l.els_leader_id === id && l.tenant_id === tenant_id);
    if (!found) notFound(ctx.res, 'ELS leader');
    return found;
  };
  const leaderFields = (input: Record<string, any>) => ({
    name: text(input.name).trim(),
    phone: text(input.phone),
    email: text(input.email)
  });

  const signingRequest = (ctx: Ctx, id: string): SigningRequest | undefined => {
    const request = admin.signing.get(id);
    if (!request) return void notFound(ctx.res, 'signing request');
    if (!ctx.admin(request.tenant_id)) return undefined;
    return request;
  };
  const canSign = (ctx: Ctx, request: SigningRequest) =>
    !request.signed &&
    !request.revoked &&
    (request.signer === undefined || request.signer === ctx.person.person_id);
  const signingView = (ctx: Ctx, r: SigningRequest) => {
    const { tenant_id: _t, signer: _s, signs: _g, pdfs: _p, ...view } = r;
    return { ...view, can_sign: canSign(ctx, r) };
  };

  const routes: AdminRoute[] = [
    route('GET', '/me', ({ person, res }) => {
      const ids = person.super_user ? [...store.tenants.keys()] : [...person.tenants.keys()];
      ok(res, {
        is_super_user: person.super_user,
        tenants: ids.map((tenant_id) => ({
          tenant_id,
          tenant_name: store.tenants.get(tenant_id)?.display_name ?? tenant_id,
          scopes: admin.scopesIn(person, tenant_id)
        }))
      });
    }),
    route('GET', '/tenants/:tenant', (ctx, [tenant_id]) => {
      if (!ctx.admin(tenant_id!)) return;
      const tenant = store.tenants.get(tenant_id!);
      if (!tenant) return notFound(ctx.res, 'tenant');
      const bounds = tenant.bounds;
      ok(ctx.res, {
        tenant_id,
        display_name: tenant.display_name,
        country: tenant.country,
        locale: tenant.locale,
        bounds_set: bounds !== undefined,
        ...(bounds !== undefined ? { bounds } : {})
      });
    }),
    // Tenant settings, partners, GPS reports and agreements.
    route('PATCH', '/tenants/:tenant/locale', (ctx, [tenant_id]) => {
      const locale = text(ctx.input.locale);
      if (!['nb', 'en', 'da'].includes(locale))
        return sendJson(ctx.res, 400, { error: 'unknown locale' });
      const tenant = store.tenants.get(tenant_id!);
      if (!tenant) return notFound(ctx.res, 'tenant');
      tenant.locale = locale;
      ok(ctx.res);
    }),
    route('PATCH', '/tenants/:tenant/bounds', (ctx, [tenant_id]) => {
      const { west, south, east, north } = ctx.input;
      const valid = [west, south, east, north].every((n) => typeof n === 'number' && isFinite(n));
      if (!valid || north <= south || east <= west)
        return sendJson(ctx.res, 400, { error: 'invalid bounds' });
      const tenant = store.tenants.get(tenant_id!);
      if (!tenant) return notFound(ctx.res, 'tenant');
      tenant.bounds = { west, south, east, north };
      ok(ctx.res);
    }),
    route('GET', '/tenants/:tenant/starred', (ctx, [tenant_id]) => {
      ok(ctx.res, {
        tenants: (store.starred.get(tenant_id!) ?? []).map((id) => ({
          tenant_id: id,
          display_name: store.tenants.get(id)?.display_name ?? id
        }))
      });
    }),
    route('POST', '/tenants/:tenant/starred', (ctx, [tenant_id]) => {
      const id = text(ctx.input.starred_tenant_id);
      if (!store.tenants.has(id) || id === tenant_id || store.unverified.has(id))
        return notFound(ctx.res, 'organization');
      const list = store.starred.get(tenant_id!) ?? [];
      if (!list.includes(id)) list.push(id);
      store.starred.set(tenant_id!, list);
      ok(ctx.res);
    }),
    route('DELETE', '/tenants/:tenant/starred/:other', (ctx, [tenant_id, id]) => {
      const list = store.starred.get(tenant_id!) ?? [];
      if (!list.includes(id!)) return notFound(ctx.res, 'organization');
      store.starred.set(
        tenant_id!,
        list.filter((t) => t !== id)
      );
      ok(ctx.res);
    }),
    route('GET', '/tenants/:tenant/share-candidates', (ctx, [tenant_id]) => {
      ok(ctx.res, { tenants: store.shareCandidates(tenant_id!) });
    }),
    route('GET', '/tenants/:tenant/gps-trackers', (ctx, [tenant_id]) => {
      ok(ctx.res, {
        trackers: trackersOf(tenant_id!).map(({ tenant_id: _, ...report }) => report)
      });
    }),
    route('GET', '/tenants/:tenant/gps-trackers/:code/trail', (ctx, [tenant_id, code]) => {
      const from = Date.parse(ctx.query.get('from') ?? '');
      const to = Date.parse(ctx.query.get('to') ?? '');
      if (Number.isNaN(from) || Number.isNaN(to))
        return sendJson(ctx.res, 400, { error: 'from and to are required' });
      if (!trackersOf(tenant_id!).some((t) => t.shortcode === code))
        return notFound(ctx.res, 'tracker');
      const points = (admin.trails.get(`${tenant_id}|${code}`) ?? []).filter((p) => {
        const at = Date.parse(p.at);
        return at >= from && at <= to;
      });
      ok(ctx.res, { points });
    }),
    route('GET', '/tenants/:tenant/agreement', (ctx, [tenant_id]) => {
      ok(ctx.res, admin.agreements.get(tenant_id!) ?? { status: 'trial' });
    }),
    route('GET', '/signing-requests/:id', (ctx, [id]) => {
      const request = signingRequest(ctx, id!);
      if (!request) return;
      const title = ctx.query.get('purchaser_title');
      const phone = ctx.query.get('purchaser_phone');
      if (title !== null && canSign(ctx, request)) request.fields.purchaser_title = title;
      if (phone !== null && canSign(ctx, request)) request.fields.purchaser_phone = phone;
      ok(ctx.res, signingView(ctx, request));
    }),
    route('POST', '/signing-requests/:id/sign', (ctx, [id]) => {
      const request = signingRequest(ctx, id!);
      if (!request) return;
      request.signs.push(ctx.input);
      if (!canSign(ctx, request)) return sendJson(ctx.res, 403, { error: 'you may not sign' });
      const hashes = ctx.input.document_hashes ?? {};
      const current = Object.fromEntries(request.documents.map((d) => [d.ID, d.SHA256]));
      if (JSON.stringify(hashes) !== JSON.stringify(current))
        return conflict(ctx.res, 'the documents changed');
      const fields = ctx.input.fields ?? {};
      request.fields.purchaser_title = text(fields.purchaser_title);
      request.fields.purchaser_phone = text(fields.purchaser_phone);
      request.invoice_reference = text(ctx.input.invoice_reference);
      request.signed = { signed_at: iso() };
      admin.agreements.set(request.tenant_id, {
        ...admin.agreements.get(request.tenant_id),
        status: 'signed',
        can_sign: false,
        signed_at: request.signed.signed_at,
        signed_by_name: request.fields.purchaser_name ?? ''
      });
      ok(ctx.res);
    }),
    route('GET', '/signing-requests/:id/pdf', (ctx, [id]) => {
      const request = signingRequest(ctx, id!);
      if (!request) return;
      request.pdfs.push(ctx.query.toString());
      ctx.res.writeHead(200, {
        'Content-Type': admin.pdf.type,
        'Content-Length': admin.pdf.bytes.length
      });
      ctx.res.end(admin.pdf.bytes);
    }),
    route('GET', '/users', (ctx) => {
      const tenant_id = ctx.query.get('tenant_id') ?? '';
      if (!ctx.admin(tenant_id)) return;
      ok(ctx.res, { users: admin.members(tenant_id).map((p) => userOf(p, tenant_id)) });
    }),
    route('GET', '/devices', (ctx) => {
      const tenant_id = ctx.query.get('tenant_id') ?? '';
      if (!ctx.admin(tenant_id)) return;
      const devices = [...model.devices.values()]
        .filter((d) => d.tenant_id === tenant_id && !d.disabled)
        .map((d) => {
          const user_id = admin.bindings.get(d.credential_id);
          return {
            device_id: d.credential_id,
            device_name: d.user_name ?? '',
            ...(user_id ? { user_id } : {}),
            added_at: admin.addedAt.get(d.credential_id) ?? setAdded(d.credential_id),
            last_active: d.last_active ?? null
          };
        });
      ok(ctx.res, { devices });
    }),
    route('GET', '/shared-user-invites', (ctx) => {
      const tenant_id = ctx.query.get('tenant_id') ?? '';
      if (!ctx.admin(tenant_id)) return;
      ok(ctx.res, { invites: book.open(tenant_id).map(sharedInvite) });
    }),
    route('POST', '/shared-user-invites', (ctx) => {
      const tenant_id = text(ctx.input.tenant_id);
      if (!ctx.admin(tenant_id)) return;
      const device_name = text(ctx.input.device_name).trim();
      if (!device_name) return sendJson(ctx.res, 400, { error: 'device_name is required' });
      const invite = newInvite(tenant_id, device_name);
      ok(ctx.res, { code: invite.code, invite_id: inviteIdOf(invite) });
    }),
    route('POST', '/users/invite', (ctx) => {
      const tenant_id = text(ctx.input.tenant_id);
      if (!ctx.admin(tenant_id)) return;
      const email = text(ctx.input.email).trim();
      if (!email.includes('@')) return sendJson(ctx.res, 400, { error: 'email is required' });
      const known = [...admin.persons.values()].find((p) => p.email === email);
      if (known?.tenants.has(tenant_id)) return conflict(ctx.res, 'email already in use');
      const person = known ?? newPerson({ email, msisdn: text(ctx.input.msisdn) });
      person.tenants.set(tenant_id, { scopes: scopeList(ctx.input.scopes), status: 'invited' });
      ok(ctx.res, { user_id: person.person_id });
    }),
    route('POST', '/users/update', (ctx) => {
      const tenant_id = text(ctx.input.tenant_id);
      if (!ctx.admin(tenant_id)) return;
      const person = member(ctx, tenant_id, ctx.input.user_id);
      if (!person) return;
      const email = text(ctx.input.email).trim();
      const taken = [...admin.persons.values()].some(
        (p) => p !== person && email !== '' && p.email === email
      );
      if (taken) return conflict(ctx.res, 'email already in use');
      person.name = text(ctx.input.name).trim();
      person.email = email;
      person.msisdn = text(ctx.input.msisdn);
      person.tenants.get(tenant_id)!.scopes = scopeList(ctx.input.scopes);
      ok(ctx.res);
    }),
    route('POST', '/users/approve', (ctx) => {
      const tenant_id = text(ctx.input.tenant_id);
      if (!ctx.admin(tenant_id)) return;
      const person = member(ctx, tenant_id, ctx.input.user_id);
      if (!person) return;
      const membership = person.tenants.get(tenant_id)!;
      if (membership.status !== 'pending') return conflict(ctx.res, 'user is not pending');
      membership.status = 'active';
      membership.scopes = scopeList(ctx.input.scopes);
      ok(ctx.res);
    }),
    route('POST', '/users/revoke-scopes', (ctx) => {
      const tenant_id = text(ctx.input.tenant_id);
      if (!ctx.admin(tenant_id)) return;
      const person = member(ctx, tenant_id, ctx.input.user_id);
      if (!person) return;
      const membership = person.tenants.get(tenant_id)!;
      const revoked = new Set(scopeList(ctx.input.scopes));
      membership.scopes = membership.scopes.filter((s) => !revoked.has(s));
      // Without "read" nothing is left: the membership (or the request) ends.
      if (!membership.scopes.includes('read')) person.tenants.delete(tenant_id);
      ok(ctx.res);
    }),
    route('POST', '/devices/revoke', (ctx) => {
      const tenant_id = text(ctx.input.tenant_id);
      if (!ctx.admin(tenant_id)) return;
      const device = model.devices.get(text(ctx.input.device_id));
      if (!device || device.tenant_id !== tenant_id) return notFound(ctx.res, 'device');
      device.disabled = true;
      ok(ctx.res);
    }),
    route('GET', '/tenants/:tenant/resources', (ctx, [tenant_id]) => {
      if (!ctx.admin(tenant_id!)) return;
      const resource_groups = admin.groups
        .filter((g) => g.tenant_id === tenant_id)
        .map(({ resource_group_id, name, resources }) => ({ resource_group_id, name, resources }));
      const gps_trackers = trackersOf(tenant_id!).map(({ shortcode, callsign }) => ({
        shortcode,
        ...(callsign ? { callsign } : {})
      }));
      ok(ctx.res, { resource_groups, gps_trackers });
    }),
    route('POST', '/tenants/:tenant/resource-groups', (ctx, [tenant_id]) => {
      if (!ctx.admin(tenant_id!)) return;
      const name = text(ctx.input.name).trim();
      if (!name) return sendJson(ctx.res, 400, { error: 'name is required' });
      if (groupNameTaken(tenant_id!, name)) return conflict(ctx.res, 'name taken');
      const created: ResourceGroup = {
        resource_group_id: randomUUID(),
        tenant_id: tenant_id!,
        name,
        resources: []
      };
      admin.groups.push(created);
      ok(ctx.res, { resource_group_id: created.resource_group_id });
    }),
    route('PATCH', '/tenants/:tenant/resource-groups/:group', (ctx, [tenant_id, id]) => {
      if (!ctx.admin(tenant_id!)) return;
      const found = group(ctx, tenant_id!, id!);
      if (!found) return;
      const name = text(ctx.input.name).trim();
      if (!name) return sendJson(ctx.res, 400, { error: 'name is required' });
      if (groupNameTaken(tenant_id!, name, id)) return conflict(ctx.res, 'name taken');
      found.name = name;
      ok(ctx.res);
    }),
    route('DELETE', '/tenants/:tenant/resource-groups/:group', (ctx, [tenant_id, id]) => {
      if (!ctx.admin(tenant_id!)) return;
      const found = group(ctx, tenant_id!, id!);
      if (!found) return;
      if (found.resources.length > 0) return conflict(ctx.res, 'station not empty');
      admin.groups = admin.groups.filter((g) => g !== found);
      ok(ctx.res);
    }),
    route('POST', '/tenants/:tenant/resources', (ctx, [tenant_id]) => {
      if (!ctx.admin(tenant_id!)) return;
      const found = group(ctx, tenant_id!, text(ctx.input.resource_group_id));
      if (!found) return;
      const callsign = text(ctx.input.callsign).trim();
      if (!callsign) return sendJson(ctx.res, 400, { error: 'callsign is required' });
      if (admin.findResource(tenant_id!, callsign)) return conflict(ctx.res, 'callsign taken');
      found.resources.push({
        callsign,
        map_object_type: text(ctx.input.map_object_type),
        gps_shortcode: text(ctx.input.gps_shortcode)
      });
      ok(ctx.res);
    }),
    route('PUT', '/tenants/:tenant/resources/:callsign', (ctx, [tenant_id, callsign]) => {
      if (!ctx.admin(tenant_id!)) return;
      const found = admin.findResource(tenant_id!, callsign!);
      if (!found) return notFound(ctx.res, 'resource');
      const target = group(ctx, tenant_id!, text(ctx.input.resource_group_id));
      if (!target) return;
      const renamed = text(ctx.input.callsign).trim();
      if (!renamed) return sendJson(ctx.res, 400, { error: 'callsign is required' });
      if (renamed !== callsign && admin.findResource(tenant_id!, renamed))
        return conflict(ctx.res, 'callsign taken');
      found.resource.callsign = renamed;
      found.resource.map_object_type = text(ctx.input.map_object_type);
      if (target !== found.group) {
        found.group.resources = found.group.resources.filter((r) => r !== found.resource);
        target.resources.push(found.resource);
      }
      ok(ctx.res);
    }),
    route('DELETE', '/tenants/:tenant/resources/:callsign', (ctx, [tenant_id, callsign]) => {
      if (!ctx.admin(tenant_id!)) return;
      const found = admin.findResource(tenant_id!, callsign!);
      if (!found) return notFound(ctx.res, 'resource');
      found.group.resources = found.group.resources.filter((r) => r !== found.resource);
      ok(ctx.res);
    }),
    route('PUT', '/tenants/:tenant/resources/:callsign/gps', (ctx, [tenant_id, callsign]) => {
      if (!ctx.admin(tenant_id!)) return;
      const found = admin.findResource(tenant_id!, callsign!);
      if (!found) return notFound(ctx.res, 'resource');
      const shortcode = text(ctx.input.gps_shortcode);
      if (shortcode && !trackersOf(tenant_id!).some((t) => t.shortcode === shortcode))
        return notFound(ctx.res, 'tracker');
      found.resource.gps_shortcode = shortcode;
      ok(ctx.res);
    }),
    route(
      'POST',
      '/tenants/:tenant/resources/:callsign/login-code',
      (ctx, [tenant_id, callsign]) => {
        if (!ctx.admin(tenant_id!)) return;
        const found = admin.findResource(tenant_id!, callsign!);
        if (!found) return notFound(ctx.res, 'resource');
        const code = newCode();
        found.resource.login = {
          ...(found.resource.login ?? { active: false }),
          code,
          code_expires_at: iso(7 * DAY_MS)
        };
        ok(ctx.res, { code });
      }
    ),
    route('DELETE', '/tenants/:tenant/resources/:callsign/login', (ctx, [tenant_id, callsign]) => {
      if (!ctx.admin(tenant_id!)) return;
      const found = admin.findResource(tenant_id!, callsign!);
      if (!found) return notFound(ctx.res, 'resource');
      delete found.resource.login;
      ok(ctx.res);
    }),
    route('GET', '/tenants/:tenant/els-leaders', (ctx, [tenant_id]) => {
      if (!ctx.admin(tenant_id!)) return;
      const els_leaders = admin.leaders
        .filter((l) => l.tenant_id === tenant_id)
        .map(({ els_leader_id, name, phone, email }) => ({ els_leader_id, name, phone, email }));
      ok(ctx.res, { els_leaders });
    }),
    route('POST', '/tenants/:tenant/els-leaders', (ctx, [tenant_id]) => {
      if (!ctx.admin(tenant_id!)) return;
      const fields = leaderFields(ctx.input);
      if (!fields.name) return sendJson(ctx.res, 400, { error: 'name is required' });
      if (admin.leaders.some((l) => l.tenant_id === tenant_id && l.name === fields.name))
        return conflict(ctx.res, 'name taken');
      const created = { els_leader_id: randomUUID(), tenant_id: tenant_id!, ...fields };
      admin.leaders.push(created);
      ok(ctx.res, { els_leader_id: created.els_leader_id });
    }),
    route('PATCH', '/tenants/:tenant/els-leaders/:leader', (ctx, [tenant_id, id]) => {
      if (!ctx.admin(tenant_id!)) return;
      const found = leader(ctx, tenant_id!, id!);
      if (!found) return;
      const fields = leaderFields(ctx.input);
      if (!fields.name) return sendJson(ctx.res, 400, { error: 'name is required' });
      const taken = admin.leaders.some(
        (l) => l !== found && l.tenant_id === tenant_id && l.name === fields.name
      );
      if (taken) return conflict(ctx.res, 'name taken');
      Object.assign(found, fields);
      ok(ctx.res);
    }),
    route('DELETE', '/tenants/:tenant/els-leaders/:leader', (ctx, [tenant_id, id]) => {
      if (!ctx.admin(tenant_id!)) return;
      const found = leader(ctx, tenant_id!, id!);
      if (!found) return;
      admin.leaders = admin.leaders.filter((l) => l !== found);
      ok(ctx.res);
    })
  ];

  // A shared-device invitation: a code the window or a browser claims once.
  const newInvite = (tenant_id: string, device_name: string) => {
    const invite = {
      code: newCode(),
      type: 'invite',
      tenant_id,
      tenant_name: store.tenants.get(tenant_id)?.display_name ?? null,
      device_name,
      invite_id: randomUUID(),
      expires_at: iso(7 * DAY_MS)
    };
    book.add(invite);
    return invite;
  };

  const newPerson = (fields: Partial<Person>): Person => {
    const person: Person = {
      person_id: fields.person_id ?? randomUUID(),
      name: fields.name ?? '',
      email: fields.email ?? '',
      msisdn: fields.msisdn ?? '',
      super_user: fields.super_user ?? false,
      tenants: fields.tenants ?? new Map(),
      created_at: fields.created_at ?? iso(),
      last_active: fields.last_active ?? null
    };
    admin.persons.set(person.person_id, person);
    return person;
  };

  const handle = (request: BackendRequest) => {
    const { res } = request;
    const person = admin.persons.get(admin.bindings.get(request.caller!.credential_id) ?? '');
    if (!person) return sendJson(res, 403, { error: 'the device is not bound to a person' });
    let segments: string[];
    try {
      segments = request.path
        .slice('/admin-api'.length)
        .split('/')
        .filter(Boolean)
        .map((s) => decodeURIComponent(s));
    } catch {
      return sendJson(res, 400, { error: 'bad path' });
    }
    const input = parseObject(request.body);
    if (input === null) return sendJson(res, 400, { error: 'body is not JSON' });
    const allowed = (tenant_id: string) => admin.scopesIn(person, tenant_id).includes('admin');
    const ctx: Ctx = {
      person,
      input,
      query: request.url.searchParams,
      segments,
      res,
      admin: (tenant_id) => {
        if (allowed(tenant_id)) return true;
        sendJson(res, 403, { error: 'forbidden' });
        return false;
      }
    };
    // Every tenant the request names, wherever it names it, must be one the person administers.
    const named = [
      ctx.query.get('tenant_id'),
      typeof input.tenant_id === 'string' ? input.tenant_id : null
    ];
    if (segments[0] === 'tenants' && segments[1] !== undefined) named.push(segments[1]);
    for (const tenant_id of named) if (tenant_id !== null && !ctx.admin(tenant_id)) return;
    for (const candidate of routes) {
      if (candidate.method !== request.method) continue;
      const params = match(candidate.pattern, segments);
      if (params) return candidate.handle(ctx, params);
    }
    sendJson(res, 404, { error: `no admin route ${request.method} ${request.path}` });
  };

  const tenantOf = (input: any) => (typeof input.tenant_id === 'string' ? input.tenant_id : '');
  return {
    name: 'admin',
    reset: () => admin.reset(),
    routes: [
      {
        method: '*',
        path: (path) => path === '/admin-api' || path.startsWith('/admin-api/'),
        access: 'signed',
        handle
      }
    ],
    controls: [
      {
        // A person: {person_id?, name?, email?, msisdn?, super_user?, last_active?,
        // tenants: {tenant_id: {scopes, status?}}}.
        method: 'POST',
        path: 'admin/persons',
        handle: ({ input, res }) => {
          const tenants = new Map<string, Membership>();
          for (const [tenant_id, m] of Object.entries((input.tenants ?? {}) as Record<string, any>))
            tenants.set(tenant_id, { scopes: scopeList(m.scopes), status: m.status ?? 'active' });
          const person = newPerson({
            person_id: typeof input.person_id === 'string' ? input.person_id : undefined,
            name: text(input.name),
            email: text(input.email),
            msisdn: text(input.msisdn),
            super_user: input.super_user === true,
            last_active: typeof input.last_active === 'string' ? input.last_active : null,
            tenants
          });
          sendJson(res, 200, { ok: true, person_id: person.person_id });
        }
      },
      {
        // Binds a device's credential to a person: its requests act for that person.
        method: 'POST',
        path: 'admin/bind',
        handle: ({ input, res }) => {
          if (!admin.persons.has(text(input.person_id)) || !text(input.credential_id))
            return sendJson(res, 400, {
              error: 'credential_id and a known person_id are required'
            });
          admin.bindings.set(text(input.credential_id), text(input.person_id));
          sendJson(res, 200, { ok: true });
        }
      },
      {
        // The tenant's GPS trackers with their reports: {tenant_id, trackers:
        // [TrackerReport], trails?: {shortcode: [TrailPoint]}}, replacing the old ones.
        // The same list as "admin/trackers".
        method: 'POST',
        path: 'admin/gps',
        handle: ({ input, res }) => {
          const tenant_id = tenantOf(input);
          setTrackers(tenant_id, input.trackers);
          for (const [code, points] of Object.entries((input.trails ?? {}) as Record<string, any>))
            admin.trails.set(`${tenant_id}|${code}`, Array.isArray(points) ? points : []);
          sendJson(res, 200, { ok: true });
        }
      },
      {
        // A tenant's map area: {tenant_id, bounds: {west, south, east, north}}.
        method: 'POST',
        path: 'admin/bounds',
        handle: ({ input, res }) => {
          const tenant = store.tenants.get(tenantOf(input));
          if (!tenant) return sendJson(res, 404, { error: 'no such tenant' });
          tenant.bounds = input.bounds;
          sendJson(res, 200, { ok: true });
        }
      },
      {
        // Partners: {tenant_id, starred?: [id], unverified?: [id]}.
        method: 'POST',
        path: 'admin/starred',
        handle: ({ input, res }) => {
          if (Array.isArray(input.starred)) store.starred.set(tenantOf(input), input.starred);
          for (const id of Array.isArray(input.unverified) ? input.unverified : [])
            store.unverified.add(String(id));
          sendJson(res, 200, { ok: true });
        }
      },
      {
        // An agreement: {tenant_id, status: {...AgreementStatus}, request?: {signing_request_id,
        // signer?, fields, documents: [{ID?, Title, HTML, Source?}], quote?, ...}}; the
        // documents' SHA256 is computed here. Again with the same id: replaces the documents.
        method: 'POST',
        path: 'admin/agreement',
        handle: ({ input, res }) => {
          const tenant_id = tenantOf(input);
          if (input.status) admin.agreements.set(tenant_id, input.status);
          const r = input.request;
          if (r && typeof r.signing_request_id === 'string') {
            const old = admin.signing.get(r.signing_request_id);
            admin.signing.set(r.signing_request_id, {
              ...old,
              ...r,
              tenant_id,
              fields: { ...(old?.fields ?? {}), ...(r.fields ?? {}) },
              documents: documentsOf(r.documents ?? old?.documents),
              signs: old?.signs ?? [],
              pdfs: old?.pdfs ?? []
            });
          }
          if (typeof input.pdf_base64 === 'string')
            admin.pdf = {
              bytes: Buffer.from(input.pdf_base64, 'base64'),
              type: typeof input.pdf_type === 'string' ? input.pdf_type : 'application/pdf'
            };
          sendJson(res, 200, { ok: true });
        }
      },
      {
        // A signing request as stored, with the sign and PDF requests it received.
        method: 'GET',
        path: /^admin\/signing-requests\/([^/]+)$/,
        handle: ({ params, res }) => {
          const r = admin.signing.get(params[0]!);
          if (!r) return sendJson(res, 404, { error: 'no such signing request' });
          sendJson(res, 200, { ...r, pdf_base64: admin.pdf.bytes.toString('base64') });
        }
      },
      {
        // The tenant's GPS trackers: {tenant_id, trackers: [TrackerReport]}, replacing
        // the old ones; the same list as "admin/gps".
        method: 'POST',
        path: 'admin/trackers',
        handle: ({ input, res }) => {
          setTrackers(tenantOf(input), input.trackers);
          sendJson(res, 200, { ok: true });
        }
      },
      {
        // A device uses a resource's login code: {tenant_id, code, client?}.
        method: 'POST',
        path: 'admin/use-login-code',
        handle: ({ input, res }) => {
          for (const group of admin.groups) {
            if (group.tenant_id !== tenantOf(input)) continue;
            const resource = group.resources.find((r) => r.login?.code === input.code);
            if (!resource) continue;
            resource.login = {
              active: true,
              client: typeof input.client === 'string' ? input.client : 'web/Chrome',
              last_active: iso()
            };
            return sendJson(res, 200, { ok: true, callsign: resource.callsign });
          }
          sendJson(res, 404, { error: 'no such login code' });
        }
      },
      {
        // Bulk data for benchmarks: {tenant_id, users, devices, invites, stations, resources}.
        method: 'POST',
        path: 'admin/seed',
        handle: ({ input, res }) => {
          const tenant_id = tenantOf(input);
          const count = (name: string) => Math.max(0, Math.floor(Number(input[name] ?? 0)));
          for (let i = 0; i < count('users'); i++) {
            const status = i % 10 === 0 ? 'pending' : i % 10 === 1 ? 'invited' : 'active';
            newPerson({
              name: `User ${i}`,
              email: i % 5 === 4 ? '' : `user${i}@seed.test`,
              msisdn: i % 2 ? `4741${String(100000 + i).slice(-6)}` : '',
              tenants: new Map([[tenant_id, { scopes: ['read', 'write'], status }]])
            });
          }
          for (let i = 0; i < count('devices'); i++) {
            model.registerDevice({ kty: 'EC' }, 'http://seed.invalid', {
              tenant_id,
              ownership: 'shared',
              status: 'active',
              key_kind: null,
              user_name: `Device ${i}`
            });
          }
          for (let i = 0; i < count('invites'); i++) newInvite(tenant_id, `Tablet ${i}`);
          const stations = Array.from({ length: count('stations') }, (_, i) => ({
            resource_group_id: randomUUID(),
            tenant_id,
            name: `Station ${i + 1}`,
            resources: [] as Resource[]
          }));
          admin.groups.push(...stations);
          for (let i = 0; i < count('resources') && stations.length > 0; i++) {
            stations[i % stations.length]!.resources.push({
              callsign: `R-${i}`,
              map_object_type: i % 3 ? 'firetruck' : 'firefighter1',
              gps_shortcode: ''
            });
          }
          sendJson(res, 200, { ok: true });
        }
      },
      {
        // The whole administration state of a tenant, for assertions.
        method: 'GET',
        path: /^admin\/tenants\/([^/]+)$/,
        handle: ({ params, res }) => {
          const tenant_id = params[0]!;
          sendJson(res, 200, {
            users: admin.members(tenant_id).map((p) => userOf(p, tenant_id)),
            invites: book.open(tenant_id).map(sharedInvite),
            resource_groups: admin.groups.filter((g) => g.tenant_id === tenant_id),
            els_leaders: admin.leaders.filter((l) => l.tenant_id === tenant_id)
          });
        }
      }
    ]
  };
}
