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
