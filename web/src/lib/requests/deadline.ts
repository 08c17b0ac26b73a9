// Deadlines for backend requests and local operations, stall guards for streamed
// answers, and timers that notice that they fired late (the device slept).
import {
  type Awaiting,
  OPERATION_TIMEOUT_MS,
  OperationCut,
  OperationStalled,
  PageReturnCut,
  REQUEST_DEADLINE_MS,
  RequestDeadlineExceeded,
  RequestStalled,
  STALL_TIMEOUT_MS
} from './errors';
import { trackPageReturn } from './pageReturn';

/** A timer that fires more than this many milliseconds after its due time is late. */
export const LATE_TIMER_MS = 2000;

/** Calls onTime, or onLate with the lateness when the timer fired more than 2000 ms late. */
export function setLateAwareTimeout(
  delay: number,
  onTime: () => void,
  onLate: (lateness: number) => void
): ReturnType<typeof setTimeout> {
  const due = Date.now() + delay;
  return setTimeout(() => {
    const late = Date.now() - due;
    if (late > LATE_TIMER_MS) onLate(late);
    else onTime();
  }, delay);
}

/** One request's deadline for its response headers. */
export class RequestDeadline {
  readonly request: string;
  readonly controller = new AbortController();
  /** Aborts at the deadline, or when the caller's signal does. */
  readonly signal: AbortSignal;
  readonly timer: ReturnType<typeof setTimeout>;
  readonly untrack: () => void;
  readonly startedAt = Date.now();

  constructor(label: string, outer?: AbortSignal) {
    this.request = label;
    this.signal = this.controller.signal;
    if (outer?.aborted) {
      this.controller.abort(outer.reason);
    } else if (outer && typeof AbortSignal.any === 'function') {
      // A signal following both: the caller's signal, which may outlive many requests (a
      // sync's whole run), gains no listener per request; the follower goes with the request.
      this.signal = AbortSignal.any([this.controller.signal, outer]);
    } else if (outer) {
      outer.addEventListener('abort', () => this.controller.abort(outer.reason), { once: true });
    }
    this.timer = setLateAwareTimeout(
      REQUEST_DEADLINE_MS,
      () => this.controller.abort(new RequestDeadlineExceeded(label)),
      (late) => this.cut(late)
    );
    this.untrack = trackPageReturn(() => this.cut());
  }

  cut(lateness?: number): void {
    this.controller.abort(new PageReturnCut(this.request, this.startedAt, 'response', lateness));
  }

  release(): void {
    clearTimeout(this.timer);
    this.untrack();
  }
}

/** Settles as the promise does, or rejects with the signal's reason once it aborts. */
export function abortable<T>(promise: Promise<T>, signal?: AbortSignal): Promise<T> {
  if (!signal) return promise;
  if (signal.aborted) return Promise.reject(signal.reason);
  return new Promise<T>((resolve, reject) => {
    const onAbort = () => reject(signal.reason);
    signal.addEventListener('abort', onAbort, { once: true });
    promise.then(
      (value) => {
        signal.removeEventListener('abort', onAbort);
        resolve(value);
      },
      (error: unknown) => {
        signal.removeEventListener('abort', onAbort);
        reject(error);
      }
    );
  });
}

/** The guard of one streamed answer: each awaited step may be silent for 30000 ms. */
export class StallGuard {
  readonly request: string;
  readonly controller = new AbortController();
  readonly signal = this.controller.signal;
  stallTimer: ReturnType<typeof setTimeout> | undefined;
  readonly untrack: () => void;
  readonly startedAt = Date.now();
  awaiting: Awaiting = 'consumer';

  constructor(label: string) {
    this.request = label;
    this.untrack = trackPageReturn(() => this.cut());
  }

  async watch<T>(step: Promise<T>, what: 'response' | 'body'): Promise<T> {
    this.awaiting = what;
    clearTimeout(this.stallTimer);
    this.stallTimer = setLateAwareTimeout(
      STALL_TIMEOUT_MS,
      () => this.abort(new RequestStalled(this.request, what)),
      (late) => this.cut(late)
    );
    try {
      return await abortable(step, this.signal);
    } finally {
      clearTimeout(this.stallTimer);
      this.stallTimer = undefined;
      this.awaiting = 'consumer';
    }
  }

  abort(error: Error): void {
    this.controller.abort(error);
    this.release();
  }

  cut(lateness?: number): void {
    this.abort(new PageReturnCut(this.request, this.startedAt, this.awaiting, lateness));
  }

  release(): void {
    clearTimeout(this.stallTimer);
    this.untrack();
  }
}

/** Runs work; a synchronous throw becomes a rejection. */
function start<T>(work: () => Promise<T>): Promise<T> {
  try {
    return work();
  } catch (error) {
    return Promise.reject(error);
  }
}

/** Passes the pending outcome on once it settles, after clearing the guard's timer. */
function settleWith<T>(
  pending: Promise<T>,
  clear: () => void,
  resolve: (value: T) => void,
  reject: (error: unknown) => void
): void {
  pending.then(
    (value) => {
      clear();
      resolve(value);
    },
    (error: unknown) => {
      clear();
      reject(error);
    }
  );
}

/** The promise's outcome, or OperationStalled / OperationCut once ms have passed. */
export function withDeadline<T>(promise: Promise<T>, ms: number, label: string): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setLateAwareTimeout(
      ms,
      () => reject(new OperationStalled(label, `not settled within ${ms} ms`)),
      (late) => reject(new OperationCut(label, late))
    );
    settleWith(promise, () => clearTimeout(timer), resolve, reject);
  });
}

/** Like withDeadline, but each progress() call re-arms the timer. */
export function withProgressDeadline<T>(
  work: (progress: () => void) => Promise<T>,
  ms: number,
  label: string
): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    let failed = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const arm = () => {
      clearTimeout(timer);
      timer = setLateAwareTimeout(
        ms,
        () => {
          failed = true;
          reject(new OperationStalled(label, `no progress for ${ms} ms`));
        },
        (late) => {
          failed = true;
          reject(new OperationCut(label, late));
        }
      );
    };
    arm();
    const progress = () => {
      if (!failed) arm();
    };
    settleWith(
      start(() => work(progress)),
      () => clearTimeout(timer),
      resolve,
      reject
    );
  });
}

/** A local operation that must settle within 30000 ms. */
export function guardOperation<T>(work: () => Promise<T>, label: string): Promise<T> {
  return withDeadline(start(work), OPERATION_TIMEOUT_MS, label);
}

/** A local operation that must make progress at least every 30000 ms. */
export function guardProgress<T>(
  work: (progress: () => void) => Promise<T>,
  label: string
): Promise<T> {
  return withProgressDeadline(work, OPERATION_TIMEOUT_MS, label);
}
