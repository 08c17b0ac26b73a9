// The page's one client of the mission paths under "/api": document changes, the
// mission listing, tenant, sharing, directory, names, resources and stored files.
import { apiUrl } from '../../app/apiOrigin';
import { signedFetch } from '../../auth/signedFetch';
import { NetworkError, RequestDeadlineExceeded, ServerError } from '../../requests/errors';
import { StallGuard } from '../../requests/deadline';
import { parseNDJSON, readBodyLines, readBodyText } from './ndjson';
import type { ObjectPatch } from '../model/objects';
import { redactShareTokens, redactText } from './redact';
import type { CommittedChange, Scope } from './store';

/** Request options of the frame's signed fetch. */
export interface SignedFetchInit {
  method?: string;
  headers?: Record<string, string>;
  body?: string;
  signal?: AbortSignal;
  stallGuard?: StallGuard;
  skipDeadline?: boolean;
  allowNoTenant?: boolean;
}

/** The frame's signed fetch: signs, adds the client header, applies the deadline and the guard. */
export type SignedFetch = (url: string, init?: SignedFetchInit) => Promise<Response>;

export interface ChangeRequest {
  request_id: string;
  patches: ObjectPatch[];
}
export interface PostChangesBody {
  document_id: string;
  changes: ChangeRequest[];
}

export class AccessRevokedError extends Error {
  override readonly name = 'AccessRevokedError';
  readonly documentId: string;
  constructor(documentId: string) {
    super(`Access revoked for document ${documentId}`);
    this.documentId = documentId;
  }
}

/**
 * The backend does not know the device's login (it forgot the credential, or holds
 * another under its id, as one started anew with another state does).
 */
export class LoginUnknownError extends Error {
  override readonly name = 'LoginUnknownError';
  readonly authError: string;
  constructor(what: string, authError: string) {
    super(`${what}: the backend does not know this device's login (${authError})`);
    this.authError = authError;
  }
}

/** The refusals of a signed request that say the backend does not know the login. */
const UNKNOWN_LOGIN = new Set(['credential_not_found', 'signature_invalid']);

/** An answer outside 200-299: "HTTP <status>: <body text>". */
export class HttpError extends Error {
  override readonly name = 'HttpError';
  readonly status: number;
  constructor(status: number, message: string) {
    super(message);
    this.status = status;
  }
}

export class UploadError extends Error {
  override readonly name = 'UploadError';
  readonly status: number | undefined;
  readonly transient: boolean;
  override readonly cause: unknown;
  constructor(message: string, options: { status?: number; transient: boolean; cause?: unknown }) {
    super(message);
    this.status = options.status;
    this.transient = options.transient;
    this.cause = options.cause;
  }
}

export class UnparseableChange extends Error {
  override readonly name = 'UnparseableChange';
  override readonly cause: unknown;
  constructor(line: string, cause: unknown) {
    super(`Unparseable change from backend: ${line.slice(0, 200)}`);
    this.cause = cause;
  }
}

/**
 * Why a parsed feed line cannot be a change: its `seq` must be a safe integer (the
 * cursor and the store's keys are built from it) and its `patches` a list of objects.
 */
export function changeShapeError(value: unknown): TypeError | undefined {
  if (value === null || typeof value !== 'object' || Array.isArray(value))
    return new TypeError('a change must be a JSON object');
  const { seq, patches } = value as { seq?: unknown; patches?: unknown };
  if (!Number.isSafeInteger(seq)) return new TypeError('seq is not a safe integer');
  if (!Array.isArray(patches)) return new TypeError('patches is not an array');
  // A patch that is no object would fail the batch's store transaction from inside.
  if (!patches.every((p) => p !== null && typeof p === 'object' && !Array.isArray(p)))
    return new TypeError('a patch is not a JSON object');
  return undefined;
}

/** At most this many changes per answer of the change feed. */
export const CHANGE_PAGE_LIMIT = 100;
/** A downloaded batch is handed over at this many changes or patches. */
export const BATCH_CHANGES = 1000;
export const BATCH_PATCHES = 1000;
export const SCOPE_HEADER = 'Quorbel-Document-Scope';

