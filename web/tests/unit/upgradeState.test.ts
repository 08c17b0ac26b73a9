import { describe, expect, it, vi } from 'vitest';
import {
  UpgradeState,
  type RegistrationLike,
  type WorkerContainerLike,
  type WorkerLike
} from '../../src/lib/offline/upgradeState.svelte';

class FakeWorker implements WorkerLike {
  state = 'installing';
  messages: unknown[] = [];
  #listeners: (() => void)[] = [];
  postMessage(message: unknown): void {
    this.messages.push(message);
  }
  addEventListener(_type: 'statechange', listener: () => void): void {
    this.#listeners.push(listener);
  }
  become(state: string): void {
    this.state = state;
    this.#listeners.forEach((l) => l());
  }
}

class FakeRegistration implements RegistrationLike {
  waiting: WorkerLike | null = null;
  installing: WorkerLike | null = null;
  #found: (() => void)[] = [];
  addEventListener(_type: 'updatefound', listener: () => void): void {
    this.#found.push(listener);
  }
  /** A new version starts installing, then reaches the waiting state. */
  install(): FakeWorker {
    const worker = new FakeWorker();
    this.installing = worker;
    this.#found.forEach((l) => l());
    this.installing = null;
    this.waiting = worker;
    worker.become('installed');
    return worker;
  }
}

class FakeContainer implements WorkerContainerLike {
  #listeners = new Set<() => void>();
  constructor(
    public controller: unknown,
    public registration: FakeRegistration | undefined
  ) {}
  getRegistration = async () => this.registration;
  addEventListener(_type: 'controllerchange', listener: () => void): void {
    this.#listeners.add(listener);
  }
  removeEventListener(_type: 'controllerchange', listener: () => void): void {
    this.#listeners.delete(listener);
  }
  changeController(): void {
    this.controller = {};
    this.#listeners.forEach((l) => l());
  }
}

function setUp(controlled: boolean, registration: FakeRegistration | undefined) {
  const container = new FakeContainer(controlled ? {} : null, registration);
  const reload = vi.fn();
  const state = new UpgradeState({ container: () => container, reload });
  return { container, reload, state };
}

describe('the upgrade offer', () => {
  it('a version waiting at start is offered; applying it sends "SKIP_WAITING" and the takeover reloads once', async () => {
    const registration = new FakeRegistration();
    const waiting = new FakeWorker();
    waiting.state = 'installed';
    registration.waiting = waiting;
    const { container, reload, state } = setUp(true, registration);
    await state.start();
    expect(state.available).toBe(true);
    state.apply();
    expect(waiting.messages).toEqual(['SKIP_WAITING']);
    expect(reload).not.toHaveBeenCalled();
    container.changeController();
    container.changeController();
    expect(reload).toHaveBeenCalledTimes(1);
  });

  it('a version that comes to wait while a worker controls the page is offered', async () => {
    const registration = new FakeRegistration();
    const { state } = setUp(true, registration);
    await state.start();
    expect(state.available).toBe(false);
    registration.install();
    expect(state.available).toBe(true);
  });

  it('the first install offers nothing, and its takeover does not reload; the next one does', async () => {
    const registration = new FakeRegistration();
    const { container, reload, state } = setUp(false, registration);
    await state.start();
    registration.install();
    expect(state.available).toBe(false);
    container.changeController();
    expect(reload).not.toHaveBeenCalled();
    container.changeController();
    expect(reload).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['no registration', false, undefined],
    ['nothing waiting', true, new FakeRegistration()]
  ])('with %s, applying reloads the page', async (_what, controlled, registration) => {
    const { reload, state } = setUp(controlled, registration);
    await state.start();
    state.apply();
    expect(state.available).toBe(false);
    expect(reload).toHaveBeenCalledTimes(1);
  });

  it('a browser without workers has no offer; applying reloads', async () => {
    const reload = vi.fn();
    const state = new UpgradeState({ container: () => undefined, reload });
    await state.start();
    state.apply();
    expect(reload).toHaveBeenCalledTimes(1);
  });

  it('a stopped state no longer reloads', async () => {
    const { container, reload, state } = setUp(true, new FakeRegistration());
    const stop = await state.start();
    stop();
    container.changeController();
    expect(reload).not.toHaveBeenCalled();
  });
});
