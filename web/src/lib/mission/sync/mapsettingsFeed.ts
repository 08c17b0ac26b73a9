// The cached mission list: the backend's listing polled into "mapsettings-feed", with
// each mission's local "mapsettings" changes laid over it until a listing shows them.
import { logRequestFailure } from '#lib/requests/leaving';
import { applyOperation, type Operation } from 'fast-json-patch';
import { reportClientError as reportPageClientError } from '../../app/clientError';
import { stallKind } from '../../requests/errors';
import { withDeadline } from '../../requests/deadline';
import { completion, request } from '../../storage/idb';
import { copyJsonData, type ObjectPatch } from '../model/objects';
import type { DocumentRevocations } from './revocations';
import {
  MAPSETTINGS_FEED_STORE,
  MAX_KEY,
  PENDING_STORE,
  type ClientErrorReporter,
  type MapsettingsFeedHook,
  type Scope
} from './store';

export const FEED_POLL_MS = 5000;
export const SNAPSHOT_WRITE_LIMIT_MS = 30000;
export const DIRECT_OVERLAY_MS = 60000;

export const LISTED_MEMBERS = [
  'name',
  'description',
  'bounds',
  'labels',
  'start_at',
  'status',
  'kind',
  'end_at'
] as const;

export interface MissionListing {
  document_id: string;
  mapsettings_id?: string;
  name?: string;
  description?: string;
  bounds?: { north: number; south: number; east: number; west: number };
  labels?: string[];
  start_at?: string;
  status?: 'active' | 'archived';
  kind?: string;
  end_at?: string;
  owner_tenant_name?: string;
  scope?: string;
}

export type ChangeSource = 'upload' | 'direct';

export interface UncommittedChange {
  requestId: string;
  patches: ObjectPatch[];
  source: ChangeSource;
  addedAt: number;
  confirmedAt?: number;
}

export interface MapsettingsFeedEntry {
  documentId: string;
  mapsettingsId?: string;
  serverState?: Record<string, unknown>;
  fullState: Record<string, unknown>;
  ownerTenantName?: string;
  scope?: string;
  uncommittedPatches: UncommittedChange[];
}

export interface FeedEvent {
  changedDocumentIds: string[];
  source: 'remote' | 'local';
}

export type FeedListener = (event: FeedEvent) => void;

/** What the feed needs of the local change store. */
export interface FeedDatabase {
  initDB(): Promise<IDBDatabase>;
}

export interface FeedOptions {
  api: { listMissions(): Promise<unknown[]> };
  database: FeedDatabase;
  revocations?: Pick<DocumentRevocations, 'markRestored'>;
  keyRange?: typeof IDBKeyRange;
  now?: () => number;
  sleep?: (ms: number, signal: AbortSignal) => Promise<void>;
  reportClientError?: ClientErrorReporter;
}

const isText = (v: unknown): v is string => typeof v === 'string';

/** A listing line of the right shape, or nothing (such lines are skipped). */
export function readListing(value: unknown): MissionListing | undefined {
  if (!value || typeof value !== 'object' || Array.isArray(value)) return undefined;
  const line = value as Record<string, unknown>;
  if (!isText(line['document_id']) || line['document_id'] === '') return undefined;
  return line as unknown as MissionListing;
}

const isRecord = (v: unknown): v is Record<string, unknown> =>
  v !== null && typeof v === 'object' && !Array.isArray(v);

/** An overlay entry as stored, or nothing when it has not the shape the feed writes. */
function readUncommitted(value: unknown): UncommittedChange | undefined {
  if (!isRecord(value) || !isText(value['requestId']) || !Array.isArray(value['patches']))
    return undefined;
  if (!value['patches'].every(isRecord)) return undefined;
  // An older entry without addedAt keeps none (it counts as 0).
  const change = {
    requestId: value['requestId'],
    patches: value['patches'] as unknown as ObjectPatch[],
    source: value['source'] === 'direct' ? 'direct' : 'upload'
  } as UncommittedChange;
  if (typeof value['addedAt'] === 'number') change.addedAt = value['addedAt'];
  if (typeof value['confirmedAt'] === 'number') change.confirmedAt = value['confirmedAt'];
  return change;
}

