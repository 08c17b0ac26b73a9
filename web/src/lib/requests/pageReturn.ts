// Callbacks run each time the page returns from the background: a hidden tab shown
// again, or a page restored from the browser's page cache.

type Callback = () => void;

interface PageEnvironment {
  document?: { visibilityState: string; addEventListener(t: string, f: () => void): void };
  window?: { addEventListener(t: string, f: (e: { persisted?: boolean }) => void): void };
}

export class PageReturnRegistry {
  readonly #callbacks: Callback[] = [];
  readonly #cuts = new Set<Callback>();
  #listening = false;
  #cutsRegistered = false;
  readonly #env: () => PageEnvironment;

  constructor(env: () => PageEnvironment) {
    this.#env = env;
  }

  /** Adds a callback; the first call installs the page's listeners. */
  onPageReturn(callback: Callback): void {
    this.#callbacks.push(callback);
    if (this.#listening) return;
    const { document, window } = this.#env();
    if (!document) return;
    this.#listening = true;
    document.addEventListener('visibilitychange', () => {
      if (document.visibilityState === 'visible') this.#run();
    });
    window?.addEventListener('pageshow', (event) => {
      if (event.persisted === true) this.#run();
    });
  }

  /** Registers a live guard's cut; answers the function that removes it. */
  trackPageReturn(cut: Callback): () => void {
    if (!this.#cutsRegistered) {
      this.#cutsRegistered = true;
      this.onPageReturn(() => {
        for (const c of [...this.#cuts]) c();
      });
    }
    this.#cuts.add(cut);
    return () => {
      this.#cuts.delete(cut);
    };
  }

  #run(): void {
    for (const callback of [...this.#callbacks]) callback();
  }
}

const pageRegistry = new PageReturnRegistry(() => ({
  document: typeof document === 'undefined' ? undefined : document,
  window: typeof window === 'undefined' ? undefined : (window as PageEnvironment['window'])
}));

export const onPageReturn = (callback: Callback): void => pageRegistry.onPageReturn(callback);
export const trackPageReturn = (cut: Callback): (() => void) => pageRegistry.trackPageReturn(cut);
