// The sync loops' diagnostic lines: silent unless a developer enables their tags.
import { stallKind } from '../../requests/errors';
import type { ClientErrorReporter } from './store';

export class SyncLog {
  readonly enabled = new Set<string>();

  constructor(tags: Iterable<string> = []) {
    for (const tag of tags) this.enabled.add(tag);
  }

  line(tag: string, ...values: unknown[]): void {
    if (this.enabled.has(tag)) console.log(`[${tag}]`, ...values);
  }

  error(tag: string, ...values: unknown[]): void {
    if (this.enabled.has(tag)) console.error(`[${tag}]`, ...values);
  }
}

/**
 * Reports stalls and cuts of a sync loop to the backend; other failures are not reported.
 * A cut (the page came back, or woke late) is made again at the next cycle: a notice.
 */
export function reportSyncError(
  report: ClientErrorReporter,
  kind: 'upload' | 'download',
  documentId: string,
  error: unknown,
  consecutiveErrors: number
): void {
  const k = stallKind(error);
  if (!k) return;
  try {
    report(
      `sync.${kind}.${k}`,
      { documentId, error: String(error), consecutiveErrors },
      k === 'cut' ? 'notice' : 'error'
    );
  } catch {
    // reporting never fails the loop
  }
}
