// The workspace's sharing and naming areas of the double: who has access to a mission
// (edited only by callers with write access), the mission's share links (kept in the
// store, where the guest registration and the claim read them), data sharing per
// tenant, share candidates and partners (the store's tenants), remembered object names
// and resources; plus scripted faults and a log of the blob storage addresses.
import { randomBytes } from 'node:crypto';
import type { ServerResponse } from 'node:http';
import { parseObject, sendJson } from './http.ts';
import type { Store } from './store.ts';

export type AccessScope = 'none' | 'read' | 'write';
type Named = { tenant_id: string; display_name: string; scope: AccessScope };
type UserGrant = { user_id: string; name: string; scope: AccessScope };
export type DocumentSharing = {
  tenant: { tenant_id: string; display_name: string };
  grants: UserGrant[];
  tenant_grants: Named[];
  starred_tenants: Named[];
};
export type DataSharing = {
  asked: boolean;
  can_answer: boolean;
  answered: boolean;
  share_gps: boolean;
  tenant_name: string;
};

// One scripted fault of the storage addresses, counted down by `times`.
export type BlobFault = {
  method?: string; // "PUT" or "GET"; any when absent
  prefix?: string; // only keys starting with this
  status?: number;
  drop?: boolean;
  delay_ms?: number; // then goes on as scripted (or normally)
  times: number;
};
export type BlobLogEntry = {
  method: string;
  key: string;
  status: number;
  type: string;
  size: number;
};

// What these areas read and change of a mission's access: the change feed's record.
export type MissionScope = 'r' | 'rw' | 'none';
export interface MissionAccess {
  scopeOf(documentId: string, tenant: string): MissionScope | undefined;
  ownerOf(documentId: string): string | undefined;
  setAccess(documentId: string, tenant: string, scope: MissionScope): void;
}

// The administration's resources of a tenant (none while it has no station).
export type TenantRecords = {
  resources(
    tenant_id: string
  ): { resource_group_name: string; callsign: string; map_object_type: string }[] | undefined;
};
const NO_RECORDS: TenantRecords = { resources: () => undefined };
// A tenant the double was not told of.
const UNNAMED_TENANT = 'Test Tenant';

const scopeOfUserList = (scopes: unknown): AccessScope =>
  Array.isArray(scopes) && scopes.includes('write')
    ? 'write'
    : Array.isArray(scopes) && scopes.includes('read')
      ? 'read'
      : 'none';

export class WorkspaceAreas {
  sharing = new Map<string, DocumentSharing>();
  dataSharing = new Map<string, DataSharing>(); // "document tenant"
  candidates = new Map<string, Named[]>(); // tenant → scripted candidates
  names = new Map<string, Map<string, string[]>>(); // tenant → type → captions
  resources = new Map<
    string,
    { resource_group_name: string; callsign: string; map_object_type: string }[]
  >();
  blobFaults: BlobFault[] = [];
  blobLog: BlobLogEntry[] = [];

  // Private, so that the saved state leaves them out.
  readonly #access: MissionAccess;
  readonly #store: Store;
  #records: TenantRecords = NO_RECORDS;
  constructor(access: MissionAccess, store: Store) {
    this.#access = access;
    this.#store = store;
  }

  useRecords(records: TenantRecords): void {
    this.#records = records;
  }

  /** The name of the tenant that made the document (the caller's when unknown). */
  ownerName(documentId: string, tenant: string): string {
    return this.#store.tenantName(this.#access.ownerOf(documentId) ?? tenant) ?? UNNAMED_TENANT;
  }

  reset(): void {
    this.sharing.clear();
    this.dataSharing.clear();
    this.candidates.clear();
    this.names.clear();
    this.resources.clear();
    this.blobFaults = [];
    this.blobLog = [];
  }

  /** A fault for this storage request, if one is scripted. */
  takeBlobFault(method: string, key: string): BlobFault | undefined {
    const at = this.blobFaults.findIndex(
      (f) => (!f.method || f.method === method) && (!f.prefix || key.startsWith(f.prefix))
    );
    if (at === -1) return undefined;
    const fault = this.blobFaults[at]!;
    fault.times -= 1;
    if (fault.times <= 0) this.blobFaults.splice(at, 1);
    return fault;
  }

