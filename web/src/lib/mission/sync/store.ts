// The browser's store of mission documents ("quorbel-data"): committed and pending
// patch rows, one sync-state row per document with the upload and download leases
// that let one page of the origin at a time send or fetch a document.
import {
  type ClientEventLevel,
  reportClientError as reportPageClientError
} from '../../app/clientError';
import { reloadPage } from '../../platform/reload';
import { completion, request } from '../../storage/idb';
import { PageDatabases, PageLeft, pageDatabases } from '../../storage/pageDatabases';
import { LOCAL_DB_NAME } from '../../storage/localDatabase';
import { guardOperation, guardProgress } from '../../requests/deadline';
import {
  claimed,
  downloadedTo,
  freed,
  heldBy,
  isLease,
  readLease,
  released,
  releasedAt,
  renewed,
  withLease,
  withStateUpdate,
  type LeaseKind,
  type LeaseRow,
  type SyncLease
} from './leases';
import type { ObjectPatch } from '../model/objects';

export const DATA_DB_NAME = LOCAL_DB_NAME;
export const DATA_DB_VERSION = 1;
export const COMMITTED_STORE = 'committed-patches';
export const PENDING_STORE = 'pending-patches';
export const STATE_STORE = 'state';
export const FEEDSTATE_STORE = 'feedstate';
export const MAPSETTINGS_FEED_STORE = 'mapsettings-feed';
/** The largest exact integer: the upper end of every key range. */
export const MAX_KEY = 2 ** 53 - 1;
export const DEBUG_FAIL_WRITES_KEY = 'quorbel-debug-fail-writes';
export const DEBUG_FAIL_WRITES_TEXT =
  '[DEBUG] Simulated IndexedDB write failure (set via quorbel-debug-fail-writes)';

export type Scope = 'r' | 'rw';

export interface CommittedPatchRow extends ObjectPatch {
  documentId: string;
  seq: number;
  patchIndex: number;
  request_id: string;
  timestamp: number;
  change_at: string;
}

export interface PendingPatchRow extends ObjectPatch {
  documentId: string;
  localSeq: number;
  patchIndex: number;
  request_id: string;
  timestamp: number;
}

/** A document's sync-state row: its leases with their copies, and the local counter. */
export interface DocumentSyncState extends LeaseRow {
  documentId: string;
  nextLocalSeq: number;
  isSynced: boolean;
  scope?: Scope;
}

/** One line of the change feed. */
export interface CommittedChange {
  seq: number;
  request_id: string;
  change_at: string;
  patches: ObjectPatch[];
}

export interface ClaimResult {
  acquired: boolean;
  cursor: number;
  lease?: number;
}

export type ClientErrorReporter = (
  event: string,
  payload: Record<string, unknown>,
  level?: ClientEventLevel
) => void;

/** The page's mission list feed, as far as the store hands it local changes and reads scopes. */
export interface MapsettingsFeedHook {
  handleLocalChange(
    documentId: string,
    patches: ObjectPatch[],
    requestId: string,
    source: 'upload'
  ): Promise<void> | void;
  scopeOf?(documentId: string): Scope | undefined;
}

export interface StoreOptions {
  indexedDB: () => IDBFactory;
  /** The key-range class of that factory (the browser's own by default). */
  keyRange?: typeof IDBKeyRange;
  tabId?: string;
  now?: () => number;
  reportClientError?: ClientErrorReporter;
  feed?: () => MapsettingsFeedHook | undefined;
  /** Told of each opened connection, with a way to forget it (the page's database handle). */
  adopt?: (connection: IDBDatabase, forget: () => void) => void;
  /** Reloads the page (when the browser closes the connection); the page's own by default. */
  reload?: () => void;
  /** The page's connections and transactions (the page's own by default). */
  pages?: PageDatabases;
}

/** A random id for this page load. */
export function newTabId(): string {
  const c = (globalThis as { crypto?: Crypto }).crypto;
  if (c && typeof c.randomUUID === 'function') return c.randomUUID();
  return `tab-${Math.random().toString(36).slice(2)}-${Date.now()}`;
}

