// The page's replica of one mission document: committed objects replayed from the
// store, and the optimistic view every reader sees (committed + pending + unsaved).
import { reportClientError as reportPageClientError } from '../../app/clientError';
import { v4 as uuidv4 } from 'uuid';
import { PageLeft } from '../../storage/pageDatabases';
import {
  applyObjectPatches,
  copyJsonData,
  PatchBatch,
  replayCommitted,
  sameJsonData,
  type DocumentObject,
  type ObjectMap,
  type ObjectPatch
} from '../model/objects';
import {
  DEBUG_FAIL_WRITES_TEXT,
  type ClientErrorReporter,
  type CommittedPatchRow,
  type LocalStore,
  type PendingPatchRow
} from './store';
import { readLease } from './leases';
import type { ChangeNoticeType } from './syncContext';

export const REFRESH_MS = 2000;
export const LISTENER_DEBOUNCE_MS = 100;
export const BLOCK_TIMEOUT_MS = 10000;
export const BLOCK_POLL_MS = 500;
export const WRITE_RETRY_CAP_MS = 30000;

export const writeRetryWait = (n: number): number => Math.min(500 * 2 ** n, WRITE_RETRY_CAP_MS);

const UUID_PATTERN = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

export interface ChangeEvent {
  remote: boolean;
  changes: { object_id: string; object_type: string }[];
}
export type ChangeListener = (event: ChangeEvent) => void;

export interface ChangeNotice {
  type: ChangeNoticeType;
  documentIds: string[];
}

/** Timers, replaceable in tests. */
export interface Timers {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
}

export const realTimers: Timers = {
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
  setInterval: (fn, ms) => setInterval(fn, ms),
  clearInterval: (h) => clearInterval(h as ReturnType<typeof setInterval>)
};

export interface ReplicaDeps {
  store: LocalStore;
  /** Posts a notice on "quorbel-changes". */
  notify: (type: ChangeNoticeType, documentId: string) => void;
  /** Every notice of "quorbel-changes", this page's own included; answers the unsubscribe. */
  subscribeNotices: (listener: (notice: ChangeNotice) => void) => () => void;
  reportClientError?: ClientErrorReporter;
  /** The diagnostic switch "quorbel-debug-fail-writes". */
  failWrites?: () => boolean;
  timers?: Timers;
  now?: () => number;
}

type Noted = Map<string, string>;

function groupBy<R>(rows: R[], key: (row: R) => number): R[][] {
  const out: R[][] = [];
  let current: R[] | undefined;
  let at: number | undefined;
  for (const row of rows) {
    const k = key(row);
    if (!current || k !== at) {
      current = [];
      out.push(current);
      at = k;
    }
    current.push(row);
  }
  return out;
}

const asPatch = ({ object_id, object_type, op, path, value }: ObjectPatch): ObjectPatch => ({
  object_id,
  object_type,
  op,
  path,
  value
});

export class MissionDocument {
  readonly documentUUID: string;
  wasNew = false;
  readonly #deps: ReplicaDeps;
  readonly #timers: Timers;
  readonly #now: () => number;
  readonly #report: ClientErrorReporter;

  #committed: ObjectMap = new Map();
  #lastAppliedSeq = -1;
  readonly #optimistic: ObjectMap = new Map();
  readonly #byType = new Map<string, DocumentObject[]>();
  #pendingIds = new Set<string>();
  #highestLocalSeqSeen = -1;
  #pendingCountSeen = 0;
  readonly #unsaved: ObjectPatch[] = [];
  readonly #remoteListeners = new Set<ChangeListener>();
  readonly #localListeners = new Set<ChangeListener>();
  #travel: { cutoff: number; snapshot?: CommittedPatchRow[] } | undefined;
  /** Committed changes and local commits that could not be applied: reported once, then left out. */
  readonly #failedChanges = new Set<string>();

  #chain: Promise<void> = Promise.resolve();
  #debounce: { timer: unknown; event: ChangeEvent } | undefined;

