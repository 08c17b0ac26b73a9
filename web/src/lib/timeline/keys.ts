// Timeline stepping keys: ArrowLeft and ArrowRight without modifiers, never from text input.

export function isEditableTarget(target: EventTarget | null): boolean {
  const el = target as (HTMLElement & { isContentEditable?: boolean }) | null;
  if (!el || typeof el !== 'object' || !('tagName' in el)) return false;
  const tag = String(el.tagName).toUpperCase();
  return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || el.isContentEditable === true;
}

/** −1, +1 or 0 (not a stepping key). */
export function stepOfKey(event: {
  key: string;
  altKey: boolean;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  target: EventTarget | null;
}): -1 | 0 | 1 {
  if (event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return 0;
  if (isEditableTarget(event.target)) return 0;
  if (event.key === 'ArrowLeft') return -1;
  if (event.key === 'ArrowRight') return 1;
  return 0;
}

/** The time a step moves to, or none when it cannot move. */
export function stepTime(
  times: readonly number[],
  index: number,
  selected: number,
  step: -1 | 1
): number | undefined {
  if (index < 0 || times.length === 0) return undefined;
  const at = times[index]!;
  if (step < 0) {
    if (selected > at) return at;
    return index > 0 ? times[index - 1] : undefined;
  }
  if (selected < at) return at;
  return index < times.length - 1 ? times[index + 1] : undefined;
}
