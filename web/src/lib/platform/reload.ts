// Reloading the page when its stored state went away under it (a database closed or
// deleted by the browser or another tab), unless the page is already leaving by a full
// page load: the new page starts afresh anyway, and a reload would cancel that
// navigation. The logout page's Clear-Site-Data closes the leaving page's database
// connections before that page unloads.

/** A leaving page that is still here this long after it started to leave reloads. */
export const LEAVING_GRACE_MS = 5000;

export interface ReloadTarget {
  addEventListener(type: 'beforeunload' | 'pageshow', listener: () => void): void;
  reload(): void;
  setTimeout(f: () => void, ms: number): unknown;
}

export class PageReloader {
  readonly #target: ReloadTarget;
  #leaving = false;
  #deferred = false;

  constructor(target: ReloadTarget) {
    this.#target = target;
    target.addEventListener('beforeunload', () => (this.#leaving = true));
    // Shown again (from the back/forward cache, or a leaving that was called off): here.
    target.addEventListener('pageshow', () => (this.#leaving = false));
  }

  /** Reloads now, or, while the page leaves, only should it still be here after the grace. */
  reload(): void {
    if (!this.#leaving) return this.#target.reload();
    if (this.#deferred) return;
    this.#deferred = true;
    this.#target.setTimeout(() => this.#target.reload(), LEAVING_GRACE_MS);
  }
}

/** The page's reloader; it listens from the import on (the databases' modules import it). */
const pageReloader: PageReloader | undefined =
  typeof window === 'undefined'
    ? undefined
    : new PageReloader({
        addEventListener: (type, listener) => window.addEventListener(type, listener),
        reload: () => location.reload(),
        setTimeout: (f, ms) => setTimeout(f, ms)
      });

export function reloadPage(): void {
  pageReloader?.reload();
}
