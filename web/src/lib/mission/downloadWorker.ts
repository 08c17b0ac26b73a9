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
    const { store, api, log, now, scopes, notify, revocations } = this.#ctx;
    const id = this.documentId;
    let token: number | undefined;
    try {
      const state = await store.getState(id);
      const last = readLease(state, 'downloadProcess').lastSuccessAt;
      if (succeededWithin(last, now(), DOWNLOAD_MIN_GAP_MS)) return DOWNLOAD_IDLE_MS;
      const claim = await store.tryClaim(id, 'downloadProcess', LEASE_MS);
      if (!claim.acquired || claim.lease === undefined) return DOWNLOAD_IDLE_MS;
      token = claim.lease;
      let cursor = claim.cursor;
      let scope: Scope = 'rw';
      for (;;) {
        let count = 0;
        const answer = await api.getChanges(id, cursor, async (batch) => {
          count += batch.length;
          if (batch.length > 0) {
            log.line(
              TAG,
              `Received ${batch.length} changes for document ${id} (after seq ${cursor})`
            );
            try {
              const mine = new Set(
                (await store.queryPendingPatches(id, -1)).map((r) => r.request_id)
              );
              await store.processBackendChanges(id, cursor, batch);
              cursor = Math.max(cursor, ...batch.map((c) => c.seq));
              const own = batch.some((c) => mine.has(c.request_id));
              const remote = batch.some((c) => !mine.has(c.request_id));
              if (own) notify('committed', id);
              if (remote) notify('new-remote', id);
            } catch (error) {
              log.error(TAG, `Failed to process ${batch.length} changes:`, error);
              throw error;
            }
          }
          await store.renewLease(id, 'downloadProcess', token!, LEASE_MS);
        });
        scope = answer.scope;
        if (count < CHANGE_PAGE_LIMIT) break;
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
        let synced = false;
        try {
          synced = (await store.getState(id)).isSynced;
        } catch (readError) {
          log.error(TAG, 'Failed to read sync state:', readError);
        }
        if (!synced) {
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
}
