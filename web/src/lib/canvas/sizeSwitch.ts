// The switch between bubble and real size: when the natural state of a threshold
// flips between two renders, the new state is held for 200 ms (so a zoom that hovers
// at the threshold does not flicker) and one more render follows after 220 ms.
import type { Timers } from './tools/tool';

export const SWITCH_LOCK_MS = 200;
export const SWITCH_FOLLOW_UP_MS = 220;

export type SwitchDirection = 'zooming-in' | 'zooming-out';

export interface SwitchState {
  bubble: boolean;
  /** Set while the lock holds a fresh switch. */
  transition?: SwitchDirection;
}

export class SizeSwitch {
  readonly #shown = new Map<number, { bubble: boolean; until: number; dir?: SwitchDirection }>();
  #followUp: unknown;

  constructor(
    private readonly timers: Timers,
    private readonly now: () => number,
    private readonly rerender: () => void
  ) {}

  /** What a symbol of this threshold shows now, given its natural state. */
  state(threshold: number, natural: boolean): SwitchState {
    const t = this.now();
    const s = this.#shown.get(threshold);
    if (!s) {
      this.#shown.set(threshold, { bubble: natural, until: 0 });
      return { bubble: natural };
    }
    if (t < s.until) return { bubble: s.bubble, transition: s.dir };
    if (s.bubble === natural) {
      s.dir = undefined;
      return { bubble: natural };
    }
    s.bubble = natural;
    s.until = t + SWITCH_LOCK_MS;
    s.dir = natural ? 'zooming-out' : 'zooming-in';
    if (this.#followUp !== undefined) this.timers.clearTimeout(this.#followUp);
    this.#followUp = this.timers.setTimeout(() => {
      this.#followUp = undefined;
      this.rerender();
    }, SWITCH_FOLLOW_UP_MS);
    return { bubble: natural, transition: s.dir };
  }

  destroy(): void {
    if (this.#followUp !== undefined) this.timers.clearTimeout(this.#followUp);
    this.#followUp = undefined;
  }
}
