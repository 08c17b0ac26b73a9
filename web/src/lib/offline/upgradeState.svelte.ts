// The page's side of the offline worker: the upgrade offer when a new version of the
// worker has installed and waits. No page registers the worker; this follows a
// registration that already exists for the web root.

/** The worker as the page sees it (a `ServiceWorker`). */
export interface WorkerLike {
  state: string;
  postMessage(message: unknown): void;
  addEventListener(type: 'statechange', listener: () => void): void;
}

/** A `ServiceWorkerRegistration`, as far as the upgrade offer reads it. */
export interface RegistrationLike {
  waiting: WorkerLike | null;
  installing: WorkerLike | null;
  addEventListener(type: 'updatefound', listener: () => void): void;
}

/** A `ServiceWorkerContainer`, as far as the upgrade offer reads it. */
export interface WorkerContainerLike {
  controller: unknown;
  getRegistration(): Promise<RegistrationLike | undefined>;
  addEventListener(type: 'controllerchange', listener: () => void): void;
  removeEventListener(type: 'controllerchange', listener: () => void): void;
}

export interface UpgradeEnvironment {
  /** The browser's worker container; absent where the browser has no workers. */
  container(): WorkerContainerLike | undefined;
  reload(): void;
}

export const browserUpgradeEnvironment: UpgradeEnvironment = {
  container: () =>
    typeof navigator !== 'undefined' && 'serviceWorker' in navigator
      ? (navigator.serviceWorker as unknown as WorkerContainerLike)
      : undefined,
  reload: () => location.reload()
};

/** Whether a new worker waits to take over, and the action that lets it. */
export class UpgradeState {
  available = $state(false);
  #waiting: WorkerLike | null = null;
  #reloaded = false;
  #stop: (() => void) | undefined;
  readonly #env: UpgradeEnvironment;

  constructor(env: UpgradeEnvironment = browserUpgradeEnvironment) {
    this.#env = env;
  }

  /** Follows the page's existing registration; answers the operation that stops it. */
  async start(): Promise<() => void> {
    this.#stop?.();
    const container = this.#env.container();
    if (!container) return () => {};
    let stopped = false;
    // The first worker takes control of the page it was registered from: that is no
    // upgrade, and reloading then could cost what the user is typing.
    let controlled = container.controller !== null && container.controller !== undefined;
    const onController = () => {
      if (stopped || this.#reloaded) return;
      if (!controlled) {
        controlled = true;
        return;
      }
      this.#reloaded = true;
      console.log('[SW] Controller changed, reloading page');
      this.#env.reload();
    };
    container.addEventListener('controllerchange', onController);
    const stop = () => {
      stopped = true;
      container.removeEventListener('controllerchange', onController);
    };
    this.#stop = stop;

    let registration: RegistrationLike | undefined;
    try {
      registration = await container.getRegistration();
    } catch (error) {
      console.warn('[SW] Registration lookup failed:', error);
    }
    if (!registration) {
      console.log('[SW] No registration found');
      return stop;
    }
    const found = registration;
    if (found.waiting) this.#offer(found.waiting);
    // A worker that finishes installing while another controls the page is an upgrade;
    // the first install (nothing controls the page yet) shows nothing.
    const watch = (worker: WorkerLike | null) => {
      worker?.addEventListener('statechange', () => {
        if (!stopped && worker.state === 'installed' && container.controller)
          this.#offer(found.waiting ?? worker);
      });
    };
    watch(found.installing);
    found.addEventListener('updatefound', () => watch(found.installing));
    return stop;
  }

  #offer(worker: WorkerLike): void {
    this.#waiting = worker;
    if (this.available) return;
    console.log('[SW] Update available, setting upgrade state');
    this.available = true;
  }

  /** Lets the waiting worker take over (the page reloads when it does), else reloads. */
  apply(): void {
    const waiting = this.#waiting;
    if (waiting && waiting.state === 'installed') {
      console.log('[UpgradeState] Triggering upgrade - sending SKIP_WAITING');
      waiting.postMessage('SKIP_WAITING');
      return;
    }
    console.log('[UpgradeState] No waiting service worker to upgrade');
    this.#env.reload();
  }
}

/** The page's one upgrade state, started by the application layout. */
export const upgradeState = new UpgradeState();