export interface TenantInfo {
  forbidden: boolean;
  tenant_id?: string;
  display_name?: string;
  locale?: string;
  country?: string;
  flags?: string[];
  bounds?: unknown;
  has_gps_trackers?: boolean;
}

export interface Resource {
  resourceGroupName: string;
  callsign: string;
  objectType: string;
}

export interface MissionApiOptions {
  /** The frame's signed fetch (or, in test builds, an unsigned stand-in). */
  fetch: SignedFetch;
  /** The backend origin + "/api" + path. */
  apiUrl: (path: string) => string;
  /** Plain browser requests: the storage uploads. */
  plainFetch?: typeof fetch;
  now?: () => Date;
  sleep?: (ms: number, signal?: AbortSignal) => Promise<void>;
}

const JSON_HEADERS = { 'Content-Type': 'application/json' };

function abortableSleep(ms: number, signal?: AbortSignal): Promise<void> {
  return new Promise((resolve, reject) => {
    if (signal?.aborted) return reject(signal.reason);
    const timer = setTimeout(() => {
      signal?.removeEventListener('abort', onAbort);
      resolve();
    }, ms);
    const onAbort = () => {
      clearTimeout(timer);
      reject(signal?.reason);
    };
    signal?.addEventListener('abort', onAbort, { once: true });
  });
}

const isBrowserNetworkError = (e: unknown) => e instanceof TypeError;
const transientStatus = (status: number) => status >= 500 || status === 429;

/** The HTTP error: "HTTP <status>: <body text>". */
async function httpError(response: Response, guard?: StallGuard, redact = false): Promise<Error> {
  let text = '';
  try {
    text = guard ? await readBodyText(response, guard) : await response.text();
  } catch (error) {
    text = String(error);
  }
  const message = `HTTP ${response.status}: ${text}`;
  return new HttpError(response.status, redact ? redactText(message) : message);
}

export class MissionApi {
  readonly #fetch: SignedFetch;
  readonly #url: (path: string) => string;
  readonly #plain: typeof fetch;
  readonly #now: () => Date;
  readonly #sleep: (ms: number, signal?: AbortSignal) => Promise<void>;

  constructor(options: MissionApiOptions) {
    this.#fetch = options.fetch;
    this.#url = options.apiUrl;
    this.#plain = options.plainFetch ?? ((input, init) => globalThis.fetch(input, init));
    this.#now = options.now ?? (() => new Date());
    this.#sleep = options.sleep ?? abortableSleep;
  }