export function defaultState(documentId: string): DocumentSyncState {
  return {
    documentId,
    nextLocalSeq: 0,
    lastSeq: 0,
    lastUploadTime: 0,
    lastDownloadTime: 0,
    isSynced: false
  };
}

/**
 * A document's sync-state row as read back: members of the wrong type (a row of an
 * older or a broken shape) read as their defaults, a broken lease as absent, so that
 * it is derived from the row's copies.
 */
export function readStateRow(documentId: string, row: unknown): DocumentSyncState {
  const base = defaultState(documentId);
  if (row === null || typeof row !== 'object' || Array.isArray(row)) return base;
  const stored = row as Record<string, unknown>;
  const state: DocumentSyncState = {
    ...base,
    ...(stored as Partial<DocumentSyncState>),
    documentId
  };
  const count = (v: unknown, min: number) => Number.isSafeInteger(v) && (v as number) >= min;
  const time = (v: unknown) => typeof v === 'number' && Number.isFinite(v);
  if (!count(stored['nextLocalSeq'], 0)) state.nextLocalSeq = base.nextLocalSeq;
  if (!count(stored['lastSeq'], 0)) state.lastSeq = base.lastSeq;
  if (!time(stored['lastUploadTime'])) state.lastUploadTime = base.lastUploadTime;
  if (!time(stored['lastDownloadTime'])) state.lastDownloadTime = base.lastDownloadTime;
  if (typeof stored['isSynced'] !== 'boolean') state.isSynced = base.isSynced;
  if (stored['scope'] !== 'r' && stored['scope'] !== 'rw') delete state.scope;
  for (const kind of ['uploadProcess', 'downloadProcess'] as const)
    if (!isLease(stored[kind])) delete state[kind];
  return state;
}

export class LocalStore {
  readonly tabId: string;
  readonly #factory: () => IDBFactory;
  readonly #keyRange: typeof IDBKeyRange;
  readonly #now: () => number;
  readonly #report: ClientErrorReporter;
  readonly #feed: () => MapsettingsFeedHook | undefined;
  readonly #adopt: (connection: IDBDatabase, forget: () => void) => void;
  readonly #reload: () => void;
  readonly #pages: PageDatabases;
  #db: Promise<IDBDatabase> | undefined;
  #opened: IDBDatabase | undefined;
  #tokens = 0;

  constructor(options: StoreOptions) {
    this.#factory = options.indexedDB;
    this.#keyRange = options.keyRange ?? globalThis.IDBKeyRange;
    this.tabId = options.tabId ?? newTabId();
    this.#now = options.now ?? Date.now;
    this.#report = options.reportClientError ?? reportPageClientError;
    this.#feed = options.feed ?? (() => undefined);
    this.#adopt = options.adopt ?? (() => {});
    this.#reload = options.reload ?? reloadPage;
    this.#pages = options.pages ?? pageDatabases;
  }

  /** The page's connections and transactions, which know when the page was left. */
  get pages(): PageDatabases {
    return this.#pages;
  }

