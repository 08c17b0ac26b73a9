// The change feed of mission documents: one change log per document, deduplicated
// by request_id, with seq rising strictly per document; the mission listing built
// from each document's "mapsettings"; canned answers for the other mission paths;
// blob storage behind signed addresses; scripted feed faults; counters per document.
import { createHmac, randomBytes, timingSafeEqual } from 'node:crypto';
import fastJsonPatch from 'fast-json-patch';
import type { IncomingMessage, ServerResponse } from 'node:http';
import { parseObject, sendJson } from './http.ts';
import type { Model } from './model.ts';
import type { RouteModule } from './routes.ts';
import { callerTenant, MISSION_TENANT, TENANT_HEADER, type Store } from './store.ts';
import { WorkspaceAreas, type MissionAccess } from './workspace.ts';

export type Scope = 'r' | 'rw';
export type Patch = {
  object_id: string;
  object_type: string;
  op: string;
  path: string;
  value: unknown;
};
export type Committed = { seq: number; request_id: string; change_at: string; patches: Patch[] };

export type DocCounters = {
  posts: number;
  committed: number;
  duplicates: number;
  gets: number;
  open_streams: number;
  max_open_streams: number;
};

type Doc = {
  id: string;
  seq: number;
  changes: Committed[];
  requestIds: Set<string>;
  access: Map<string, Scope | 'none'>;
  counters: DocCounters;
};

// One scripted fault of the change routes, counted down by `times`.
export type FeedFault = {
  route: 'GET' | 'POST';
  document_id?: string;
  times: number;
  status?: number; // answer with this status (5xx, 403, 413...)
  body?: string;
  split?: number; // GET: send the body in chunks of this many bytes
  silence_ms?: number; // GET: after the headers and the first line, send nothing for this long
  bad_line?: boolean; // GET: a line that is not JSON after the first line
  repeat_seq?: boolean; // GET: the first line twice
  low_seq?: boolean; // GET: a line with seq equal to last_seq first
  no_scope?: boolean; // GET: no Quorbel-Document-Scope header
  commit_then_drop?: boolean; // POST: commit, then drop the connection without an answer
  drop?: boolean; // drop the connection at once
};

const DEFAULT_TENANT = MISSION_TENANT;

// A document's "mapsettings" object as its patches leave it (RFC 6902 through
// fast-json-patch, an independent implementation of what the client applies); a patch
// that does not apply is left out, as the backend refuses it.
function applySettingsPatch(body: unknown, patch: Patch): unknown {
  if (patch.path === '') return patch.op === 'remove' ? {} : structuredClone(patch.value);
  try {
    const op = { op: patch.op, path: patch.path, value: patch.value } as fastJsonPatch.Operation;
    return fastJsonPatch.applyOperation(structuredClone(body ?? {}), op, true, true).newDocument;
  } catch {
    return body;
  }
}

// A scripted answer of the tracker query of one document (or of all).
export type GpsScript = { document_id?: string; positions?: unknown[]; status?: number };

export class ChangeFeed implements MissionAccess {
  docs = new Map<string, Doc>();
  faults: FeedFault[] = [];
  unsigned = false;
  down = false;
  blobs = new Map<string, { type: string; data: Buffer }>();
  gps: GpsScript[] = [];
  // The directory users of each document's tenant: people of several organisations.
  directories = new Map<string, unknown[]>();
  gpsQueries: { document_id: string; query: string; at_ms: number }[] = [];
  /** Accounts deleted through "/api/user/delete", by tenant, in order. */
  deletedUsers: string[] = [];
  readonly #blobKey = randomBytes(32);
  readonly areas: WorkspaceAreas;
  nowMs: () => number;
  #wait: (ms: number) => Promise<void>;
  readonly #store: Store;

  // `wait` is the server's, so that closing the server ends a silent stream.
  constructor(nowMs: () => number, wait: (ms: number) => Promise<void>, store: Store) {
    this.nowMs = nowMs;
    this.#wait = wait;
    this.#store = store;
    this.areas = new WorkspaceAreas(this, store);
  }

  reset(): void {
    this.docs.clear();
    this.faults = [];
    this.unsigned = false;
    this.down = false;
    this.blobs.clear();
    this.gps = [];
    this.deletedUsers = [];
    this.gpsQueries = [];
    this.directories.clear();
    this.areas.reset();
  }

  doc(id: string): Doc | undefined {
    return this.docs.get(id);
  }

