// Whether the backend can be reached, judged from every signed request's outcome:
// a failure flips the state only after a grace in which any response cancels it.
import { writable, type Readable } from 'svelte/store';
import { auth_signer_clock_skew } from '../i18n/messages';
import { NetworkError, PageReturnCut, RequestDeadlineExceeded, RequestStalled } from './errors';
import { onPageReturn } from './pageReturn';

export const UNREACHABLE_DELAY_MS = 5000;

export type Reachability = 'unknown' | 'reachable' | 'failing' | 'unreachable';

export class ReachabilityState {
  readonly #store = writable<{ current: Reachability }>({ current: 'unknown' });
  #current: Reachability = 'unknown';
  #lastContact = 0;
  #pending: { due: number; timer: ReturnType<typeof setTimeout> } | undefined;

  readonly subscribe: Readable<{ current: Reachability }>['subscribe'] = this.#store.subscribe;

  get current(): Reachability {
    return this.#current;
  }
  get lastContact(): number {
    return this.#lastContact;
  }

  #set(value: Reachability): void {
    this.#current = value;
    this.#store.set({ current: value });
  }

  #dropPending(): void {
    if (this.#pending) clearTimeout(this.#pending.timer);
    this.#pending = undefined;
  }

  markReachable(): void {
    this.#lastContact = Date.now();
    this.#dropPending();
    this.#set('reachable');
  }

  markFailing(): void {
    this.#lastContact = Date.now();
    this.#dropPending();
    this.#set('failing');
  }

  markUnreachable(): void {
    this.#dropPending();
    this.#set('unreachable');
  }

  scheduleUnreachable(due: number): void {
    if (Date.now() >= due) {
      this.markUnreachable();
      return;
    }
    if (this.#pending && this.#pending.due <= due) return;
    this.#dropPending();
    this.#pending = { due, timer: setTimeout(() => this.markUnreachable(), due - Date.now()) };
  }

  noteRequestFailure(failure: unknown, signal: AbortSignal | undefined, startedAt: number): void {
    const reason: unknown = signal?.aborted ? signal.reason : failure;
    if (reason instanceof PageReturnCut) return;
    if (
      reason instanceof RequestDeadlineExceeded ||
      reason instanceof RequestStalled ||
      reason instanceof NetworkError
    )
      this.scheduleUnreachable(Math.max(startedAt, this.#lastContact) + UNREACHABLE_DELAY_MS);
  }

  reset(): void {
    this.#lastContact = 0;
    this.#dropPending();
    this.#set('unknown');
  }
}

/** The page's reachability; goes back to "unknown" whenever the page returns. */
export const ServerReachability = new ReachabilityState();
onPageReturn(() => ServerReachability.reset());

export const markReachable = () => ServerReachability.markReachable();
export const markFailing = () => ServerReachability.markFailing();
export const markUnreachable = () => ServerReachability.markUnreachable();
export const scheduleUnreachable = (due: number) => ServerReachability.scheduleUnreachable(due);
export const noteRequestFailure = (
  failure: unknown,
  signal: AbortSignal | undefined,
  start: number
) => ServerReachability.noteRequestFailure(failure, signal, start);
export const resetReachability = () => ServerReachability.reset();

/** The backend refused the signature's timestamp: the device's clock is wrong. */
export class ClockSkewError extends Error {
  override readonly name = 'ClockSkewError';
  constructor() {
    super(auth_signer_clock_skew());
  }
}