  #range(lower: unknown[], upper: unknown[]): IDBKeyRange {
    return this.#keyRange.bound(lower, upper);
  }

  /** The rows of a document after a number: all of them after -1. */
  #after(documentId: string, after: number): IDBKeyRange {
    return this.#range([documentId, after + 1, 0], [documentId, MAX_KEY, MAX_KEY]);
  }

  now(): number {
    return this.#now();
  }

  /** Opens the database once per page; a failed open is tried again by the next call. */
  initDB(): Promise<IDBDatabase> {
    this.#db ??= guardOperation(() => this.#open(), 'initDB').catch((error: unknown) => {
      this.#db = undefined;
      throw error;
    });
    return this.#db;
  }

  async #open(): Promise<IDBDatabase> {
    const db = await this.#pages.open(this.#factory, DATA_DB_NAME, DATA_DB_VERSION, {
      upgrade: (db) => {
        const has = (name: string) => db.objectStoreNames.contains(name);
        if (!has(COMMITTED_STORE)) {
          const s = db.createObjectStore(COMMITTED_STORE, {
            keyPath: ['documentId', 'seq', 'patchIndex']
          });
          s.createIndex('by-object', ['documentId', 'object_id', 'seq']);
          s.createIndex('by-object-type', ['documentId', 'object_type', 'seq', 'patchIndex']);
        }
        if (!has(PENDING_STORE)) {
          const s = db.createObjectStore(PENDING_STORE, {
            keyPath: ['documentId', 'localSeq', 'patchIndex']
          });
          s.createIndex('by-request-id', ['documentId', 'request_id', 'localSeq', 'patchIndex']);
        }
        if (!has(STATE_STORE)) db.createObjectStore(STATE_STORE, { keyPath: 'documentId' });
        if (!has(FEEDSTATE_STORE)) db.createObjectStore(FEEDSTATE_STORE, { keyPath: 'feedName' });
        if (!has(MAPSETTINGS_FEED_STORE))
          db.createObjectStore(MAPSETTINGS_FEED_STORE, { keyPath: 'documentId' });
      },
      blocked: () => console.warn('[initDB] open blocked by another connection'),
      // Another page deleting or upgrading the database: let it, and open again later.
      versionChange: () => this.close(),
      // The page was left: the connection is closed; the next operation opens anew.
      left: (leftDb) => {
        if (this.#opened !== leftDb) return;
        this.#opened = undefined;
        this.#db = undefined;
      },
      // The browser ends the connection itself when the origin's storage is cleared
      // (the logout page's Clear-Site-Data): reload rather than run on with old rows.
      closed: (closedDb) => {
        console.log('[initDB] Database connection terminated, reloading page');
        if (this.#opened === closedDb) {
          this.#opened = undefined;
          this.#db = undefined;
        }
        this.#reload();
      }
    });
    this.#opened = db;
    this.#adopt(db, () => this.close());
    return db;
  }

  /** Closes and forgets the page's connection; the next operation opens it again. */
  close(): void {
    this.#opened?.close();
    this.#opened = undefined;
    this.#db = undefined;
  }

  /** Runs body in one transaction; resolves with its result once the transaction completed. */
  async #transaction<T>(
    stores: string[],
    mode: IDBTransactionMode,
    body: (t: IDBTransaction) => Promise<T> | T
  ): Promise<T> {
    const db = await this.initDB();
    const t = db.transaction(stores, mode);
    const done = completion(t);
    let result: T;
    try {
      result = await body(t);
    } catch (error) {
      done.catch(() => {});
      try {
        t.abort();
      } catch {
        // already finished
      }
      if (this.#pages.wasCut(t)) throw new PageLeft();
      throw error;
    }
    await done.catch((error: unknown) => {
      throw this.#pages.wasCut(t) ? new PageLeft() : error;
    });
    return result;
  }

  async #readState(t: IDBTransaction, documentId: string): Promise<DocumentSyncState> {
    return readStateRow(documentId, await request(t.objectStore(STATE_STORE).get(documentId)));
  }

  getState(documentId: string): Promise<DocumentSyncState> {
    return guardOperation(
      () => this.#transaction([STATE_STORE], 'readonly', (t) => this.#readState(t, documentId)),
      'getState'
    );
  }

  updateState(
    documentId: string,
    partial: Partial<Omit<DocumentSyncState, 'documentId'>>
  ): Promise<void> {
    return guardOperation(
      () =>
        this.#transaction([STATE_STORE], 'readwrite', async (t) => {
          const state = {
            ...withStateUpdate(await this.#readState(t, documentId), partial),
            documentId
          };
          await request(t.objectStore(STATE_STORE).put(state));
        }),
      'updateState'
    );
  }

  async getDocumentScope(documentId: string): Promise<Scope | undefined> {
    const state = await this.#transaction([STATE_STORE], 'readonly', (t) =>
      this.#readState(t, documentId)
    );
    if (state.scope === 'r' || state.scope === 'rw') return state.scope;
    return this.#feed()?.scopeOf?.(documentId);
  }

  tryClaim(documentId: string, kind: LeaseKind, duration: number): Promise<ClaimResult> {
    return guardOperation(
      () =>
        this.#transaction([STATE_STORE], 'readwrite', async (t) => {
          const state = await this.#readState(t, documentId);
          const lease = readLease(state, kind);
          const token = this.#tokens + 1;
          const claim = claimed(lease, this.tabId, token, this.#now(), duration);
          if (!claim) return { acquired: false, cursor: lease.cursor };
          this.#tokens = token;
          await request(t.objectStore(STATE_STORE).put(withLease(state, kind, claim)));
          return { acquired: true, cursor: lease.cursor, lease: token };
        }),
      'tryClaim'
    );
  }

  /** Changes the lease when this page holds it under the token; answers whether it did. */
  #whileHeld(
    name: string,
    documentId: string,
    kind: LeaseKind,
    token: number,
    change: (lease: SyncLease, now: number) => SyncLease
  ): Promise<boolean> {
    return guardOperation(
      () =>
        this.#transaction([STATE_STORE], 'readwrite', async (t) => {
          const state = await this.#readState(t, documentId);
          const lease = readLease(state, kind);
          if (!heldBy(lease, this.tabId, token)) return false;
          await request(
            t.objectStore(STATE_STORE).put(withLease(state, kind, change(lease, this.#now())))
          );
          return true;
        }),
      name
    );
  }

  renewLease(
    documentId: string,
    kind: LeaseKind,
    token: number,
    duration: number
  ): Promise<boolean> {
    return this.#whileHeld('renewLease', documentId, kind, token, (lease, now) =>
      renewed(lease, now, duration)
    );
  }

  releaseAndAdvance(
    documentId: string,
    kind: LeaseKind,
    token: number,
    cursor: number,
    time: number
  ): Promise<boolean> {
    return this.#whileHeld('releaseAndAdvance', documentId, kind, token, (lease) =>
      releasedAt(lease, cursor, time)
    );
  }

  releaseLease(documentId: string, kind: LeaseKind, token: number, time: number): Promise<boolean> {
    return this.#whileHeld('releaseLease', documentId, kind, token, (lease) =>
      released(lease, time)
    );
  }

  discardPendingAndReleaseUpload(documentId: string): Promise<number> {
    return guardOperation(
      () =>
        this.#transaction([PENDING_STORE, STATE_STORE], 'readwrite', async (t) => {
          const pending = t.objectStore(PENDING_STORE);
          const range = this.#after(documentId, -1);
          const count = await request(pending.count(range));
          await request(pending.delete(range));
          const state = await this.#readState(t, documentId);
          const lease = freed(readLease(state, 'uploadProcess'));
          await request(t.objectStore(STATE_STORE).put(withLease(state, 'uploadProcess', lease)));
          return count;
        }),
      'discardPendingAndReleaseUpload'
    );
  }

  /** Stores one local commit; answers its localSeq. Nothing is stored when it fails. */
  async writeLocalPatches(
    documentId: string,
    requestId: string,
    patches: ObjectPatch[]
  ): Promise<number> {
    const timestamp = this.#now();
    const db = await this.initDB();
    const localSeq = await new Promise<number>((resolve, reject) => {
      const t = db.transaction([PENDING_STORE, STATE_STORE], 'readwrite');
      let failure: Error | undefined;
      let seq = -1;
      const reportPayload = (error: unknown) => ({
        documentId,
        requestId,
        patchCount: patches.length,
        error: String(error),
        errorName: (error as { name?: string })?.name
      });
      t.oncomplete = () => resolve(seq);
      t.onerror = () => {
        if (failure) return;
        console.error('[writeLocalPatches] Transaction error:', {
          error: t.error,
          documentId,
          requestId,
          patchCount: patches.length
        });
        this.#report('sync.idb_transaction_error', reportPayload(t.error));
      };
      t.onabort = () => {
        if (failure) return reject(failure);
        // Leaving the page cut the write off: the commit is still in its writer's queue.
        if (this.#pages.wasCut(t)) return reject(new PageLeft());
        console.error(
          '[writeLocalPatches] Transaction aborted:',
          patches.map((p, i) => ({
            index: i,
            object_id: p.object_id,
            object_type: p.object_type,
            op: p.op,
            path: p.path
          }))
        );
        this.#report('sync.idb_transaction_aborted', reportPayload(t.error));
        reject(t.error ?? new DOMException('Transaction aborted', 'AbortError'));
      };
      const states = t.objectStore(STATE_STORE);
      const pending = t.objectStore(PENDING_STORE);
      const got = states.get(documentId);
      got.onsuccess = () => {
        const state = readStateRow(documentId, got.result);
        // The counter, and never at or below the last pending commit or the upload
        // cursor: a row whose counter was lost or broken counts on from there, so that
        // no commit's keys are written twice and none lies behind the cursor unsent.
        const last = pending.openCursor(this.#after(documentId, -1), 'prev');
        last.onsuccess = () => {
          const row = last.result?.value as PendingPatchRow | undefined;
          const sent = readLease(state, 'uploadProcess').cursor;
          write(state, Math.max(state.nextLocalSeq, row ? row.localSeq + 1 : 0, sent + 1));
        };
      };
      const write = (state: DocumentSyncState, next: number) => {
        seq = next;
        for (let i = 0; i < patches.length; i++) {
          const p = patches[i]!;
          if (p.value !== null && typeof p.value === 'object') {
            try {
              structuredClone(p.value);
            } catch (error) {
              this.#report('sync.structured_clone_failed', {
                documentId,
                path: p.path,
                object_id: p.object_id,
                object_type: p.object_type,
                patchCount: patches.length,
                error: String(error)
              });
              failure = new Error(
                `[writeLocalPatches] patch.value is not cloneable (path ${p.path}, object ${p.object_id}): ${String(error)}`
              );
              t.abort();
              return;
            }
          }
          const row: PendingPatchRow = {
            documentId,
            localSeq: seq,
            patchIndex: i,
            request_id: requestId,
            object_id: p.object_id,
            object_type: p.object_type,
            op: p.op,
            path: p.path,
            value: p.value,
            timestamp
          };
          try {
            const add = pending.add(row);
            add.onerror = () =>
              console.error('[writeLocalPatches] Failed to add patch to pending-patches store:', {
                store: PENDING_STORE,
                key: [documentId, seq, i],
                row
              });
          } catch (error) {
            console.error('[writeLocalPatches] Failed to add patch to pending-patches store:', {
              store: PENDING_STORE,
              key: [documentId, seq, i],
              row
            });
            failure = error instanceof Error ? error : new Error(String(error));
            t.abort();
            return;
          }
        }
        states.put({ ...state, nextLocalSeq: seq + 1 });
      };
    });
    const feedPatches = patches.filter((p) => p.object_type === 'mapsettings');
    const feed = feedPatches.length > 0 ? this.#feed() : undefined;
    if (feed) {
      Promise.resolve()
        .then(() => feed.handleLocalChange(documentId, feedPatches, requestId, 'upload'))
        .catch((error: unknown) =>
          console.error('[writeLocalPatches] Failed to update mapsettings feed:', error)
        );
    }
    return localSeq;
  }

  queryPendingPatches(documentId: string, afterLocalSeq: number): Promise<PendingPatchRow[]> {
    return guardProgress(
      (progress) =>
        this.#transaction([PENDING_STORE], 'readonly', (t) => {
          return new Promise<PendingPatchRow[]>((resolve, reject) => {
            const rows: PendingPatchRow[] = [];
            const cursor = t
              .objectStore(PENDING_STORE)
              .openCursor(this.#after(documentId, afterLocalSeq));
            cursor.onsuccess = () => {
              const c = cursor.result;
              if (!c) return resolve(rows);
              rows.push(c.value as PendingPatchRow);
              progress();
              c.continue();
            };
            cursor.onerror = () => reject(cursor.error);
          });
        }),
      'queryPendingPatches'
    );
  }

  hasCommittedPatches(documentId: string): Promise<boolean> {
    return this.#transaction([COMMITTED_STORE], 'readonly', async (t) => {
      const key = await request(t.objectStore(COMMITTED_STORE).getKey(this.#after(documentId, -1)));
      return key !== undefined;
    });
  }

  /**
   * The documents that have committed rows, in one pass that steps from each document's
   * first key to the next document's (the list's locally cached missions).
   */
  documentsWithCommittedPatches(): Promise<Set<string>> {
    return this.#transaction([COMMITTED_STORE], 'readonly', (t) => {
      const found = new Set<string>();
      return new Promise<Set<string>>((resolve, reject) => {
        const cursor = t.objectStore(COMMITTED_STORE).openKeyCursor();
        cursor.onsuccess = () => {
          const at = cursor.result;
          if (!at) return resolve(found);
          const documentId = (at.primaryKey as [string, number, number])[0];
          found.add(documentId);
          // Past every row of this document: [id, Infinity] sorts after [id, seq, index].
          at.continue([documentId, Infinity]);
        };
        cursor.onerror = () => reject(cursor.error);
      });
    });
  }

  queryCommittedPatches(documentId: string, afterSeq: number): Promise<CommittedPatchRow[]> {
    return this.#transaction([COMMITTED_STORE], 'readonly', async (t) => {
      return (await request(
        t.objectStore(COMMITTED_STORE).getAll(this.#after(documentId, afterSeq))
      )) as CommittedPatchRow[];
    });
  }

  /** The committed rows after a seq and all pending rows, read in one transaction. */
  queryCommittedAndPending(
    documentId: string,
    afterSeq: number
  ): Promise<{ committed: CommittedPatchRow[]; pending: PendingPatchRow[] }> {
    return this.#transaction([COMMITTED_STORE, PENDING_STORE], 'readonly', async (t) => {
      const [committed, pending] = await Promise.all([
        request(t.objectStore(COMMITTED_STORE).getAll(this.#after(documentId, afterSeq))),
        request(t.objectStore(PENDING_STORE).getAll(this.#after(documentId, -1)))
      ]);
      return { committed: committed as CommittedPatchRow[], pending: pending as PendingPatchRow[] };
    });
  }

  queryObjectPatches(
    documentId: string,
    objectId: string,
    afterSeq = -1
  ): Promise<CommittedPatchRow[]> {
    return this.#transaction([COMMITTED_STORE], 'readonly', async (t) => {
      const range = this.#range(
        [documentId, objectId, afterSeq + 1],
        [documentId, objectId, MAX_KEY]
      );
      return (await request(
        t.objectStore(COMMITTED_STORE).index('by-object').getAll(range)
      )) as CommittedPatchRow[];
    });
  }

  /**
   * Stores one downloaded batch after the cursor prevLastSeq: every row, the pending
   * rows it confirms removed and the cursor moved, or none of it. Answers the
   * request ids of the document's pending rows as the batch found them. Given the
   * caller's download token, it also renews that lease when this page still holds
   * it, as `renewLease` would right after, in the same write.
   */
  processBackendChanges(
    documentId: string,
    prevLastSeq: number,
    changes: CommittedChange[],
    renewal?: { token: number; duration: number }
  ): Promise<ReadonlySet<string>> {
    if (changes.length === 0) return Promise.resolve(new Set());
    for (const change of changes) {
      if (change.seq <= prevLastSeq)
        return Promise.reject(
          new Error(
            `Backend protocol violation: received seq ${change.seq} but prevLastSeq was ${prevLastSeq}`
          )
        );
    }
    const timestamp = this.#now();
    const highest = Math.max(...changes.map((c) => c.seq));
    return guardOperation(async () => {
      const db = await this.initDB();
      return new Promise<ReadonlySet<string>>((resolve, reject) => {
        const t = db.transaction([COMMITTED_STORE, PENDING_STORE, STATE_STORE], 'readwrite');
        const pendingIds = new Set<string>();
        let failure: Error | undefined;
        const fail = (error: Error) => {
          failure ??= error;
          try {
            t.abort();
          } catch {
            // already finished
          }
        };
        t.oncomplete = () => resolve(pendingIds);
        t.onerror = () => {
          if (!failure) console.error('[processBackendChanges] Transaction error:', t.error);
        };
        t.onabort = () => {
          if (this.#pages.wasCut(t)) return reject(new PageLeft());
          if (!failure) console.error('[processBackendChanges] Transaction aborted:', t.error);
          reject(failure ?? t.error ?? new DOMException('Transaction aborted', 'AbortError'));
        };
        const committed = t.objectStore(COMMITTED_STORE);
        const pending = t.objectStore(PENDING_STORE);
        const states = t.objectStore(STATE_STORE);
        const got = states.get(documentId);
        got.onerror = () =>
          console.error('[processBackendChanges] Failed to get state:', got.error);
        got.onsuccess = () => {
          const state = readStateRow(documentId, got.result);
          const lease = readLease(state, 'downloadProcess');
          if (lease.cursor !== prevLastSeq) {
            const message = `Race condition detected: expected lastSeq=${prevLastSeq} but DB has ${lease.cursor}`;
            console.error('[processBackendChanges]', message);
            return fail(new Error(message));
          }
          for (const change of changes) {
            change.patches.forEach((p, i) => {
              const row: CommittedPatchRow = {
                documentId,
                seq: change.seq,
                patchIndex: i,
                request_id: change.request_id,
                object_id: p.object_id,
                object_type: p.object_type,
                op: p.op,
                path: p.path,
                value: p.value,
                timestamp,
                change_at: change.change_at
              };
              const add = committed.add(row);
              add.onerror = (event) => {
                if (add.error?.name !== 'ConstraintError') {
                  console.error(
                    `[processBackendChanges] Failed to write patch ${i} for seq ${change.seq}:`,
                    add.error
                  );
                  return;
                }
                event.preventDefault();
                event.stopPropagation();
                const existing = committed.get([documentId, change.seq, i]);
                existing.onsuccess = () => {
                  const stored = existing.result as CommittedPatchRow;
                  const same =
                    stored.request_id === row.request_id &&
                    stored.object_id === row.object_id &&
                    stored.op === row.op &&
                    stored.path === row.path &&
                    JSON.stringify(stored.value) === JSON.stringify(row.value);
                  if (same) {
                    console.warn(
                      `[processBackendChanges] Patch ${i} for seq ${change.seq} already exists (idempotent)`
                    );
                  } else {
                    console.error(
                      `[processBackendChanges] Patch ${i} for seq ${change.seq} exists with DIFFERENT data!`,
                      {
                        stored,
                        received: row
                      }
                    );
                    fail(new Error(`Patch ${i} for seq ${change.seq} exists with different data`));
                  }
                };
              };
            });
          }
          // The pending rows these changes confirm, found with one read of the
          // document's few pending rows rather than one index cursor per change.
          const confirmedIds = new Set(changes.map((c) => c.request_id));
          const pendingRows = pending.getAll(this.#after(documentId, -1));
          pendingRows.onsuccess = () => {
            for (const row of pendingRows.result as PendingPatchRow[]) {
              pendingIds.add(row.request_id);
              if (!confirmedIds.has(row.request_id)) continue;
              const del = pending.delete([documentId, row.localSeq, row.patchIndex]);
              del.onerror = () =>
                console.error('[processBackendChanges] Failed to delete pending patch:', del.error);
            }
          };
          pendingRows.onerror = () =>
            console.error('[processBackendChanges] Cursor error:', pendingRows.error);
          let moved = downloadedTo(lease, highest, timestamp);
          if (renewal && heldBy(lease, this.tabId, renewal.token))
            moved = renewed(moved, this.#now(), renewal.duration);
          const put = states.put(withLease(state, 'downloadProcess', moved));
          put.onerror = () =>
            console.error('[processBackendChanges] Failed to update state:', put.error);
        };
      });
    }, 'processBackendChanges');
  }
}