/**
 * A stored feed entry read back: an entry of an older or a broken shape keeps what
 * reads well; an overlay that is no list reads as none and its malformed entries are
 * left out, a state that is no object as absent (`fullState` as an empty object).
 * A row without a text `documentId` is no entry at all.
 */
export function readFeedEntry(value: unknown): MapsettingsFeedEntry | undefined {
  if (!isRecord(value) || !isText(value['documentId'])) return undefined;
  const overlay = Array.isArray(value['uncommittedPatches']) ? value['uncommittedPatches'] : [];
  const entry: MapsettingsFeedEntry = {
    documentId: value['documentId'],
    fullState: isRecord(value['fullState']) ? value['fullState'] : {},
    uncommittedPatches: overlay.flatMap((c) => readUncommitted(c) ?? [])
  };
  if (isRecord(value['serverState'])) entry.serverState = value['serverState'];
  if (isText(value['mapsettingsId'])) entry.mapsettingsId = value['mapsettingsId'];
  if (isText(value['ownerTenantName'])) entry.ownerTenantName = value['ownerTenantName'];
  if (isText(value['scope'])) entry.scope = value['scope'];
  return entry;
}

const readEntries = (rows: unknown[]): MapsettingsFeedEntry[] =>
  rows.flatMap((row) => readFeedEntry(row) ?? []);

/**
 * The listed values that a listing carried, shared with the listing, not copied: the
 * snapshot only stores it (the store keeps a clone of what it is given) and lays the
 * overlay over a copy of it.
 */
export function serverStateOf(listing: MissionListing): Record<string, unknown> {
  const state: Record<string, unknown> = {};
  for (const member of LISTED_MEMBERS) {
    const value = (listing as unknown as Record<string, unknown>)[member];
    if (value !== undefined) state[member] = value;
  }
  return state;
}

/** The overlay laid over a base: whole-body adds replace, other patches apply validated. */
export function applyOverlay(
  base: Record<string, unknown> | undefined,
  overlay: readonly UncommittedChange[]
): Record<string, unknown> {
  let state: unknown = copyJsonData(base ?? {});
  for (const change of overlay) {
    for (const patch of change.patches) {
      if (!isRecord(patch)) continue;
      if (patch.op === 'add' && patch.path === '') {
        state = copyJsonData(patch.value);
        continue;
      }
      try {
        const operation = { op: patch.op, path: patch.path, value: patch.value } as Operation;
        state = applyOperation(state, copyJsonData(operation), true, true, true).newDocument;
      } catch (err) {
        console.warn('[MapsettingsFeed] Failed to apply overlay patch', {
          requestId: change.requestId,
          err
        });
      }
    }
  }
  return (isRecord(state) ? state : {}) as Record<string, unknown>;
}

/**
 * Prunes an overlay against a listing requested at time T, oldest first: once one
 * entry stays, every later one stays unchanged. `hasPending` tells whether the store
 * still holds rows of an "upload" change.
 */
export async function pruneOverlay(
  overlay: readonly UncommittedChange[],
  requestedAt: number,
  now: number,
  hasPending: (requestId: string) => Promise<boolean>
): Promise<UncommittedChange[]> {
  for (let i = 0; i < overlay.length; i++) {
    const entry = overlay[i]!;
    if (entry.confirmedAt !== undefined) {
      if (entry.confirmedAt >= requestedAt) return overlay.slice(i);
      continue;
    }
    if (entry.source === 'direct') {
      if (now - (entry.addedAt ?? 0) < DIRECT_OVERLAY_MS) return overlay.slice(i);
      continue;
    }
    if (await hasPending(entry.requestId)) return overlay.slice(i);
    // Its pending rows are gone: committed, but no listing requested after now shows it yet.
    return [{ ...entry, confirmedAt: now }, ...overlay.slice(i + 1)];
  }
  return [];
}