  async #json<T>(method: string, path: string, body?: unknown, redact = false): Promise<T> {
    const response = await this.#fetch(this.#url(path), {
      method,
      headers: body === undefined ? undefined : JSON_HEADERS,
      body: body === undefined ? undefined : JSON.stringify(body)
    });
    if (!response.ok) throw await httpError(response, undefined, redact);
    const text = await response.text();
    return (text === '' ? undefined : JSON.parse(text)) as T;
  }

  async postChanges(body: PostChangesBody): Promise<{ ok: true }> {
    const text = JSON.stringify(body);
    const guard = new StallGuard('POST /api/change');
    try {
      const response = await this.#fetch(this.#url('/change'), {
        method: 'POST',
        headers: JSON_HEADERS,
        body: text,
        stallGuard: guard,
        skipDeadline: true
      });
      if (response.status === 403) {
        await readBodyText(response, guard).catch(() => '');
        throw new AccessRevokedError(body.document_id);
      }
      if (response.status === 413) {
        const patches = body.changes.reduce((n, c) => n + c.patches.length, 0);
        console.warn(
          `[postChanges] 413 Request Entity Too Large: bodyBytes=${text.length} changes=${body.changes.length} patches=${patches} document_id=${body.document_id}`
        );
      }
      if (!response.ok) throw await httpError(response, guard);
      await readBodyText(response, guard);
      return { ok: true };
    } finally {
      guard.release();
    }
  }

  /** Streams the changes after lastSeq to onBatch in batches; answers the caller's scope. */
  async getChanges(
    documentId: string,
    lastSeq: number,
    onBatch: (changes: CommittedChange[]) => Promise<void>
  ): Promise<{ scope: Scope }> {
    const guard = new StallGuard('GET /api/change');
    const query = `?document_id=${encodeURIComponent(documentId)}&last_seq=${lastSeq}&limit=${CHANGE_PAGE_LIMIT}`;
    try {
      const response = await this.#fetch(this.#url(`/change${query}`), {
        method: 'GET',
        stallGuard: guard,
        skipDeadline: true
      });
      if (response.status === 403) {
        await readBodyText(response, guard).catch(() => '');
        throw new AccessRevokedError(documentId);
      }
      if (!response.ok) throw await httpError(response, guard);
      const header = response.headers.get(SCOPE_HEADER);
      let scope: Scope;
      if (header === 'r' || header === 'rw') scope = header;
      else {
        console.warn(
          `[getChanges] Missing or unexpected Quorbel-Document-Scope header (got ${JSON.stringify(header)}); falling back to 'rw'`
        );
        scope = 'rw';
      }
      let batch: CommittedChange[] = [];
      let patches = 0;
      let handed = false;
      const handOver = async () => {
        const full = batch;
        batch = [];
        patches = 0;
        handed = true;
        await onBatch(full);
      };
      await readBodyLines(
        response,
        async (line) => {
          if (line.trim() === '') return;
          let value: unknown;
          try {
            value = JSON.parse(line);
          } catch (error) {
            throw new UnparseableChange(line, error);
          }
          const shape = changeShapeError(value);
          if (shape) throw new UnparseableChange(line, shape);
          const change = value as CommittedChange;
          batch.push(change);
          patches += change.patches.length;
          if (batch.length >= BATCH_CHANGES || patches >= BATCH_PATCHES) await handOver();
        },
        guard
      );
      if (batch.length > 0 || !handed) await handOver();
      return { scope };
    } finally {
      guard.release();
    }
  }

  async listMissions(): Promise<unknown[]> {
    const guard = new StallGuard('GET /api/missions');
    try {
      const response = await this.#fetch(this.#url('/missions'), { method: 'GET' });
      if (!response.ok) throw await httpError(response, guard);
      const out: unknown[] = [];
      await parseNDJSON(response, (v) => out.push(v), guard);
      return out;
    } finally {
      guard.release();
    }
  }

  async getTenantInfo(): Promise<TenantInfo> {
    const response = await this.#fetch(this.#url('/tenant'), { method: 'GET' });
    if (response.status === 403) return { forbidden: true };
    if (response.status >= 500) throw new ServerError('GET /api/tenant', response.status);
    const authError = response.headers.get('X-Auth-Error') ?? '';
    if (response.status === 401 && UNKNOWN_LOGIN.has(authError))
      throw new LoginUnknownError('Failed to get tenant info', authError);
    if (!response.ok) throw new Error(`Failed to get tenant info: ${response.statusText}`);
    return { ...((await response.json()) as object), forbidden: false };
  }

  createShareLink(documentId: string, scopes: string[]): Promise<{ link_token: string }> {
    return this.#json('POST', '/share-links', { document_id: documentId, scopes }, true);
  }
  claimShareLink(token: string): Promise<{ document_id: string; [k: string]: unknown }> {
    return this.#json('POST', '/share-links/claim', { link_token: token }, true);
  }
  getDocumentAccess(documentId: string): Promise<unknown> {
    return this.#json('GET', `/documents/${encodeURIComponent(documentId)}/access`);
  }
  async updateDocumentUserScopes(
    documentId: string,
    userId: string,
    scopes: string[]
  ): Promise<void> {
    await this.#json(
      'PATCH',
      `/documents/${encodeURIComponent(documentId)}/access/${encodeURIComponent(userId)}`,
      {
        scopes
      }
    );
  }
  async updateDocumentTenantScope(
    documentId: string,
    tenantId: string,
    scope: 'none' | 'read' | 'write'
  ): Promise<void> {
    await this.#json(
      'PUT',
      `/documents/${encodeURIComponent(documentId)}/tenants/${encodeURIComponent(tenantId)}/scope`,
      { scope }
    );
  }
  getDocumentDataSharing(documentId: string): Promise<unknown> {
    return this.#json('GET', `/documents/${encodeURIComponent(documentId)}/data-sharing`);
  }
  async answerDocumentDataSharing(
    documentId: string,
    answer: { share_gps: boolean }
  ): Promise<void> {
    await this.#json('PUT', `/documents/${encodeURIComponent(documentId)}/data-sharing`, answer);
  }
  async listShareCandidates(tenantId: string): Promise<unknown[]> {
    const answer = await this.#json<{ tenants?: unknown[] }>(
      'GET',
      `/tenants/${encodeURIComponent(tenantId)}/share-candidates`
    );
    return answer?.tenants ?? [];
  }
  async starTenant(tenantId: string, otherTenantId: string): Promise<void> {
    await this.#json('POST', `/tenants/${encodeURIComponent(tenantId)}/starred`, {
      tenant_id: otherTenantId
    });
  }
  async unstarTenant(tenantId: string, otherTenantId: string): Promise<void> {
    await this.#json(
      'DELETE',
      `/tenants/${encodeURIComponent(tenantId)}/starred/${encodeURIComponent(otherTenantId)}`
    );
  }
  async getDocumentDirectory(documentId: string): Promise<unknown> {
    const answer = await this.#json<{ users?: unknown }>(
      'GET',
      `/documents/${encodeURIComponent(documentId)}/directory`
    );
    return answer?.users;
  }
  async isTenantAdmin(): Promise<boolean> {
    const answer = await this.#json<{ user?: { tenants?: { scopes?: string[] }[] } }>(
      'GET',
      '/device'
    );
    return (answer?.user?.tenants ?? []).some(
      (t) => Array.isArray(t?.scopes) && t.scopes.includes('admin')
    );
  }
  async trackObjectName(objectType: string, caption: string): Promise<void> {
    await this.#json('POST', '/object-names/track', { objectType, caption });
  }
  async getObjectNameSuggestions(): Promise<Map<string, string[]>> {
    const answer = await this.#json<{ suggestions?: { type: string; captions: string[] }[] }>(
      'GET',
      '/object-names/suggestions'
    );
    return new Map((answer?.suggestions ?? []).map((s) => [s.type, s.captions ?? []]));
  }
  async deleteObjectName(objectType: string, caption: string): Promise<void> {
    await this.#json('POST', '/object-names/delete', { objectType, caption });
  }
  async getResources(): Promise<Resource[]> {
    const answer = await this.#json<{
      resources?: { resource_group_name: string; callsign: string; map_object_type: string }[];
    }>('GET', '/resources');
    return (answer?.resources ?? []).map((r) => ({
      resourceGroupName: r.resource_group_name,
      callsign: r.callsign,
      objectType: r.map_object_type
    }));
  }

  /**
   * The tracked units in an area, now or at a past moment. The bounds go in the order
   * north, south, east, west, written in full precision.
   */
  async getTrackedPositions(
    documentId: string,
    bounds: { north: number; south: number; east: number; west: number },
    at?: string,
    signal?: AbortSignal
  ): Promise<unknown> {
    const query = new URLSearchParams();
    for (const side of ['north', 'south', 'east', 'west'] as const)
      query.set(side, String(bounds[side]));
    if (at !== undefined) query.set('at', at);
    const response = await this.#fetch(
      this.#url(`/documents/${encodeURIComponent(documentId)}/gps?${query.toString()}`),
      { method: 'GET', signal }
    );
    if (!response.ok) throw await httpError(response);
    return response.json();
  }

  async getBlobUrl(objectKey: string): Promise<string> {
    const response = await this.#fetch(this.#url('/blob/download-url'), {
      method: 'POST',
      headers: JSON_HEADERS,
      body: JSON.stringify({ objectKey })
    });
    if (!response.ok) throw new Error(`Failed to get download URL: ${response.status}`);
    return ((await response.json()) as { downloadUrl: string }).downloadUrl;
  }

  /** Uploads a file to the storage address the backend signs; up to three attempts. */
  async uploadBlob(blob: Blob, objectKey: string, signal?: AbortSignal): Promise<void> {
    const waits = [1000, 2000];
    for (let attempt = 0; ; attempt++) {
      if (signal?.aborted) throw signal.reason;
      try {
        return await this.#uploadOnce(blob, objectKey, signal);
      } catch (error) {
        if (signal?.aborted) throw signal.reason;
        const retry = error instanceof UploadError && error.transient && attempt < 2;
        if (!retry) throw error;
        await this.#sleep(waits[attempt]!, signal);
      }
    }
  }

  async #uploadOnce(blob: Blob, objectKey: string, signal?: AbortSignal): Promise<void> {
    let response: Response;
    try {
      response = await this.#fetch(this.#url('/blob/upload-url'), {
        method: 'POST',
        headers: JSON_HEADERS,
        body: JSON.stringify({ objectKey, contentType: blob.type }),
        signal
      });
    } catch (error) {
      if (
        error instanceof NetworkError ||
        error instanceof RequestDeadlineExceeded ||
        isBrowserNetworkError(error)
      )
        throw new UploadError(`Upload URL request failed: ${(error as Error).message}`, {
          transient: true,
          cause: error
        });
      throw error;
    }
    if (!response.ok)
      throw new UploadError(`Failed to get upload URL: ${response.status}`, {
        status: response.status,
        transient: transientStatus(response.status)
      });
    let uploadUrl: string;
    try {
      uploadUrl = ((await response.json()) as { uploadUrl: string }).uploadUrl;
      if (typeof uploadUrl !== 'string') throw new Error('no uploadUrl');
    } catch (error) {
      throw new UploadError(`Upload URL response unreadable: ${String(error)}`, {
        transient: true,
        cause: error
      });
    }
    let stored: Response;
    try {
      stored = await this.#plain(uploadUrl, {
        method: 'PUT',
        headers: { 'Content-Type': blob.type },
        body: blob,
        signal
      });
    } catch (error) {
      if (signal?.aborted) throw signal.reason;
      throw new UploadError(
        `Storage upload failed: ${(error as Error)?.message ?? String(error)}`,
        {
          transient: true,
          cause: error
        }
      );
    }
    if (!stored.ok)
      throw new UploadError(`Failed to upload to storage: ${stored.status}`, {
        status: stored.status,
        transient: transientStatus(stored.status)
      });
  }

  /** The object keys of one photo: time and the first 56 hex digits of its SHA-256. */
  async blobNamesFor(
    prefix: string,
    blob: Blob
  ): Promise<{ original: string; medium: string; thumbnail: string }> {
    const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', await blob.arrayBuffer()));
    const hex = Array.from(digest, (b) => b.toString(16).padStart(2, '0'))
      .join('')
      .slice(0, 56);
    const iso = this.#now().toISOString().replace(/[-:]/g, '');
    const time = iso
      .slice(0, iso.indexOf('.') === -1 ? undefined : iso.indexOf('.'))
      .replace('T', '-');
    const name = `${time}-${hex}`;
    return {
      original: `${prefix}/${name}`,
      medium: `${prefix}/medium-${name}`,
      thumbnail: `${prefix}/thumb-${name}`
    };
  }

  /** Logs and sends one diagnostic event at once, without waiting for it. */
  backendLog(event: string, payload: unknown): void {
    const safe = redactShareTokens(payload);
    console.log('[backendLog]', event, safe);
    this.#fetch(this.#url('/echo'), {
      method: 'POST',
      headers: JSON_HEADERS,
      body: JSON.stringify({ event, log_payload: true, payload: safe })
    })
      .then((r) => r.body?.cancel())
      .catch((error: unknown) => console.warn('backendLog failed:', error));
  }
}

let pageApi: MissionApi | undefined;

/**
 * The page's one MissionApi: every call is device-signed through the frame's
 * `signedFetch` (deadline, stall guard, reachability and the login's reactions) and
 * goes to the backend origin's "/api". Made on first use, after the root layout has
 * resolved the backend origin.
 */
export function pageMissionApi(): MissionApi {
  pageApi ??= new MissionApi({ fetch: (url, init) => signedFetch(url, init), apiUrl });
  return pageApi;
}
