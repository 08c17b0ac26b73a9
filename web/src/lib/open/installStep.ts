// The install-as-app step: when to decide between the browser's install offer, the
// Android "open the app" step and going on in the browser, and what each choice leads
// to. Timers and the browser's facilities come in through the environment.
import type { Browser, Platform } from '../platform/detect';

/** The decision waits this long after the shell page loaded for the browser's prompt. */
export const PROMPT_WAIT_MS = 2000;
export const MIN_DECISION_DELAY_MS = 100;
export const ANDROID_CHECK_EVERY_MS = 300;
export const ANDROID_CHECK_FOR_MS = 30000;
export const ANDROID_FALLBACK_MS = 30000;
export const DESKTOP_FALLBACK_MS = 10000;

export type InstallFrom = 'menu' | 'signup' | undefined;

export const readFrom = (value: string | null): InstallFrom =>
  value === 'menu' || value === 'signup' ? value : undefined;

/** Where the page goes once the step is over (or at once for a standalone start). */
export function installDestination(
  from: InstallFrom,
  e: string | null,
  hasCredential: boolean,
  standaloneStart: boolean
): string {
  if (from === 'signup') {
    if (hasCredential) return '/enrollment/email/verify';
    return e ? `/enrollment/email?e=${encodeURIComponent(e)}` : '/enrollment/email';
  }
  if (from === 'menu') return '/missions';
  return standaloneStart ? '/enrollment/sign-in' : '/enrollment/login';
}

/** Milliseconds until the decision: none with a prompt or after the wait, else at least 100. */
export function decisionDelay(loadedAt: number, now: number, hasPrompt: boolean): number {
  const elapsed = now - loadedAt;
  if (hasPrompt || elapsed > PROMPT_WAIT_MS) return 0;
  return Math.max(PROMPT_WAIT_MS - elapsed, MIN_DECISION_DELAY_MS);
}

/** The browser's deferred install prompt, as far as the step uses it. */
export interface DeferredPrompt {
  prompt(): Promise<unknown>;
  userChoice: Promise<{ outcome: string }>;
}

export type InstallView = 'waiting' | 'ios' | 'offer' | 'installing' | 'open-app' | 'done';

export interface InstallEnvironment {
  info(): { platform: Platform; browser: Browser; isStandalone: boolean };
  /** The shell page's capture: the prompt (or null) and when it loaded. */
  installState(): { prompt: DeferredPrompt | null; loadedAt: number };
  pwaQuery(): string | null;
  now(): number;
  setTimeout(f: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  /** Calls f once on the next "appinstalled" event; answers a way to stop listening. */
  onceAppInstalled(f: () => void): () => void;
  isPWAInstalled(): Promise<boolean>;
  /** Adds pwa=false to the address, replacing the history entry without scrolling. */
  markUseInBrowser(): Promise<void> | void;
  log(...args: unknown[]): void;
}

export class InstallStep {
  view: InstallView = 'waiting';
  unavailable = false;
  readonly #env: InstallEnvironment;
  readonly #onChange: (step: InstallStep) => void;
  readonly #onDismiss: () => void;
  readonly #timers = new Set<unknown>();
  readonly #listeners = new Set<() => void>();
  #ended = false;

  constructor(
    env: InstallEnvironment,
    onChange: (step: InstallStep) => void,
    onDismiss: () => void
  ) {
    this.#env = env;
    this.#onChange = onChange;
    this.#onDismiss = onDismiss;
  }

  get platform(): Platform {
    return this.#env.info().platform;
  }

  mount(): void {
    const info = this.#env.info();
    this.#env.log('[PWA] Platform info:', info);
    if (info.isStandalone || this.#env.pwaQuery() === 'false') return this.#dismiss();
    if (info.platform === 'ios' && info.browser === 'safari') {
      this.#env.log('[PWA] Showing iOS install instructions');
      return this.#show('ios');
    }
    const { prompt, loadedAt } = this.#env.installState();
    const delay = decisionDelay(loadedAt, this.#env.now(), prompt !== null);
    if (delay === 0) this.#decide();
    else this.#after(delay, () => this.#decide());
  }

  /** Leaving the page: pending timers and listeners go. */
  dispose(): void {
    this.#ended = true;
    for (const timer of this.#timers) this.#env.clearTimeout(timer);
    this.#timers.clear();
    for (const stop of this.#listeners) stop();
    this.#listeners.clear();
  }

  #decide(): void {
    if (this.#env.installState().prompt) return this.#show('offer');
    if (this.#env.info().platform === 'android') {
      this.#env.log('[PWA] Android without install prompt, assuming app is installable');
      return this.#show('open-app');
    }
    this.#env.log('[PWA] No install option available, dismissing');
    this.#dismiss();
  }

  /** "Install app": the browser's prompt; only an accepted choice changes the page. */
  async install(): Promise<void> {
    const prompt = this.#env.installState().prompt;
    if (!prompt) {
      this.unavailable = true;
      return this.#onChange(this);
    }
    await prompt.prompt();
    const choice = await prompt.userChoice;
    if (this.#ended || choice.outcome !== 'accepted') return;
    this.unavailable = false;
    this.#show('installing');
    if (this.#env.info().platform === 'android') {
      this.#listen(() => {
        this.#env.log('[PWA] Android installation event fired');
        this.#watchInstalled(this.#env.now());
      });
      this.#after(ANDROID_FALLBACK_MS, () => this.#show('open-app'));
    } else {
      this.#listen(() => {
        this.#env.log('[PWA] Desktop installation complete');
        this.useInBrowser();
      });
      this.#after(DESKTOP_FALLBACK_MS, () => this.useInBrowser());
    }
  }

  /** "Use Quorbel in browser", or the end of a desktop installation. */
  useInBrowser(): void {
    if (this.#ended) return;
    void Promise.resolve()
      .then(() => this.#env.markUseInBrowser())
      .catch((error: unknown) => this.#env.log('[PWA] Could not update the address:', error))
      .finally(() => this.#dismiss());
  }

  // Every 300 ms for at most 30000 ms from the event: is the installed app visible yet?
  #watchInstalled(since: number): void {
    const check = async () => {
      let visible = false;
      try {
        visible = await this.#env.isPWAInstalled();
      } catch {
        visible = false; // a failed check counts as not yet visible
      }
      if (this.#ended) return;
      if (visible) {
        this.#env.log('[PWA] Installation confirmed');
        return this.#show('open-app');
      }
      if (this.#env.now() - since + ANDROID_CHECK_EVERY_MS > ANDROID_CHECK_FOR_MS)
        return this.#show('open-app');
      this.#after(ANDROID_CHECK_EVERY_MS, () => void check());
    };
    void check();
  }

  #listen(f: () => void): void {
    const stop = this.#env.onceAppInstalled(() => {
      this.#listeners.delete(stop);
      if (!this.#ended) f();
    });
    this.#listeners.add(stop);
  }

  #after(ms: number, f: () => void): void {
    const timer = this.#env.setTimeout(() => {
      this.#timers.delete(timer);
      if (!this.#ended) f();
    }, ms);
    this.#timers.add(timer);
  }

  #show(view: InstallView): void {
    if (this.#ended || this.view === view) return;
    this.view = view;
    this.#onChange(this);
  }

  #dismiss(): void {
    if (this.#ended) return;
    this.view = 'done';
    this.dispose();
    this.#onDismiss();
  }
}

/** The Android link that opens the installed application. */
export const openAppIntent = (hostname: string): string =>
  `intent://${hostname}/#Intent;scheme=https;action=android.intent.action.VIEW;category=android.intent.category.BROWSABLE;end`;
