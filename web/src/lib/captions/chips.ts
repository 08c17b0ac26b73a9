// Which chips a caption-suggestion list shows, in which order.

const collator = () => new Intl.Collator(undefined, { numeric: true });

export function chipList(
  suggestions: readonly string[],
  options: { currentValue?: string; committedValue?: string; maxSuggestions?: number } = {}
): string[] {
  const { currentValue, committedValue, maxSuggestions } = options;
  let list = suggestions.filter((c) => c !== currentValue);
  if (
    committedValue !== undefined &&
    committedValue !== '' &&
    committedValue !== currentValue &&
    !list.includes(committedValue)
  )
    list = [committedValue, ...list];
  const compare = collator().compare;
  list.sort(compare);
  return maxSuggestions === undefined ? list : list.slice(0, maxSuggestions);
}

export const LONG_PRESS_MS = 500;

/**
 * The press on a chip: a press held for 500 ms enters deletion mode (not for managed
 * lists); a shorter one chooses the chip outside deletion mode.
 */
export class ChipPress {
  #timer: ReturnType<typeof setTimeout> | undefined;
  deleting = false;

  constructor(
    private readonly onDeletionMode: () => void,
    private readonly timers: {
      setTimeout: typeof setTimeout;
      clearTimeout: typeof clearTimeout;
    } = globalThis
  ) {}

  /** Pointer down; answers whether the chip should capture the pointer. */
  down(managed: boolean): boolean {
    if (this.deleting || managed) return false;
    this.#cancel();
    this.#timer = this.timers.setTimeout(() => {
      this.#timer = undefined;
      this.deleting = true;
      this.onDeletionMode();
    }, LONG_PRESS_MS);
    return true;
  }

  /** Pointer up; answers whether the press chooses the chip. */
  up(): boolean {
    this.#cancel();
    return !this.deleting;
  }

  cancel(): void {
    this.#cancel();
  }

  /** Another object's chips: deletion mode ends. */
  reset(): void {
    this.#cancel();
    this.deleting = false;
  }

  #cancel(): void {
    if (this.#timer !== undefined) this.timers.clearTimeout(this.#timer);
    this.#timer = undefined;
  }
}