  // The commit pipeline.
  #writing = false;
  #retryTimer: unknown;
  #failedWrites = 0;
  #lastCommitTime = 0;
  #lastWriteFailed = false;

  constructor(documentId: string, deps: ReplicaDeps) {
    this.documentUUID = documentId;
    this.#deps = deps;
    this.#timers = deps.timers ?? realTimers;
    this.#now = deps.now ?? Date.now;
    this.#report = deps.reportClientError ?? reportPageClientError;
  }

  getObjects(): ObjectMap {
    return this.#optimistic;
  }
  getObjectsByType(type: string): DocumentObject[] {
    return this.#byType.get(type) ?? [];
  }
  getPendingObjectIds(): ReadonlySet<string> {
    return this.#pendingIds;
  }
  localWritesFailing(): boolean {
    return this.#lastWriteFailed;
  }
  getLastCommitTime(): number {
    return this.#lastCommitTime;
  }
  /** The committed objects, with their change metadata (conflict detection reads them). */
  getCommittedObjects(): ObjectMap {
    return this.#committed;
  }
  get isTimeTravelling(): boolean {
    return this.#travel !== undefined;
  }

  onRemoteChange(listener: ChangeListener): () => void {
    this.#remoteListeners.add(listener);
    return () => this.#remoteListeners.delete(listener);
  }
  onAllChange(listener: ChangeListener): () => void {
    this.#remoteListeners.add(listener);
    this.#localListeners.add(listener);
    return () => {
      this.#remoteListeners.delete(listener);
      this.#localListeners.delete(listener);
    };
  }

  /** Applies the patches to the view at once and buffers them; fails leaving the view as it was. */
  schedulePatches(patches: ObjectPatch[]): void {
    // The objects the patches create, found before applying them: an edit costs what it
    // names, not what the document holds.
    const created = new Set<string>();
    for (const patch of patches)
      if (!this.#optimistic.has(patch.object_id)) created.add(patch.object_id);
    applyObjectPatches(this.#optimistic, patches);
    this.#unsaved.push(...patches.map(asPatch));
    for (const id of created) {
      const object = this.#optimistic.get(id);
      if (object) this.#listOf(object.type).push(object);
    }
  }

  /** Writes the buffered patches as one local commit and tells the local listeners. */
  commit(): void {
    if (this.#unsaved.length === 0) return;
    const changes = new Map<string, string>();
    for (const p of this.#unsaved)
      if (!changes.has(p.object_id)) changes.set(p.object_id, p.object_type);
    void this.#write();
    const event: ChangeEvent = {
      remote: false,
      changes: [...changes].map(([object_id, object_type]) => ({ object_id, object_type }))
    };
    for (const listener of [...this.#localListeners]) this.#call(listener, event);
  }

  #call(listener: ChangeListener, event: ChangeEvent): void {
    try {
      listener(event);
    } catch (error) {
      console.error('[createDocument] change listener failed:', error);
    }
  }

  async #write(): Promise<void> {
    if (this.#unsaved.length === 0 || this.#writing) return;
    const k = this.#unsaved.length;
    const batch = this.#unsaved.slice(0, k);
    const requestId = uuidv4();
    this.#writing = true;
    try {
      if (this.#deps.failWrites?.()) throw new Error(DEBUG_FAIL_WRITES_TEXT);
      await this.#deps.store.writeLocalPatches(this.documentUUID, requestId, batch);
    } catch (error) {
      this.#writing = false;
      if (error instanceof PageLeft) {
        // Leaving the page cut the write off: the commit stays queued and is written
        // once the page is shown again (a page not shown again starts from storage).
        this.#deps.store.pages.redoWhenShown(() => void this.#write());
        return;
      }
      this.#lastWriteFailed = true;
      this.#failedWrites += 1;
      console.error('[commitPipeline] Failed to write patches to IndexedDB:', error);
      try {
        this.#report('sync.commit_write_failed', {
          documentId: this.documentUUID,
          patchCount: k,
          consecutiveFailures: this.#failedWrites,
          error: String(error)
        });
      } catch {
        // a failing report changes nothing
      }
      if (this.#retryTimer === undefined) {
        this.#retryTimer = this.#timers.setTimeout(() => {
          this.#retryTimer = undefined;
          void this.#write();
        }, writeRetryWait(this.#failedWrites));
      }
      return;
    }
    this.#unsaved.splice(0, k);
    this.#writing = false;
    this.#lastWriteFailed = false;
    this.#failedWrites = 0;
    this.#lastCommitTime = this.#now();
    try {
      this.#deps.notify('new-local', this.documentUUID);
    } catch (error) {
      console.warn('[commitPipeline] could not post the notice:', error);
    }
    await this.#write();
  }

  /** Queues one refresh after the ones already queued. */
  refreshFromIndexedDB(): Promise<void> {
    const next = this.#chain.then(() => this.#refresh());
    this.#chain = next.catch(() => {});
    return next;
  }

  #listOf(type: string): DocumentObject[] {
    let list = this.#byType.get(type);
    if (!list) {
      list = [];
      this.#byType.set(type, list);
    }
    return list;
  }

  /** Applies a list of patches to the view as one change; one that fails is reported once and left out. */
  #applyOnce(key: string, objects: ObjectMap, patches: ObjectPatch[], batch: PatchBatch) {
    try {
      applyObjectPatches(objects, patches, undefined, batch);
    } catch (error) {
      this.#leaveOut(key, error);
    }
  }

  /** Reports a change that cannot be applied, once. */
  #leaveOut(key: string, error: unknown): void {
    if (this.#failedChanges.has(key)) return;
    this.#failedChanges.add(key);
    console.error(
      `[createDocument] Cannot apply ${key} of document ${this.documentUUID}; left out:`,
      error
    );
    try {
      this.#report('sync.change_apply_failed', {
        documentId: this.documentUUID,
        change: key,
        error: String(error)
      });
    } catch {
      // a failing report changes nothing
    }
  }

