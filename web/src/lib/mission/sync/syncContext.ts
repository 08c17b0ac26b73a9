// What the sync loops of one page share.
import type { MissionApi } from './missionApi';
import type { DocumentRevocations, DocumentScopes } from './revocations';
import type { ClientErrorReporter, LocalStore } from './store';
import type { SyncLog } from './syncLog';

export type ChangeNoticeType = 'new-local' | 'committed' | 'new-remote' | 'synced';

export interface SyncContext {
  store: LocalStore;
  api: Pick<MissionApi, 'postChanges' | 'getChanges'>;
  revocations: DocumentRevocations;
  scopes: DocumentScopes;
  /** Waits; the loops' only way to pass time. */
  sleep: (ms: number) => Promise<void>;
  now: () => number;
  reportClientError: ClientErrorReporter;
  /** Posts {type, documentIds: [documentId]} on "quorbel-changes". */
  notify: (type: ChangeNoticeType, documentId: string) => void;
  log: SyncLog;
}

export const realSleep = (ms: number): Promise<void> => new Promise((r) => setTimeout(r, ms));

/**
 * A document's loop: runs cycle (after a tick wait, when given) until the document is
 * revoked, waiting what each cycle answers; "stop" goes straight to the revocation check.
 */
export async function runUntilRevoked(
  ctx: SyncContext,
  tag: string,
  documentId: string,
  tick: number,
  cycle: () => Promise<number | 'stop'>
): Promise<void> {
  ctx.log.line(tag, `Started for document ${documentId} (UUID: ${documentId})`);
  for (;;) {
    if (ctx.revocations.isRevoked(documentId)) {
      ctx.log.line(tag, `Stopping for document ${documentId} (access revoked)`);
      return;
    }
    if (tick > 0) await ctx.sleep(tick);
    const wait = await cycle();
    if (wait !== 'stop' && wait > 0) await ctx.sleep(wait);
  }
}