  #writable(documentId: string, tenant: string): boolean {
    return this.#access.scopeOf(documentId, tenant) === 'rw';
  }
  #readable(documentId: string, tenant: string): boolean {
    const scope = this.#access.scopeOf(documentId, tenant);
    return scope === 'r' || scope === 'rw';
  }
  // The access answer: the owner's partners (starred on the administration's page)
  // follow the ones a test scripted, each with the scope of its grant.
  #accessAnswer(s: DocumentSharing): DocumentSharing {
    const listed = new Set(s.starred_tenants.map((t) => t.tenant_id));
    const partners = (this.#store.starred.get(s.tenant.tenant_id) ?? [])
      .filter((id) => !listed.has(id))
      .map((tenant_id) => ({
        tenant_id,
        display_name: this.#store.tenantName(tenant_id) ?? tenant_id,
        scope: s.tenant_grants.find((g) => g.tenant_id === tenant_id)?.scope ?? ('none' as const)
      }));
    return { ...s, starred_tenants: [...s.starred_tenants, ...partners] };
  }
  #sharingOf(documentId: string, tenant: string): DocumentSharing {
    let s = this.sharing.get(documentId);
    if (!s) {
      const owner = this.#access.ownerOf(documentId) ?? tenant;
      s = {
        tenant: { tenant_id: owner, display_name: this.ownerName(documentId, tenant) },
        grants: [],
        tenant_grants: [],
        starred_tenants: []
      };
      this.sharing.set(documentId, s);
    }
    return s;
  }

  /** Answers the request when it is one of these areas; false when it is not. */
  route(method: string, path: string, body: Buffer, tenant: string, res: ServerResponse): boolean {
    const input = () => parseObject(body) ?? {};
    let match = /^\/api\/documents\/([^/]+)\/access$/.exec(path);
    if (match && method === 'GET') {
      const id = decodeURIComponent(match[1]!);
      if (!this.#readable(id, tenant)) return (sendJson(res, 403, { error: 'no access' }), true);
      return (sendJson(res, 200, this.#accessAnswer(this.#sharingOf(id, tenant))), true);
    }
    match = /^\/api\/documents\/([^/]+)\/access\/([^/]+)$/.exec(path);
    if (match && method === 'PATCH') {
      const id = decodeURIComponent(match[1]!);
      const user = decodeURIComponent(match[2]!);
      if (!this.#writable(id, tenant))
        return (sendJson(res, 403, { error: 'no write access' }), true);
      const s = this.#sharingOf(id, tenant);
      const scope = scopeOfUserList(input()['scopes']);
      const grant = s.grants.find((g) => g.user_id === user);
      if (grant) grant.scope = scope;
      else s.grants.push({ user_id: user, name: '', scope });
      return (sendJson(res, 200, { ok: true }), true);
    }
    match = /^\/api\/documents\/([^/]+)\/tenants\/([^/]+)\/scope$/.exec(path);
    if (match && method === 'PUT') {
      const id = decodeURIComponent(match[1]!);
      const other = decodeURIComponent(match[2]!);
      if (!this.#writable(id, tenant))
        return (sendJson(res, 403, { error: 'no write access' }), true);
      const scope = input()['scope'];
      if (scope !== 'none' && scope !== 'read' && scope !== 'write')
        return (sendJson(res, 400, { error: 'scope must be none, read or write' }), true);
      const s = this.#sharingOf(id, tenant);
      const grant = s.tenant_grants.find((g) => g.tenant_id === other);
      const name =
        this.candidates.get(tenant)?.find((c) => c.tenant_id === other)?.display_name ??
        s.starred_tenants.find((c) => c.tenant_id === other)?.display_name ??
        this.#store.tenantName(other) ??
        other;
      if (grant) grant.scope = scope;
      else s.tenant_grants.push({ tenant_id: other, display_name: name, scope });
      this.#access.setAccess(id, other, scope === 'write' ? 'rw' : scope === 'read' ? 'r' : 'none');
      return (sendJson(res, 200, { ok: true }), true);
    }
    match = /^\/api\/documents\/([^/]+)\/data-sharing$/.exec(path);
    if (match) {
      const key = `${decodeURIComponent(match[1]!)} ${tenant}`;
      const state = this.dataSharing.get(key) ?? {
        asked: false,
        can_answer: false,
        answered: false,
        share_gps: false,
        tenant_name: this.ownerName(decodeURIComponent(match[1]!), tenant)
      };
      if (method === 'GET') return (sendJson(res, 200, state), true);
      if (method === 'PUT') {
        if (!state.can_answer) return (sendJson(res, 403, { error: 'cannot answer' }), true);
        this.dataSharing.set(key, {
          ...state,
          answered: true,
          share_gps: input()['share_gps'] === true
        });
        return (sendJson(res, 200, { ok: true }), true);
      }
    }
    match = /^\/api\/tenants\/([^/]+)\/share-candidates$/.exec(path);
    if (match && method === 'GET') {
      const of = decodeURIComponent(match[1]!);
      const tenants = this.candidates.get(of) ?? this.#store.shareCandidates(of);
      return (sendJson(res, 200, { tenants }), true);
    }
    // A mission's partners, as the administration's page keeps them.
    match = /^\/api\/tenants\/([^/]+)\/starred(?:\/([^/]+))?$/.exec(path);
    if (match && (method === 'POST' || method === 'DELETE')) {
      const of = decodeURIComponent(match[1]!);
      const other = method === 'POST' ? input()['tenant_id'] : decodeURIComponent(match[2] ?? '');
      if (of !== tenant) return (sendJson(res, 403, { error: 'not your organisation' }), true);
      if (typeof other !== 'string' || !this.#store.tenants.has(other) || other === of)
        return (sendJson(res, 404, { error: 'organization not found' }), true);
      const list = (this.#store.starred.get(of) ?? []).filter((t) => t !== other);
      if (method === 'POST') list.push(other);
      this.#store.starred.set(of, list);
      return (sendJson(res, 200, { ok: true }), true);
    }
    if (path === '/api/share-links' && method === 'POST') {
      const i = input();
      const id = i['document_id'];
      if (typeof id !== 'string')
        return (sendJson(res, 400, { error: 'document_id is required' }), true);
      if (!this.#writable(id, tenant))
        return (sendJson(res, 403, { error: 'no write access' }), true);
      const token = randomBytes(18).toString('base64url');
      const scopes = Array.isArray(i['scopes']) ? (i['scopes'] as string[]) : ['read'];
      // A guest device registered by it belongs to no tenant.
      this.#store.shareLinks.set(token, { tenant_id: null, document_id: id, scopes, area: null });
      return (sendJson(res, 200, { link_token: token }), true);
    }
    if (path === '/api/object-names/suggestions' && method === 'GET' && this.names.has(tenant)) {
      const suggestions = [...this.names.get(tenant)!].map(([type, captions]) => ({
        type,
        captions
      }));
      return (sendJson(res, 200, { suggestions }), true);
    }
    if (
      (path === '/api/object-names/track' || path === '/api/object-names/delete') &&
      method === 'POST'
    ) {
      const i = input();
      const type = i['objectType'];
      const caption = i['caption'];
      if (typeof type !== 'string' || typeof caption !== 'string')
        return (sendJson(res, 400, { error: 'objectType and caption are required' }), true);
      const byType = this.names.get(tenant) ?? new Map<string, string[]>();
      this.names.set(tenant, byType);
      const list = (byType.get(type) ?? []).filter((c) => c !== caption);
      if (path.endsWith('/track')) list.push(caption);
      byType.set(type, list);
      return (sendJson(res, 200, { ok: true }), true);
    }
    if (path === '/api/resources' && method === 'GET') {
      const resources = this.resources.get(tenant) ?? this.#records.resources(tenant);
      if (resources) return (sendJson(res, 200, { resources }), true);
    }
    return false;
  }
}