/** Whether a stored entry holds exactly what a new one would write. */
function sameEntry(stored: MapsettingsFeedEntry, entry: MapsettingsFeedEntry): boolean {
  const keys = Object.keys(entry) as (keyof MapsettingsFeedEntry)[];
  if (Object.keys(stored).length !== keys.length) return false;
  return keys.every((key) => JSON.stringify(stored[key]) === JSON.stringify(entry[key]));
}

/** Waits ms, or less if the signal aborts; either way the signal keeps no listener of it. */
export const abortableSleep = (ms: number, signal: AbortSignal) =>
  new Promise<void>((resolve) => {
    const done = () => {
      clearTimeout(timer);
      signal.removeEventListener('abort', done);
      resolve();
    };
    const timer = setTimeout(done, ms);
    signal.addEventListener('abort', done, { once: true });
  });

export class MapsettingsFeed implements MapsettingsFeedHook {
  readonly #options: FeedOptions;
  readonly #now: () => number;
  readonly #keyRange: typeof IDBKeyRange;
  readonly #listeners = new Set<FeedListener>();
  readonly #report: ClientErrorReporter;
  #running = false;
  #stop: AbortController | undefined;
  #resolveFirst!: () => void;
  readonly firstSnapshot: Promise<void>;
  /** Scopes as last listed, for documents whose own state has none yet. */
  readonly #scopes = new Map<string, Scope>();