  #create(id: string, tenant: string): Doc {
    const doc: Doc = {
      id,
      seq: 0,
      changes: [],
      requestIds: new Set(),
      access: new Map([[tenant, 'rw']]),
      counters: {
        posts: 0,
        committed: 0,
        duplicates: 0,
        gets: 0,
        open_streams: 0,
        max_open_streams: 0
      }
    };
    this.docs.set(id, doc);
    return doc;
  }

  scopeOf(documentId: string, tenant: string): Scope | 'none' | undefined {
    return this.docs.get(documentId)?.access.get(tenant);
  }

  /** The tenant that made the document: the first one given access. */
  ownerOf(documentId: string): string | undefined {
    const doc = this.docs.get(documentId);
    return doc ? doc.access.keys().next().value : undefined;
  }

  setAccess(documentId: string, tenant: string, scope: Scope | 'none'): void {
    const doc = this.docs.get(documentId) ?? this.#create(documentId, tenant);
    doc.access.set(tenant, scope);
  }

  counters(): Record<string, DocCounters> {
    return Object.fromEntries(
      [...this.docs].map(([id, d]) => [id, { ...d.counters, seq: d.seq } as DocCounters])
    );
  }

  #takeFault(route: 'GET' | 'POST', documentId: string): FeedFault | undefined {
    const at = this.faults.findIndex(
      (f) => f.route === route && (!f.document_id || f.document_id === documentId)
    );
    if (at === -1) return undefined;
    const fault = this.faults[at]!;
    fault.times -= 1;
    if (fault.times <= 0) this.faults.splice(at, 1);
    return fault;
  }

  /** Appends the changes whose request_id is new; answers how many were committed. */
  commit(
    documentId: string,
    tenant: string,
    changes: { request_id: string; patches: Patch[]; change_at?: string }[]
  ): number {
    const doc = this.docs.get(documentId) ?? this.#create(documentId, tenant);
    let committed = 0;
    for (const change of changes) {
      if (doc.requestIds.has(change.request_id)) {
        doc.counters.duplicates += 1;
        continue;
      }
      doc.requestIds.add(change.request_id);
      doc.seq += 1;
      doc.changes.push({
        seq: doc.seq,
        request_id: change.request_id,
        // Seeded histories may name their own times.
        change_at:
          typeof change.change_at === 'string'
            ? change.change_at
            : new Date(this.nowMs()).toISOString(),
        patches: change.patches
      });
      doc.counters.committed += 1;
      committed += 1;
    }
    return committed;
  }

  #signature(key: string, method: string): string {
    return createHmac('sha256', this.#blobKey).update(`${method} ${key}`).digest('base64url');
  }

  #signed(origin: string, key: string, method: string): string {
    return `${origin}/_blob/${encodeURIComponent(key)}?sig=${this.#signature(key, method)}`;
  }

  #checkSignature(key: string, method: string, given: string | null): boolean {
    if (!given) return false;
    const expected = Buffer.from(this.#signature(key, method));
    const actual = Buffer.from(given);
    return expected.length === actual.length && timingSafeEqual(expected, actual);
  }

  /** Whether the path is one of the storage addresses (never signed by the device). */
  static isBlobPath(path: string): boolean {
    return path.startsWith('/_blob/');
  }

  /** Serves a storage address. */
  async serveBlob(
    method: string,
    path: string,
    url: URL,
    body: Buffer,
    headers: IncomingMessage['headers'],
    res: ServerResponse
  ): Promise<void> {
    const key = decodeURIComponent(path.slice('/_blob/'.length));
    const log = { method, key, status: 0, type: '', size: body.length };
    this.areas.blobLog.push(log);
    res.on('finish', () => (log.status = res.statusCode));
    const fault = this.areas.takeBlobFault(method, key);
    if (fault?.delay_ms) await this.#wait(fault.delay_ms);
    if (fault?.drop) return void res.socket?.destroy();
    if (fault?.status) return sendJson(res, fault.status, { error: 'scripted' });
    if (method === 'PUT') {
      log.type = String(headers['content-type'] ?? '');
      if (!this.#checkSignature(key, 'PUT', url.searchParams.get('sig')))
        return sendJson(res, 403, { error: 'bad signature' });
      this.blobs.set(key, {
        type: String(headers['content-type'] ?? 'application/octet-stream'),
        data: body
      });
      return sendJson(res, 200, { ok: true });
    }
    if (method === 'GET') {
      const blob = this.blobs.get(key);
      if (!this.#checkSignature(key, 'GET', url.searchParams.get('sig')))
        return sendJson(res, 403, { error: 'bad signature' });
      if (!blob) return sendJson(res, 404, { error: 'no such blob' });
      res.writeHead(200, { 'Content-Type': blob.type });
      return void res.end(blob.data);
    }
    sendJson(res, 405, { error: 'method not allowed' });
  }

  /** Whether this module answers the path. */
  static handles(path: string): boolean {
    return (
      path === '/api/change' ||
      path === '/api/missions' ||
      CANNED.has(path) ||
      path === '/api/user/delete' ||
      path.startsWith('/api/blob/') ||
      path === '/api/share-links' ||
      path.startsWith('/api/object-names/') ||
      /^\/api\/(documents|tenants)\//.test(path)
    );
  }

  /** Answers one mission request of the given tenant. */
  async route(
    method: string,
    path: string,
    url: URL,
    body: Buffer,
    tenant: string,
    req: IncomingMessage,
    res: ServerResponse
  ): Promise<void> {
    const origin = `http://${req.headers.host ?? ''}`;
    if (path === '/api/change' && method === 'POST') return this.#post(body, tenant, req, res);
    if (path === '/api/change' && method === 'GET') return this.#get(url, tenant, req, res);
    if (path === '/api/missions' && method === 'GET') return this.#missions(tenant, res);
    if (path === '/api/blob/upload-url' && method === 'POST') {
      const objectKey = parseObject(body)?.objectKey;
      if (typeof objectKey !== 'string')
        return sendJson(res, 400, { error: 'objectKey is required' });
      return sendJson(res, 200, { uploadUrl: this.#signed(origin, objectKey, 'PUT') });
    }
    if (path === '/api/blob/download-url' && method === 'POST') {
      const objectKey = parseObject(body)?.objectKey;
      if (typeof objectKey !== 'string' || !this.blobs.has(objectKey))
        return sendJson(res, 404, { error: 'no such blob' });
      return sendJson(res, 200, { downloadUrl: this.#signed(origin, objectKey, 'GET') });
    }
    const gps = /^\/api\/documents\/([^/]+)\/gps$/.exec(path);
    if (gps && method === 'GET') {
      const documentId = decodeURIComponent(gps[1]!);
      this.gpsQueries.push({ document_id: documentId, query: url.search, at_ms: this.nowMs() });
      return this.#gps(documentId, res);
    }
    if (this.areas.route(method, path, body, tenant, res)) return;
    // The unsigned test mode's tenant endpoint: the store's record of the tenant.
    const known = this.#store.tenants.get(tenant);
    if (path === '/api/tenant' && method === 'GET' && known)
      return sendJson(res, 200, { bounds: null, has_gps_trackers: false, ...known });
    if (path === '/api/user/delete' && method === 'POST') {
      this.deletedUsers.push(tenant);
      return sendJson(res, 200, { ok: true });
    }
    const canned = CANNED.get(path);
    if (canned) return sendJson(res, 200, canned(tenant));
    if (method === 'GET' && /\/access$/.test(path))
      return sendJson(res, 200, { users: [], tenants: [] });
    if (method === 'GET' && /\/data-sharing$/.test(path))
      return sendJson(res, 200, { share_gps: false });
    const directory = /^\/api\/documents\/([^/]+)\/directory$/.exec(path);
    if (method === 'GET' && directory)
      return sendJson(res, 200, {
        users: this.directories.get(decodeURIComponent(directory[1]!)) ?? []
      });
    if (method === 'GET' && /\/share-candidates$/.test(path))
      return sendJson(res, 200, { tenants: [] });
    return sendJson(res, 200, { ok: true });
  }

  #post(body: Buffer, tenant: string, req: IncomingMessage, res: ServerResponse): void {
    let input: { document_id?: unknown; changes?: unknown };
    try {
      input = JSON.parse(body.toString('utf8'));
    } catch {
      return sendJson(res, 400, { error: 'body is not JSON' });
    }
    const documentId = input.document_id;
    if (typeof documentId !== 'string' || !Array.isArray(input.changes))
      return sendJson(res, 400, { error: 'document_id and changes are required' });
    const doc = this.docs.get(documentId);
    if (doc) doc.counters.posts += 1;
    const fault = this.#takeFault('POST', documentId);
    if (fault?.drop) return void req.socket.destroy();
    if (fault?.status) return sendJson(res, fault.status, { error: fault.body ?? 'scripted' });
    if (doc && doc.access.get(tenant) !== 'rw')
      return sendJson(res, 403, { error: 'no write access' });
    this.commit(documentId, tenant, input.changes as { request_id: string; patches: Patch[] }[]);
    if (!doc) this.docs.get(documentId)!.counters.posts += 1;
    if (fault?.commit_then_drop) return void req.socket.destroy();
    sendJson(res, 200, { ok: true });
  }

  async #get(url: URL, tenant: string, req: IncomingMessage, res: ServerResponse): Promise<void> {
    const documentId = url.searchParams.get('document_id') ?? '';
    const lastSeq = Number(url.searchParams.get('last_seq') ?? '0');
    const limit = Math.max(0, Math.min(1000, Number(url.searchParams.get('limit') ?? '100')));
    const doc = this.docs.get(documentId);
    const fault = this.#takeFault('GET', documentId);
    if (doc) doc.counters.gets += 1;
    if (fault?.drop) return void req.socket.destroy();
    if (fault?.status) return sendJson(res, fault.status, { error: fault.body ?? 'scripted' });
    const scope = doc?.access.get(tenant);
    if (!doc || !scope || scope === 'none') return sendJson(res, 403, { error: 'no access' });

    const lines = doc.changes
      .filter((c) => c.seq > lastSeq)
      .slice(0, limit)
      .map((c) => JSON.stringify(c));
    if (fault?.repeat_seq && lines.length > 0) lines.splice(1, 0, lines[0]!);
    if (fault?.low_seq)
      lines.unshift(
        JSON.stringify({ seq: lastSeq, request_id: 'low', change_at: '', patches: [] })
      );
    if (fault?.bad_line) lines.splice(Math.min(1, lines.length), 0, '{this is not json');
    const headers: Record<string, string> = { 'Content-Type': 'application/x-ndjson' };
    if (!fault?.no_scope) headers['Quorbel-Document-Scope'] = scope;
    doc.counters.open_streams += 1;
    doc.counters.max_open_streams = Math.max(
      doc.counters.max_open_streams,
      doc.counters.open_streams
    );
    res.on('close', () => (doc.counters.open_streams -= 1));
    res.writeHead(200, headers);
    const text = Buffer.from(lines.map((l) => `${l}\n`).join(''), 'utf8');
    if (fault?.silence_ms) {
      const first = text.indexOf(0x0a) + 1;
      res.write(text.subarray(0, first));
      await this.#wait(fault.silence_ms);
      if (res.destroyed) return;
      res.end(text.subarray(first));
      return;
    }
    if (fault?.split) {
      for (let at = 0; at < text.length; at += fault.split) {
        res.write(text.subarray(at, at + fault.split));
        await new Promise((r) => setImmediate(r));
        if (res.destroyed) return;
      }
      res.end();
      return;
    }
    res.end(text);
  }

  #gps(documentId: string, res: ServerResponse): void {
    const script = this.gps.find((g) => !g.document_id || g.document_id === documentId);
    if (script?.status) return sendJson(res, script.status, { error: 'scripted' });
    sendJson(res, 200, {
      at: new Date(this.nowMs()).toISOString(),
      positions: script?.positions ?? []
    });
  }

  /** The share links made for missions, with their tokens. */
  shareLinks() {
    return [...this.#store.shareLinks]
      .filter(([, link]) => link.tenant_id === null)
      .map(([token, link]) => ({ token, ...link }));
  }

  /** The listing of a tenant: one flat line per document that has map settings. */
  listing(tenant: string): Record<string, unknown>[] {
    const rows: Record<string, unknown>[] = [];
    for (const doc of this.docs.values()) {
      const scope = doc.access.get(tenant);
      if (!scope || scope === 'none') continue;
      let id: string | undefined;
      let settings: unknown;
      for (const change of doc.changes)
        for (const patch of change.patches) {
          if (patch.object_type !== 'mapsettings') continue;
          id ??= patch.object_id;
          if (patch.object_id === id) settings = applySettingsPatch(settings, patch);
        }
      if (id === undefined || !settings || typeof settings !== 'object') continue;
      const s = settings as Record<string, unknown>;
      rows.push({
        document_id: doc.id,
        mapsettings_id: id,
        name: s.name ?? '',
        description: s.description ?? '',
        bounds: s.bounds ?? null,
        labels: s.labels ?? [],
        start_at: s.start_at ?? null,
        status: s.status === 'archived' ? 'archived' : 'active',
        kind: s.kind ?? null,
        end_at: s.end_at ?? null,
        owner_tenant_name: this.#store.tenantName(this.ownerOf(doc.id) ?? tenant) ?? '',
        scope
      });
    }
    return rows;
  }

  #missions(tenant: string, res: ServerResponse): void {
    const rows = this.listing(tenant).map((row) =>
      JSON.stringify(Object.fromEntries(Object.entries(row).filter(([, v]) => v !== null)))
    );
    res.writeHead(200, { 'Content-Type': 'application/x-ndjson' });
    res.end(rows.map((r) => `${r}\n`).join(''));
  }
}

// Canned answers of the other mission paths.
const CANNED = new Map<string, (tenant: string) => unknown>([
  [
    '/api/tenant',
    (tenant) => ({
      tenant_id: tenant,
      display_name: 'Test Tenant',
      locale: 'en',
      country: 'NO',
      flags: [],
      bounds: null,
      has_gps_trackers: false
    })
  ],
  [
    '/api/resources',
    () => ({
      resources: [
        { resource_group_name: 'Station 1', callsign: 'E11', map_object_type: 'firetruck' }
      ]
    })
  ],
  [
    '/api/object-names/suggestions',
    () => ({ suggestions: [{ type: 'firetruck', captions: ['E11'] }] })
  ],
  ['/api/echo', () => ({ ok: true })]
]);

// The tenant of a mission request: the caller's, or in the unsigned test mode the
// "Quorbel-Test-Tenant" header's.
export const tenantOf = (model: Model, req: IncomingMessage, credential_id?: string): string =>
  callerTenant(model, credential_id ?? null, req.headers[TENANT_HEADER]);

// The feed as a route module: storage addresses (signed by their own URL), the mission
// routes (device-signed, or open while a test has switched the unsigned mode on; then
// the tenant comes from the "Quorbel-Test-Tenant" header), and the controls under
// "/_test/feed/".
export function feedRoutes(model: Model, feed: ChangeFeed): RouteModule {
  return {
    name: 'feed',
    reset: () => feed.reset(),
    refusesConnections: () => feed.down,
    routes: [
      {
        method: '*',
        path: ChangeFeed.isBlobPath,
        access: 'open',
        handle: ({ method, path, url, body, req, res }) =>
          feed.serveBlob(method, path, url, body, req.headers, res)
      },
      {
        method: '*',
        path: ChangeFeed.handles,
        access: () => (feed.unsigned ? 'open' : 'signed'),
        handle: ({ method, path, url, body, req, res, caller }) =>
          feed.route(method, path, url, body, tenantOf(model, req, caller?.credential_id), req, res)
      }
    ],
    controls: [
      {
        method: 'POST',
        path: 'feed/unsigned',
        handle: ({ input, res }) => {
          feed.unsigned = input.on !== false;
          sendJson(res, 200, { ok: true, unsigned: feed.unsigned });
        }
      },
      {
        method: 'POST',
        path: 'feed/down',
        handle: ({ input, res }) => {
          feed.down = input.on !== false;
          sendJson(res, 200, { ok: true, down: feed.down });
        }
      },
      {
        method: 'POST',
        path: 'feed/faults',
        handle: ({ input, res }) => {
          if (input.route !== 'GET' && input.route !== 'POST') {
            return sendJson(res, 400, { error: 'route must be GET or POST' });
          }
          feed.faults.push({ ...input, times: Number(input.times ?? 1) });
          sendJson(res, 200, { ok: true });
        }
      },
      {
        method: 'POST',
        path: 'feed/access',
        handle: ({ input, res }) => {
          if (typeof input.document_id !== 'string')
            return sendJson(res, 400, { error: 'document_id is required' });
          feed.setAccess(input.document_id, input.tenant ?? DEFAULT_TENANT, input.scope ?? 'rw');
          sendJson(res, 200, { ok: true });
        }
      },
      {
        method: 'POST',
        path: 'feed/commit',
        handle: ({ input, res }) => {
          if (typeof input.document_id !== 'string' || !Array.isArray(input.changes)) {
            return sendJson(res, 400, { error: 'document_id and changes are required' });
          }
          sendJson(res, 200, {
            committed: feed.commit(input.document_id, input.tenant ?? DEFAULT_TENANT, input.changes)
          });
        }
      },
      {
        // A document's directory: users {id, name, phone (digits), email, tenant_name}.
        method: 'POST',
        path: 'feed/directory',
        handle: ({ input, res }) => {
          if (typeof input.document_id !== 'string' || !Array.isArray(input.users))
            return sendJson(res, 400, { error: 'document_id and users are required' });
          feed.directories.set(input.document_id, input.users);
          sendJson(res, 200, { ok: true });
        }
      },
      {
        method: 'GET',
        path: 'feed/deleted-users',
        handle: ({ res }) => sendJson(res, 200, { deleted: feed.deletedUsers })
      },
      {
        method: 'POST',
        path: 'feed/gps',
        handle: ({ input, res }) => {
          feed.gps = [{ ...(input as GpsScript) }, ...feed.gps];
          sendJson(res, 200, { ok: true });
        }
      },
      {
        method: 'GET',
        path: 'feed/gps-queries',
        handle: ({ res }) => sendJson(res, 200, { queries: feed.gpsQueries })
      },
      {
        method: 'GET',
        path: 'feed/listing',
        handle: ({ url, res }) =>
          sendJson(res, 200, {
            missions: feed.listing(url.searchParams.get('tenant') ?? DEFAULT_TENANT)
          })
      },
      {
        method: 'POST',
        path: 'feed/blob-faults',
        handle: ({ input, res }) => {
          feed.areas.blobFaults.push({ ...input, times: Number(input.times ?? 1) });
          sendJson(res, 200, { ok: true });
        }
      },
      {
        method: 'GET',
        path: 'feed/blobs',
        handle: ({ res }) =>
          sendJson(res, 200, {
            log: feed.areas.blobLog,
            stored: [...feed.blobs].map(([key, b]) => ({ key, type: b.type, size: b.data.length }))
          })
      },
      {
        method: 'GET',
        path: 'feed/blob',
        handle: ({ url, res }) => {
          const blob = feed.blobs.get(url.searchParams.get('key') ?? '');
          if (!blob) return sendJson(res, 404, { error: 'no such blob' });
          res.writeHead(200, { 'Content-Type': blob.type });
          res.end(blob.data);
        }
      },
      {
        method: 'POST',
        path: 'feed/sharing',
        handle: ({ input, res }) => {
          if (typeof input.document_id !== 'string')
            return sendJson(res, 400, { error: 'document_id is required' });
          const tenant = input.tenant ?? DEFAULT_TENANT;
          if (input.access) feed.areas.sharing.set(input.document_id, input.access);
          if (input.data_sharing)
            feed.areas.dataSharing.set(`${input.document_id} ${tenant}`, input.data_sharing);
          if (input.candidates) feed.areas.candidates.set(tenant, input.candidates);
          sendJson(res, 200, { ok: true });
        }
      },
      {
        // The missions' own share links (made on their share pages).
        method: 'GET',
        path: 'feed/share-links',
        handle: ({ res }) =>
          sendJson(res, 200, {
            links: feed.shareLinks().map(({ token, document_id, scopes }) => ({
              token,
              document_id,
              scopes
            }))
          })
      },
      {
        method: 'POST',
        path: 'feed/names',
        handle: ({ input, res }) => {
          const tenant = input.tenant ?? DEFAULT_TENANT;
          if (input.suggestions)
            feed.areas.names.set(
              tenant,
              new Map(Object.entries(input.suggestions as Record<string, string[]>))
            );
          if (input.resources) feed.areas.resources.set(tenant, input.resources);
          sendJson(res, 200, { ok: true });
        }
      },
      {
        method: 'GET',
        path: 'feed/names',
        handle: ({ url, res }) => {
          const byType = feed.areas.names.get(url.searchParams.get('tenant') ?? DEFAULT_TENANT);
          sendJson(res, 200, { suggestions: Object.fromEntries(byType ?? []) });
        }
      },
      {
        method: 'GET',
        path: 'feed/counters',
        handle: ({ res }) => sendJson(res, 200, feed.counters())
      },
      {
        method: 'GET',
        path: 'feed/changes',
        handle: ({ url, res }) =>
          sendJson(res, 200, {
            changes: feed.doc(url.searchParams.get('document_id') ?? '')?.changes ?? []
          })
      }
    ]
  };
}