  async #refresh(): Promise<void> {
    try {
      const travel = this.#travel;
      let committed: CommittedPatchRow[];
      let pending: PendingPatchRow[];
      if (travel) {
        const after = this.#lastAppliedSeq;
        const rows = travel.snapshot
          ? travel.snapshot
          : await this.#deps.store.queryCommittedPatches(this.documentUUID, after);
        committed = rows.filter(
          (r) => r.seq > after && r.seq <= travel.cutoff && r.object_type !== 'mapsettings'
        );
        pending = [];
      } else {
        ({ committed, pending } = await this.#deps.store.queryCommittedAndPending(
          this.documentUUID,
          this.#lastAppliedSeq
        ));
      }
      if (travel !== this.#travel) return; // time travel began or ended while reading

      const noted: Noted = new Map();
      // No one reads the committed objects until the view is made again below.
      const named = replayCommitted(this.#committed, committed, new PatchBatch(), (seq, error) =>
        this.#leaveOut(`committed change ${seq}`, error)
      );
      if (committed.length > 0) this.#lastAppliedSeq = committed[committed.length - 1]!.seq;
      for (const [id, { type }] of named) noted.set(id, type);

      const lastLocalSeq = pending.length > 0 ? pending[pending.length - 1]!.localSeq : -1;
      const newPending = lastLocalSeq > this.#highestLocalSeqSeen;
      const countChanged = pending.length !== this.#pendingCountSeen;
      if (newPending) this.#highestLocalSeqSeen = lastLocalSeq;
      this.#pendingCountSeen = pending.length;
      const unsaved = travel ? [] : this.#unsaved;
      if (committed.length === 0 && !newPending && !countChanged && unsaved.length === 0) return;

      if (countChanged)
        for (const id of this.#pendingIds) {
          const object = this.#optimistic.get(id);
          if (object) noted.set(id, object.type);
        }

      this.#rebuild(pending, unsaved);

      if (countChanged) for (const row of pending) noted.set(row.object_id, row.object_type);
      if (noted.size > 0) this.#tellRemote(committed.length > 0, noted);
    } catch (error) {
      console.error('[createDocument] Error refreshing from IndexedDB:', error);
    }
  }

  /** The optimistic view again: a copy of the committed objects, the pending rows, the unsaved patches. */
  #rebuild(pending: PendingPatchRow[], unsaved: ObjectPatch[]): void {
    // A copy of every committed object's record sharing its body and its stamps: the
    // patch applier replaces the containers along each path it changes instead of
    // writing into them, so untouched bodies keep their identity (renderers cache by
    // it). Committed changes stamp `_meta` in place, but only here, in a refresh that
    // makes the view again before anyone reads it; the view's patches stamp nothing.
    const view: ObjectMap = new Map();
    for (const [id, object] of this.#committed) view.set(id, { ...object });
    // The view's own copies of bodies, made while it is made, are written in place.
    const batch = new PatchBatch();
    for (const commit of groupBy(pending, (r) => r.localSeq))
      this.#applyOnce(`local commit ${commit[0]!.request_id}`, view, commit.map(asPatch), batch);
    if (unsaved.length > 0) this.#applyOnce('unsaved changes', view, unsaved, batch);

    // A body made again as it was (a local commit written, then confirmed) stays the
    // object it was, so that readers who keep what they read of it read nothing again.
    // Where the view shows the committed body, the committed record takes the shown one
    // too: the page holds one copy of it, not a second made by the replay (every writer
    // of either copies what it writes, so they may share it).
    for (const [id, object] of view) {
      const before = this.#optimistic.get(id)?.properties;
      if (before === undefined || before === object.properties) continue;
      if (!sameJsonData(before, object.properties)) continue;
      const committed = this.#committed.get(id);
      if (committed !== undefined && committed.properties === object.properties)
        committed.properties = before;
      object.properties = before;
    }
    this.#optimistic.clear();
    for (const [id, object] of view) this.#optimistic.set(id, object);
    this.#pendingIds = new Set(pending.map((r) => r.object_id));
    for (const list of this.#byType.values()) list.length = 0;
    for (const object of view.values()) this.#listOf(object.type).push(object);
  }

  #tellRemote(remote: boolean, noted: Noted): void {
    const changes = [...noted].map(([object_id, object_type]) => ({ object_id, object_type }));
    if (this.#debounce) {
      this.#debounce.event.changes.push(...changes);
      return;
    }
    const event: ChangeEvent = { remote, changes };
    this.#debounce = {
      event,
      timer: this.#timers.setTimeout(() => {
        this.#debounce = undefined;
        for (const listener of [...this.#remoteListeners]) this.#call(listener, event);
      }, LISTENER_DEBOUNCE_MS)
    };
  }

  /** Resolves once the document has completed its first full download. */
  blockUntilCurrent(timeout = BLOCK_TIMEOUT_MS): Promise<void> {
    const id = this.documentUUID;
    const store = this.#deps.store;
    const timers = this.#timers;
    return new Promise<void>((resolve, reject) => {
      let finished = false;
      let lastProgress = this.#now();
      let lastCursor: number | undefined;
      let poll: unknown;
      let timer: unknown;
      const stop = () => {
        finished = true;
        unsubscribe();
        if (poll !== undefined) timers.clearInterval(poll);
        if (timer !== undefined) timers.clearTimeout(timer);
      };
      const finish = () => {
        if (finished) return;
        stop();
        console.log(`[blockUntilCurrent] document ${id} is current`);
        this.refreshFromIndexedDB()
          .catch((error: unknown) =>
            console.error('[blockUntilCurrent] refreshFromIndexedDB failed:', error)
          )
          .then(() => resolve());
      };
      const fail = (error: unknown) => {
        if (finished) return;
        stop();
        reject(error);
      };
      const unsubscribe = this.#deps.subscribeNotices((notice) => {
        if (notice.type === 'synced' && notice.documentIds.includes(id)) finish();
      });
      const arm = (ms: number) => {
        timer = timers.setTimeout(() => {
          if (finished) return;
          const quiet = this.#now() - lastProgress;
          if (quiet < timeout) return arm(timeout - quiet);
          console.warn(`[blockUntilCurrent] TIMEOUT: no sync progress for ${timeout}ms`);
          fail(new Error(`Timeout waiting for document ${id} to sync`));
        }, ms);
      };
      arm(timeout);
      console.log(`[blockUntilCurrent] waiting for document ${id}`);
      store.getState(id).then(
        (state) => {
          if (finished) return;
          if (state.isSynced) return finish();
          poll = timers.setInterval(() => {
            store.getState(id).then(
              (s) => {
                if (finished) return;
                const cursor = readLease(s, 'downloadProcess').cursor;
                if (lastCursor === undefined || cursor > lastCursor) {
                  lastCursor = cursor;
                  lastProgress = this.#now();
                }
                if (s.isSynced) finish();
              },
              (error: unknown) => console.warn('[blockUntilCurrent] Error polling state:', error)
            );
          }, BLOCK_POLL_MS);
        },
        (error: unknown) => fail(error)
      );
    });
  }

  #emptyState(): void {
    this.#committed = new Map();
    this.#optimistic.clear();
    for (const list of this.#byType.values()) list.length = 0;
    this.#pendingIds = new Set();
    this.#lastAppliedSeq = -1;
    this.#highestLocalSeqSeen = -1;
    this.#pendingCountSeen = 0;
  }

  /** Shows the document from its beginning; later cutoffs add committed changes up to them. */
  beginTimeTravel(rows?: CommittedPatchRow[]): void {
    const snapshot = rows ?? this.#travel?.snapshot;
    const kept: DocumentObject[] = [];
    const noted: Noted = new Map();
    for (const object of this.#optimistic.values()) {
      if (object.type === 'mapsettings') kept.push(copyJsonData(object));
      else noted.set(object.id, object.type);
    }
    this.#travel = { cutoff: -1, snapshot };
    this.#emptyState();
    for (const object of kept) {
      this.#committed.set(object.id, copyJsonData(object));
      this.#optimistic.set(object.id, object);
      this.#listOf(object.type).push(object);
    }
    if (noted.size > 0) this.#tellRemote(false, noted);
  }

  setTimeTravelCutoff(seq: number): Promise<void> {
    if (this.#travel) this.#travel.cutoff = seq;
    return this.refreshFromIndexedDB();
  }

  endTimeTravel(): Promise<void> {
    this.#travel = undefined;
    this.#emptyState();
    return this.refreshFromIndexedDB();
  }

  /** Stops the refresh timer and the notice listener (the page never does; tests and benchmarks do). */
  dispose(): void {
    this.#disposers.forEach((d) => d());
    this.#disposers.length = 0;
    if (this.#retryTimer !== undefined) this.#timers.clearTimeout(this.#retryTimer);
    if (this.#debounce) this.#timers.clearTimeout(this.#debounce.timer);
  }

  readonly #disposers: (() => void)[] = [];

  /** Steps 2 to 6 of making a replica. */
  async start(): Promise<void> {
    await this.#deps.store.initDB();
    this.wasNew = !(await this.#deps.store.hasCommittedPatches(this.documentUUID));
    await this.refreshFromIndexedDB();
    this.#disposers.push(
      this.#deps.subscribeNotices((notice) => {
        if (notice.documentIds?.includes(this.documentUUID)) void this.refreshFromIndexedDB();
      })
    );
    const interval = this.#timers.setInterval(() => void this.refreshFromIndexedDB(), REFRESH_MS);
    this.#disposers.push(() => this.#timers.clearInterval(interval));
  }
}

export class InvalidDocumentId extends Error {
  override readonly name = 'InvalidDocumentId';
  constructor(id: string) {
    super(`Invalid UUID format: ${id}`);
  }
}

/** Makes the replica of a document and runs its first refresh. */
export async function createDocument(
  documentId: string,
  deps: ReplicaDeps
): Promise<MissionDocument> {
  if (!UUID_PATTERN.test(documentId)) throw new InvalidDocumentId(documentId);
  const document = new MissionDocument(documentId, deps);
  await document.start();
  return document;
}
