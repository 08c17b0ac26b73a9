// A request that ends because the page is being left (a link or address that loads
// another document, a reload, the tab closing) did not fail: the browser aborted it, and
// nothing waits for its answer any more. Firefox rejects such a fetch with an AbortError,
// WebKit with a network TypeError; either is silence, not a console error.
import { NetworkError } from './errors';

interface LeavingEnvironment {
  addEventListener(type: string, listener: () => void): void;
  now(): number;
}

/** How long after `beforeunload` a page counts as leaving should `pagehide` not follow. */
const UNLOAD_GRACE_MS = 10_000;

export class PageLeaving {
  #hidden = false;
  #unloadingAt: number | undefined;
  readonly #env: () => LeavingEnvironment | undefined;
  #listening = false;

  constructor(env: () => LeavingEnvironment | undefined) {
    this.#env = env;
  }

  /** Starts watching the page; before this, nothing counts as leaving. */
  watch(): void {
    const env = this.#env();
    if (this.#listening || !env) return;
    this.#listening = true;
    env.addEventListener('beforeunload', () => (this.#unloadingAt = env.now()));
    env.addEventListener('pagehide', () => (this.#hidden = true));
    // Back from the page cache: the page is here again.
    env.addEventListener('pageshow', () => {
      this.#hidden = false;
      this.#unloadingAt = undefined;
    });
  }

  get leaving(): boolean {
    if (this.#hidden) return true;
    const at = this.#unloadingAt;
    const env = this.#env();
    return at !== undefined && env !== undefined && env.now() - at < UNLOAD_GRACE_MS;
  }

  /** Whether a request's failure is an abort: one the code asked for, or the page's leaving. */
  isAbort(failure: unknown): boolean {
    if (failure instanceof Error && failure.name === 'AbortError') return true;
    // Storage work that leaving the page cut off (PageLeft of the storage plumbing).
    if (failure instanceof Error && failure.name === 'PageLeft') return true;
    const network =
      failure instanceof TypeError ||
      failure instanceof NetworkError ||
      (failure instanceof Error && failure.cause instanceof TypeError);
    return network && this.leaving;
  }
}

export const pageLeaving = new PageLeaving(() =>
  typeof window === 'undefined'
    ? undefined
    : {
        addEventListener: (type, listener) => window.addEventListener(type, listener),
        now: () => Date.now()
      }
);
pageLeaving.watch();

/** Logs a request's failure as an error, unless it is an abort (see PageLeaving). */
export function logRequestFailure(text: string, failure: unknown): void {
  if (pageLeaving.isAbort(failure)) return;
  console.error(text, failure);
}
