// The failure vocabulary of backend requests and guarded local operations.
// Callers test these by type (instanceof) or by `name`.

export const REQUEST_DEADLINE_MS = 8000;
export const STALL_TIMEOUT_MS = 30000;
export const OPERATION_TIMEOUT_MS = 30000;

/** What a guard was waiting for when it fired. */
export type Awaiting = 'response' | 'body' | 'consumer';

/** ", timer fired {late} ms late" when a late timer caused the cut, else nothing. */
export function latenessSuffix(lateness?: number): string {
  return lateness === undefined ? '' : `, timer fired ${lateness} ms late`;
}

export class RequestDeadlineExceeded extends Error {
  override readonly name = 'RequestDeadlineExceeded';
  constructor(label: string) {
    super(`${label}: no response headers within ${REQUEST_DEADLINE_MS} ms`);
  }
}

export class RequestStalled extends Error {
  override readonly name = 'RequestStalled';
  constructor(label: string, awaiting: Awaiting) {
    super(`${label} stalled awaiting ${awaiting}: nothing received for ${STALL_TIMEOUT_MS} ms`);
  }
}

export class PageReturnCut extends Error {
  override readonly name = 'PageReturnCut';
  constructor(label: string, startedAt: number, awaiting: Awaiting, lateness?: number) {
    const elapsed = Math.round(Date.now() - startedAt);
    super(
      `${label} cut awaiting ${awaiting} after ${elapsed} ms: page returned from background` +
        latenessSuffix(lateness)
    );
  }
}

export class OperationStalled extends Error {
  override readonly name = 'OperationStalled';
  constructor(label: string, detail: string) {
    super(`${label} stalled: ${detail}`);
  }
}

export class OperationCut extends Error {
  override readonly name = 'OperationCut';
  constructor(label: string, lateness?: number) {
    super(`${label} cut: page returned from background` + latenessSuffix(lateness));
  }
}

export class NetworkError extends Error {
  override readonly name = 'NetworkError';
  override readonly cause: unknown;
  constructor(label: string, cause: unknown) {
    super(`${label}: ${cause instanceof Error ? cause.message : String(cause)}`);
    this.cause = cause;
  }
}

export class ServerError extends Error {
  override readonly name = 'ServerError';
  readonly status: number;
  constructor(label: string, status: number) {
    super(`${label}: server error ${status}`);
    this.status = status;
  }
}

/** "stalled" or "cut" for the guard errors, nothing for every other value. */
export function stallKind(error: unknown): 'stalled' | 'cut' | undefined {
  if (
    error instanceof RequestDeadlineExceeded ||
    error instanceof RequestStalled ||
    error instanceof OperationStalled
  )
    return 'stalled';
  if (error instanceof PageReturnCut || error instanceof OperationCut) return 'cut';
  return undefined;
}