  constructor(options: FeedOptions) {
    this.#options = options;
    this.#now = options.now ?? Date.now;
    this.#keyRange = options.keyRange ?? globalThis.IDBKeyRange;
    this.#report = options.reportClientError ?? reportPageClientError;
    this.firstSnapshot = new Promise((resolve) => (this.#resolveFirst = resolve));
  }

  get running(): boolean {
    return this.#running;
  }

  start(): void {
    if (this.#running) return;
    this.#running = true;
    const stop = new AbortController();
    this.#stop = stop;
    void this.#loop(stop.signal);
  }

  stop(): void {
    this.#running = false;
    this.#stop?.abort();
    this.#stop = undefined;
  }

  onChange(listener: FeedListener): () => void {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  }

  #tell(event: FeedEvent): void {
    for (const listener of [...this.#listeners]) {
      try {
        listener(event);
      } catch (error) {
        console.error('[MapsettingsFeed] Error in change listener:', error);
      }
    }
  }

  async #loop(signal: AbortSignal): Promise<void> {
    const sleep = this.#options.sleep ?? abortableSleep;
    while (!signal.aborted) {
      try {
        await this.poll(signal);
      } catch (error) {
        const kind = stallKind(error);
        // A poll cut short as the page came back (or woke late) is made again at the
        // next poll: worth a report, not an error.
        if (kind === 'cut') console.warn('[MapsettingsFeed] Poll cut short:', String(error));
        else logRequestFailure('[MapsettingsFeed] Poll error:', error);
        if (kind === 'stalled') this.#report('missions.snapshot.stalled', { error: String(error) });
        else if (kind === 'cut')
          this.#report('missions.snapshot.cut', { error: String(error) }, 'notice');
      }
      if (signal.aborted) break;
      await sleep(FEED_POLL_MS, signal);
    }
  }

  /** One poll: the listing, then the snapshot in one transaction. */
  async poll(signal?: AbortSignal): Promise<string[]> {
    const requestedAt = this.#now();
    const lines = await this.#options.api.listMissions();
    if (signal?.aborted) return [];
    const listings: MissionListing[] = [];
    for (const line of lines) {
      const listing = readListing(line);
      if (listing) listings.push(listing);
      else console.warn('[MapsettingsFeed] Skipping a listing line of the wrong shape:', line);
    }
    const changed = await withDeadline(
      this.writeSnapshot(listings, requestedAt),
      SNAPSHOT_WRITE_LIMIT_MS,
      'missions snapshot write'
    );
    this.#resolveFirst();
    if (changed.length > 0) this.#tell({ changedDocumentIds: changed, source: 'remote' });
    return changed;
  }

  /** Writes one snapshot over "mapsettings-feed" and "pending-patches" in one transaction. */
  async writeSnapshot(listings: MissionListing[], requestedAt: number): Promise<string[]> {
    const db = await this.#options.database.initDB();
    const t = db.transaction([MAPSETTINGS_FEED_STORE, PENDING_STORE], 'readwrite');
    const done = completion(t);
    const feed = t.objectStore(MAPSETTINGS_FEED_STORE);
    const byRequest = t.objectStore(PENDING_STORE).index('by-request-id');
    const now = this.#now();
    const changed: string[] = [];
    try {
      const stored = readEntries((await request(feed.getAll())) as unknown[]);
      const byId = new Map(stored.map((e) => [e.documentId, e]));
      const pendingOf = (documentId: string) => async (requestId: string) =>
        (await request(
          byRequest.count(
            this.#keyRange.bound(
              [documentId, requestId, 0, 0],
              [documentId, requestId, MAX_KEY, MAX_KEY]
            )
          )
        )) > 0;
      const listed = new Set<string>();
      for (const listing of listings) {
        const id = listing.document_id;
        if (listed.has(id)) continue;
        listed.add(id);
        this.#options.revocations?.markRestored(id);
        const serverState = serverStateOf(listing);
        const before = byId.get(id)?.uncommittedPatches ?? [];
        const overlay =
          before.length === 0 ? [] : await pruneOverlay(before, requestedAt, now, pendingOf(id));
        const entry: MapsettingsFeedEntry = {
          documentId: id,
          serverState,
          fullState: applyOverlay(serverState, overlay),
          uncommittedPatches: overlay
        };
        const mapsettingsId = listing.mapsettings_id;
        if (typeof mapsettingsId === 'string' && mapsettingsId !== '')
          entry.mapsettingsId = mapsettingsId;
        if (isText(listing.owner_tenant_name) && listing.owner_tenant_name !== '')
          entry.ownerTenantName = listing.owner_tenant_name;
        if (listing.scope !== undefined) entry.scope = listing.scope;
        if (listing.scope === 'r' || listing.scope === 'rw') this.#scopes.set(id, listing.scope);
        // A mission that reads as stored is neither written again nor told as changed:
        // a poll of a quiet list costs the store and every listener nothing.
        const kept = byId.get(id);
        if (kept && sameEntry(kept, entry)) continue;
        // Not awaited one by one: a failed put aborts the transaction, which fails `done`.
        feed.put(entry);
        changed.push(id);
      }
      for (const entry of stored) {
        if (listed.has(entry.documentId)) continue;
        const overlay = await pruneOverlay(
          entry.uncommittedPatches ?? [],
          requestedAt,
          now,
          pendingOf(entry.documentId)
        );
        if (overlay.length === 0) {
          feed.delete(entry.documentId);
          changed.push(entry.documentId);
        } else if (overlay.length !== (entry.uncommittedPatches ?? []).length) {
          feed.put({
            ...entry,
            uncommittedPatches: overlay,
            fullState: applyOverlay(entry.serverState, overlay)
          });
          changed.push(entry.documentId);
        }
      }
    } catch (error) {
      done.catch(() => {});
      try {
        t.abort();
      } catch {
        // already finished
      }
      throw error;
    }
    await done;
    return changed;
  }

  async #update(
    documentId: string,
    change: (entry: MapsettingsFeedEntry | undefined) => MapsettingsFeedEntry | null | undefined
  ): Promise<boolean> {
    const db = await this.#options.database.initDB();
    const t = db.transaction([MAPSETTINGS_FEED_STORE], 'readwrite');
    const done = completion(t);
    const feed = t.objectStore(MAPSETTINGS_FEED_STORE);
    const entry = readFeedEntry(await request(feed.get(documentId)));
    const next = change(entry);
    if (next === null) feed.delete(documentId);
    else if (next) feed.put(next);
    await done;
    return next !== undefined;
  }

