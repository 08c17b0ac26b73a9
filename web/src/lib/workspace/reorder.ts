// The sort key of an entry dragged to a new place in a user-ordered list. One property
// write usually moves it; when no key fits between its new neighbours (equal keys, spent
// precision, a neighbour without a key) the whole list is respaced in the same write.

export interface OrderedItem {
  id: string;
  order?: number;
}

/** Gap between neighbours of a fresh key and of a respaced list. */
export const ORDER_STEP = 60000;

export interface Reorder {
  /** The moved entry's new key. */
  order: number;
  /** Every entry's new key, in list order, when the list had to be respaced. */
  respaced?: { id: string; order: number }[];
}

const usable = (order: number | undefined): order is number =>
  typeof order === 'number' && Number.isFinite(order);

/**
 * The new key of `items[from]` dropped at `to` (an index into the list without it);
 * nothing when the entry stays where it was.
 */
export function reorderEntry(
  items: readonly OrderedItem[],
  from: number,
  to: number,
  now: number
): Reorder | undefined {
  if (from < 0 || from >= items.length || items.length < 2) return undefined;
  const rest = items.filter((_, i) => i !== from);
  const at = Math.max(0, Math.min(to, rest.length));
  if (at === from) return undefined;
  const moved = items[from]!;
  const before = at > 0 ? rest[at - 1] : undefined;
  const after = at < rest.length ? rest[at] : undefined;

  let order: number | undefined;
  if (!before && !after) order = now;
  else if (!before) order = usable(after!.order) ? after!.order - ORDER_STEP : undefined;
  else if (!after) order = usable(before.order) ? before.order + ORDER_STEP : undefined;
  else if (usable(before.order) && usable(after.order)) {
    const mid = (before.order + after.order) / 2;
    // Strictly between is the only place that keeps the order the user chose.
    if (mid > before.order && mid < after.order) order = mid;
  }
  if (order !== undefined && Number.isFinite(order)) return { order };

  const sequence = [...rest.slice(0, at), moved, ...rest.slice(at)];
  const respaced = sequence.map((item, i) => ({ id: item.id, order: (i + 1) * ORDER_STEP }));
  return { order: respaced[at]!.order, respaced };
}
