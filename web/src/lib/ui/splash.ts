// The start-up splash (the shell page's "initial-loader"): it goes once the page is
// marked ready and no hold is open, and a ring that has appeared stays 600 ms.
import { SPINNER_MIN_VISIBLE_MS, SPINNER_SHOW_DELAY_MS } from './spinnerPolicy';

export interface SplashEnvironment {
  element(): { remove(): void } | null;
  /** When the shell page showed the splash, on the monotonic clock, if recorded. */
  shownAt(): number | undefined;
  now(): number;
  setTimeout(f: () => void, ms: number): void;
}

export class Splash {
  #holds = 0;
  #ready = false;
  #timerPending = false;
  readonly #env: SplashEnvironment;

  constructor(env: SplashEnvironment) {
    this.#env = env;
  }

  get holds(): number {
    return this.#holds;
  }

  ready(): void {
    this.#ready = true;
    this.#tryRemove();
  }

  hold(): () => void {
    this.#holds++;
    let released = false;
    return () => {
      if (released) return;
      released = true;
      this.#holds--;
      this.#env.setTimeout(() => this.#tryRemove(), 0);
    };
  }

  #tryRemove(): void {
    if (!this.#ready || this.#holds > 0) return;
    const element = this.#env.element();
    if (!element) return;
    const shown = this.#env.shownAt();
    if (shown === undefined) {
      element.remove();
      return;
    }
    const now = this.#env.now();
    const appears = shown + SPINNER_SHOW_DELAY_MS;
    const mayGo = appears + SPINNER_MIN_VISIBLE_MS;
    if (now < appears || now >= mayGo) {
      element.remove();
      return;
    }
    if (this.#timerPending) return;
    this.#timerPending = true;
    this.#env.setTimeout(() => {
      this.#timerPending = false;
      this.#tryRemove();
    }, mayGo - now);
  }
}

const pageSplash = new Splash({
  element: () =>
    typeof document === 'undefined' ? null : document.getElementById('initial-loader'),
  shownAt: () => {
    const at = typeof window === 'undefined' ? undefined : window.__QUORBEL_SPLASH_SHOWN_AT__;
    return typeof at === 'number' ? at : undefined;
  },
  now: () => performance.now(),
  setTimeout: (f, ms) => void setTimeout(f, ms)
});

/** Marks the page ready and removes the splash unless a hold is open. */
export const splashReady = (): void => pageSplash.ready();
/** Keeps the splash up until the returned release is called. */
export const holdSplash = (): (() => void) => pageSplash.hold();
