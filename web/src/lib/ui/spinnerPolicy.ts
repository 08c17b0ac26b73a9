// When waiting indicators show: only when a wait lasts, and never as a flicker.

export const SPINNER_SHOW_DELAY_MS = 2000;
/** A ring that has shown stays at least this long. */
export const SPINNER_MIN_VISIBLE_MS = 600;
export const SPINNER_FADE_MS = 300;

export interface SpinnerClock {
  now(): number;
  setTimeout(f: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export const realClock: SpinnerClock = {
  now: () => Date.now(),
  setTimeout: (f, ms) => setTimeout(f, ms),
  clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>)
};

/**
 * The delayed spinner's visibility. `visible` follows `loading` with the show delay,
 * the minimum time on screen and the immediate return after a recent show.
 */
export class DelayedVisibility {
  #visible = false;
  #shownAt: number | undefined;
  #timer: unknown;
  readonly #clock: SpinnerClock;
  readonly #onChange: (visible: boolean) => void;

  constructor(onChange: (visible: boolean) => void, clock: SpinnerClock = realClock) {
    this.#onChange = onChange;
    this.#clock = clock;
  }

  get visible(): boolean {
    return this.#visible;
  }

  #cancel(): void {
    if (this.#timer !== undefined) this.#clock.clearTimeout(this.#timer);
    this.#timer = undefined;
  }

  #show(): void {
    this.#cancel();
    if (!this.#visible) {
      this.#visible = true;
      this.#shownAt = this.#clock.now();
      this.#onChange(true);
    }
  }

  #hide(): void {
    this.#cancel();
    if (this.#visible) {
      this.#visible = false;
      this.#onChange(false);
    }
  }

  /** `immediate` hides at once (a navigation is in progress). */
  setLoading(loading: boolean, immediate = false): void {
    const now = this.#clock.now();
    if (loading) {
      if (this.#visible) {
        this.#cancel();
        return;
      }
      if (this.#shownAt !== undefined && now - this.#shownAt < SPINNER_MIN_VISIBLE_MS) {
        this.#show();
        return;
      }
      if (this.#timer === undefined)
        this.#timer = this.#clock.setTimeout(() => {
          this.#timer = undefined;
          this.#show();
        }, SPINNER_SHOW_DELAY_MS);
      return;
    }
    if (!this.#visible || immediate) {
      this.#hide();
      return;
    }
    const shownFor = now - (this.#shownAt ?? now);
    if (shownFor >= SPINNER_MIN_VISIBLE_MS) {
      this.#hide();
      return;
    }
    this.#cancel();
    this.#timer = this.#clock.setTimeout(() => {
      this.#timer = undefined;
      this.#hide();
    }, SPINNER_MIN_VISIBLE_MS - shownFor);
  }

  dispose(): void {
    this.#cancel();
  }
}
