// Sends a document's pending local commits to the backend, one page at a time
// (the upload lease), in localSeq order, until the document is revoked.
import { AccessRevokedError, HttpError, type ChangeRequest } from './missionApi';
import { LEASE_MS } from './leases';
import type { PendingPatchRow } from './store';
import { runUntilRevoked, type SyncContext } from './syncContext';
import { reportSyncError } from './syncLog';

export const UPLOAD_TICK_MS = 100;
export const UPLOAD_IDLE_MS = 1000;
export const UPLOAD_ERROR_CAP_MS = 4000;
const TAG = 'UploadWorker';

export const uploadErrorWait = (n: number): number => Math.min(100 * 2 ** n, UPLOAD_ERROR_CAP_MS);

/** One ChangeRequest per local commit, in localSeq order, with their highest localSeq. */
export function groupPending(
  rows: PendingPatchRow[]
): { change: ChangeRequest; localSeq: number }[] {
  const groups = new Map<number, PendingPatchRow[]>();
  for (const row of rows) {
    const list = groups.get(row.localSeq);
    if (list) list.push(row);
    else groups.set(row.localSeq, [row]);
  }
  return [...groups.entries()]
    .sort((a, b) => a[0] - b[0])
    .map(([localSeq, list]) => {
      list.sort((a, b) => a.patchIndex - b.patchIndex);
      return {
        localSeq,
        change: {
          request_id: list[0]!.request_id,
          patches: list.map(({ object_id, object_type, op, path, value }) => ({
            object_id,
            object_type,
            op,
            path,
            value
          }))
        }
      };
    });
}

export class UploadWorker {
  readonly #ctx: SyncContext;
  readonly documentId: string;
  #failures = 0;
  /** How many commits one send may carry; halved on 413, unlimited once everything fit. */
  #limit = Infinity;
  readonly #tooLargeReported = new Set<string>();

  constructor(ctx: SyncContext, documentId: string) {
    this.#ctx = ctx;
    this.documentId = documentId;
  }

  /** Runs until the document is revoked. */
  async run(): Promise<void> {
    return runUntilRevoked(this.#ctx, TAG, this.documentId, UPLOAD_TICK_MS, () => this.cycle());
  }

  /** One cycle after the tick; answers the wait before the next one. */
  async cycle(): Promise<number | 'stop'> {
    const { store, api, log, now } = this.#ctx;
    const id = this.documentId;
    try {
      const claim = await store.tryClaim(id, 'uploadProcess', LEASE_MS);
      if (!claim.acquired || claim.lease === undefined) return UPLOAD_IDLE_MS;
      const rows = await store.queryPendingPatches(id, claim.cursor);
      if (rows.length === 0) {
        await store.releaseLease(id, 'uploadProcess', claim.lease, now());
        return UPLOAD_IDLE_MS;
      }
      log.line(
        TAG,
        `Found ${rows.length} pending patches to upload (after localSeq ${claim.cursor})`
      );
      const all = groupPending(rows);
      const send = all.slice(0, this.#limit);
      try {
        await api.postChanges({ document_id: id, changes: send.map((g) => g.change) });
      } catch (error) {
        if (error instanceof AccessRevokedError) {
          await this.#revoke();
          return 'stop';
        }
        if (error instanceof HttpError && error.status === 413)
          this.#tooLarge(send.map((g) => g.change));
        throw error;
      }
      log.line(TAG, `Successfully uploaded ${send.length} changes`);
      const last = send[send.length - 1]!.localSeq;
      if (!(await store.releaseAndAdvance(id, 'uploadProcess', claim.lease, last, now())))
        log.line(
          TAG,
          `Lease was lost mid-upload for ${id}; cursor not advanced by this tab. Backend dedup made the POST safe.`
        );
      if (send.length === all.length) this.#limit = Infinity;
      this.#failures = 0;
      return 0;
    } catch (error) {
      this.#failures += 1;
      const wait = uploadErrorWait(this.#failures);
      reportSyncError(this.#ctx.reportClientError, 'upload', id, error, this.#failures);
      log.error(
        TAG,
        `Upload failed (${this.#failures} consecutive errors), retrying in ${wait}ms:`,
        error
      );
      return wait;
    }
  }

  /** A send refused as too large: halve it, or report a single change once. */
  #tooLarge(sent: ChangeRequest[]): void {
    if (sent.length > 1) {
      this.#limit = Math.max(1, Math.floor(sent.length / 2));
      return;
    }
    const change = sent[0]!;
    if (this.#tooLargeReported.has(change.request_id)) return;
    this.#tooLargeReported.add(change.request_id);
    try {
      this.#ctx.reportClientError('sync.upload.too_large', {
        documentId: this.documentId,
        requestId: change.request_id,
        patchCount: change.patches.length,
        bodyBytes: JSON.stringify(change).length
      });
    } catch {
      // reporting never fails the loop
    }
  }

  async #revoke(): Promise<void> {
    const { store, log, revocations } = this.#ctx;
    const id = this.documentId;
    log.line(TAG, `403 from /api/change for ${id}; dropping pending patches and stopping upload`);
    try {
      const dropped = await store.discardPendingAndReleaseUpload(id);
      log.line(TAG, `Dropped ${dropped} pending patches for ${id}`);
    } catch (error) {
      log.error(TAG, 'Failed to discard pending patches after 403:', error);
    }
    revocations.markRevoked(id);
  }
}
