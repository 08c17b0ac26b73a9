// A canvas tool as an explicit state machine. Each state may hold timers and clean
// up in `exit`; deactivation, cancel, blur and a second finger all leave through
// `transition`, so nothing a state set up outlives it.
import { HandlerChain, type ChainHandler } from '../handlerChain';
import type { PointerHub } from '../pointerHub';

export interface Timers {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export const browserTimers: Timers = {
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (h) => globalThis.clearTimeout(h as ReturnType<typeof setTimeout>)
};

export interface ToolState {
  enter?(): void;
  exit?(): void;
}

export interface CanvasTool {
  readonly name: string;
  activate(): void;
  deactivate(): void;
}

export abstract class StateTool<S extends string> implements CanvasTool {
  abstract readonly name: string;
  #state: S | 'inactive' = 'inactive';
  #timers: unknown[] = [];
  #chain: HandlerChain | undefined;

  protected constructor(
    protected readonly hub: PointerHub,
    protected readonly timers: Timers,
    private readonly idle: S
  ) {}

  /** The chain's handlers, made once on first activation. */
  protected abstract handlers(): ChainHandler[];
  /** What each state does on entering and leaving. */
  protected abstract states(): Partial<Record<S, ToolState>>;
  /** Tool-wide setup and teardown (cursors, layer flags). */
  protected onActivate(): void {}
  protected onDeactivate(): void {}

  get state(): S | 'inactive' {
    return this.#state;
  }
  get active(): boolean {
    return this.#state !== 'inactive';
  }

  activate(): void {
    if (this.active) return;
    this.#chain ??= new HandlerChain(this.hub, this.handlers());
    this.#state = this.idle;
    this.onActivate();
    this.#chain.add();
    this.states()[this.idle]?.enter?.();
  }

  deactivate(): void {
    if (!this.active) return;
    this.transition(this.idle);
    this.#chain?.remove();
    this.onDeactivate();
    this.#state = 'inactive';
  }

  /** Leaves the current state (clearing its timers) and enters the next one. */
  protected transition(next: S): void {
    if (!this.active) return;
    const states = this.states();
    const from = this.#state as S;
    for (const t of this.#timers) this.timers.clearTimeout(t);
    this.#timers = [];
    if (from !== next) {
      this.#state = next;
      states[from]?.exit?.();
      states[next]?.enter?.();
    } else if (next === this.idle) {
      states[from]?.exit?.();
      states[next]?.enter?.();
    }
  }

  /** A timer that belongs to the current state. */
  protected timer(ms: number, fn: () => void): void {
    this.#timers.push(this.timers.setTimeout(fn, ms));
  }
}
