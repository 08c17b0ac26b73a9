// Brings a document's committed changes into the store in seq order, one page at a
// time (the download lease), and tells the page and the other pages that it moved.
import { AccessRevokedError, CHANGE_PAGE_LIMIT } from './missionApi';
import { LEASE_MS, readLease, succeededWithin } from './leases';
import type { Scope } from './store';
import { runUntilRevoked, type SyncContext } from './syncContext';
import { reportSyncError } from './syncLog';

export const DOWNLOAD_MIN_GAP_MS = 1000;
export const DOWNLOAD_IDLE_MS = 1000;
export const DOWNLOAD_ERROR_CAP_MS = 30000;
const TAG = 'DownloadWorker';

/** One pass over a document: the lease's token and the highest seq stored so far. */
interface Pass {
  cursor: number;
  readonly token: number;
}

/** One requested answer of the change feed, its batches held back until opened. */
interface Answer {
  readonly from: number;
  /** Lets its batches be handled. */
  open(): void;
  /** Drops it: its first batch fails it quietly, which cancels its body. */
  discard(): void;
  /** The answer that follows a full one, requested ahead. */
  next: Answer | undefined;
  readonly done: Promise<{ scope: Scope; count: number }>;
}

const DISCARDED = new Error('answer discarded');

export const downloadErrorWait = (n: number): number =>
  Math.min(1000 * 2 ** (n - 1), DOWNLOAD_ERROR_CAP_MS);

export class DownloadWorker {
  readonly #ctx: SyncContext;
  readonly documentId: string;
  #failures = 0;

  constructor(ctx: SyncContext, documentId: string) {
    this.#ctx = ctx;
    this.documentId = documentId;
  }

  async run(): Promise<void> {
    return runUntilRevoked(this.#ctx, TAG, this.documentId, 0, () => this.cycle());
  }

  /** One pass; answers the wait before the next one. */
  async cycle(): Promise<number | 'stop'> {
    const { store, log, now, scopes, notify, revocations } = this.#ctx;
    const id = this.documentId;
    let token: number | undefined;
    // Whether the document was synced before this pass asked for anything: a 403 is
    // judged by that, since another page may finish the first sync while the refused
    // request is still under way, and its late answer must not revoke the document.
    let syncedBefore: boolean | undefined;
    try {
      const state = await store.getState(id);
      syncedBefore = state.isSynced;
      const last = readLease(state, 'downloadProcess').lastSuccessAt;
      if (succeededWithin(last, now(), DOWNLOAD_MIN_GAP_MS)) return DOWNLOAD_IDLE_MS;
      const claim = await store.tryClaim(id, 'downloadProcess', LEASE_MS);
      if (!claim.acquired || claim.lease === undefined) return DOWNLOAD_IDLE_MS;
      token = claim.lease;
      const pass: Pass = { cursor: claim.cursor, token };
      let scope: Scope = 'rw';
      // A full answer means another one follows from the highest seq it brought: that
      // request is sent while the answer is being stored, and its batches wait until
      // the answer before it has been handled in full (stored, told, lease renewed).
      let answer = this.#answer(pass, pass.cursor);
      try {
        for (;;) {
          answer.open();
          const { count, scope: answered } = await answer.done;
          scope = answered;
          if (count < CHANGE_PAGE_LIMIT) break;
          const next = answer.next;
          answer.next = undefined;
          if (next?.from === pass.cursor) answer = next;
          else {
            next?.discard();
            answer = this.#answer(pass, pass.cursor);
          }
        }
      } finally {
        answer.next?.discard();
      }
      scopes.set(id, scope);
      await store.updateState(id, { scope });
      if (!(await store.getState(id)).isSynced) {
        await store.updateState(id, { isSynced: true });
        log.line(TAG, `Document ${id} is now synced`);
        notify('synced', id);
      }
      this.#failures = 0;
      await store.releaseLease(id, 'downloadProcess', token, now());
      return DOWNLOAD_IDLE_MS;
    } catch (error) {
      if (token !== undefined) {
        try {
          await store.releaseLease(id, 'downloadProcess', token, now());
        } catch (releaseError) {
          log.error(TAG, 'Failed to release lease after error:', releaseError);
        }
      }
      if (error instanceof AccessRevokedError) {
        if (!syncedBefore) {
          log.line(
            TAG,
            `Ignoring transient AccessRevokedError for ${id} (document not yet synced)`
          );
          return this.#failures > 0 ? downloadErrorWait(this.#failures) : DOWNLOAD_IDLE_MS;
        }
        log.line(TAG, `Access revoked for document ${id}; stopping sync`);
        revocations.markRevoked(id);
        return 'stop';
      }
      this.#failures += 1;
      reportSyncError(this.#ctx.reportClientError, 'download', id, error, this.#failures);
      log.error(
        TAG,
        `Error polling/processing changes (${this.#failures} consecutive errors):`,
        error
      );
      return downloadErrorWait(this.#failures);
    }
  }

  /**
   * Starts one answer of the change feed from the cursor as it stands now; its batches
   * are handled once opened. A full answer starts the next one (`next`) from its
   * highest seq before storing its batch.
   */
  #answer(pass: Pass, from: number): Answer {
    const { store, api, log, notify } = this.#ctx;
    const id = this.documentId;
    let open!: (go: boolean) => void;
    const gate = new Promise<boolean>((resolve) => (open = resolve));
    let count = 0;
    const answer: Answer = {
      from,
      open: () => open(true),
      discard: () => open(false),
      next: undefined,
      done: api
        .getChanges(id, from, async (batch) => {
          if (!(await gate)) throw DISCARDED;
          count += batch.length;
          if (batch.length > 0) {
            const cursor = pass.cursor;
            log.line(
              TAG,
              `Received ${batch.length} changes for document ${id} (after seq ${cursor})`
            );
            try {
              const highest = Math.max(cursor, ...batch.map((c) => c.seq));
              if (count >= CHANGE_PAGE_LIMIT && answer.next === undefined)
                answer.next = this.#answer(pass, highest);
              // The lease is renewed in the batch's own write.
              const mine = await store.processBackendChanges(id, cursor, batch, {
                token: pass.token,
                duration: LEASE_MS
              });
              pass.cursor = highest;
              const own = batch.some((c) => mine.has(c.request_id));
              const remote = batch.some((c) => !mine.has(c.request_id));
              if (own) notify('committed', id);
              if (remote) notify('new-remote', id);
            } catch (error) {
              log.error(TAG, `Failed to process ${batch.length} changes:`, error);
              throw error;
            }
          } else await store.renewLease(id, 'downloadProcess', pass.token, LEASE_MS);
        })
        .then(({ scope }) => ({ scope, count }))
    };
    // A discarded answer's failure is nobody's concern.
    answer.done.catch(() => {});
    return answer;
  }
}