  async handleLocalChange(
    documentId: string,
    patches: ObjectPatch[],
    requestId: string,
    source: ChangeSource = 'upload'
  ): Promise<void> {
    await this.#update(documentId, (found) => {
      const entry = found ?? { documentId, fullState: {}, uncommittedPatches: [] };
      const overlay = [
        ...(entry.uncommittedPatches ?? []),
        { requestId, patches: copyJsonData(patches), source, addedAt: this.#now() }
      ];
      return {
        ...entry,
        uncommittedPatches: overlay,
        fullState: applyOverlay(entry.serverState ?? entry.fullState, overlay)
      };
    });
    this.#tell({ changedDocumentIds: [documentId], source: 'local' });
  }

  async confirmLocalChange(documentId: string, requestId: string): Promise<void> {
    await this.#update(documentId, (entry) => {
      const at = entry?.uncommittedPatches.findIndex((c) => c.requestId === requestId) ?? -1;
      if (!entry || at === -1) return undefined;
      const overlay = entry.uncommittedPatches.map((c, i) =>
        i === at ? { ...c, confirmedAt: this.#now() } : c
      );
      return { ...entry, uncommittedPatches: overlay };
    });
  }

  async discardLocalChange(documentId: string, requestId: string): Promise<void> {
    const changed = await this.#update(documentId, (entry) => {
      if (!entry) return undefined;
      const overlay = entry.uncommittedPatches.filter((c) => c.requestId !== requestId);
      if (!entry.serverState && overlay.length === 0) return null;
      return {
        ...entry,
        uncommittedPatches: overlay,
        fullState: applyOverlay(entry.serverState, overlay)
      };
    });
    if (changed) this.#tell({ changedDocumentIds: [documentId], source: 'local' });
  }

  async queryAllMapsettings(): Promise<MapsettingsFeedEntry[]> {
    const db = await this.#options.database.initDB();
    const t = db.transaction([MAPSETTINGS_FEED_STORE], 'readonly');
    return readEntries(
      (await request(t.objectStore(MAPSETTINGS_FEED_STORE).getAll())) as unknown[]
    );
  }

  async queryMapsettings(documentId: string): Promise<MapsettingsFeedEntry | undefined> {
    const db = await this.#options.database.initDB();
    const t = db.transaction([MAPSETTINGS_FEED_STORE], 'readonly');
    return readFeedEntry(await request(t.objectStore(MAPSETTINGS_FEED_STORE).get(documentId)));
  }

  /** The scope the listing gave a document ("r" or "rw" only). */
  scopeOf(documentId: string): Scope | undefined {
    return this.#scopes.get(documentId);
  }
}

let pageFeed: MapsettingsFeed | undefined;

/** The page's feed, if started. */
export const mapsettingsFeed = (): MapsettingsFeed | undefined => pageFeed;

/** Starts the page's one feed; later calls leave it as it is. */
export async function startMapsettingsFeed(options: FeedOptions): Promise<MapsettingsFeed> {
  if (pageFeed) {
    console.log('[documentStorage] Mapsettings feed already started');
    return pageFeed;
  }
  try {
    await options.database.initDB();
    const feed = new MapsettingsFeed(options);
    feed.start();
    pageFeed = feed;
    console.log('[documentStorage] Mapsettings feed started');
    return feed;
  } catch (error) {
    console.error('[documentStorage] Failed to start mapsettings feed:', error);
    throw error;
  }
}
