import { describe, expect, it } from 'vitest';
import { ORDER_STEP, reorderEntry } from '#lib/workspace/reorder';

const list = (...orders: (number | undefined)[]) =>
  orders.map((order, i) => ({ id: String.fromCharCode(97 + i), order }));

describe('reorderEntry', () => {
  it.each([
    ['first to the end', list(1000, 2000, 3000), 0, 2, 63000],
    ['last to the top', list(1000, 2000, 3000), 2, 0, -59000],
    ['last between the first two', list(1000, 2000, 3000), 2, 1, 1500],
    ['first behind the second', list(1000, 2000, 3000), 0, 1, 2500]
  ])('%s', (_, items, from, to, order) => {
    expect(reorderEntry(items, from, to, 5)).toEqual({ order });
  });

  it('never reorders a single entry or a drop in place', () => {
    expect(reorderEntry(list(1000), 0, 0, 5)).toBeUndefined();
    expect(reorderEntry(list(1000), 0, 1, 5)).toBeUndefined();
    expect(reorderEntry(list(1000, 2000), 1, 1, 5)).toBeUndefined();
  });

  it.each([
    ['equal neighbours', list(1000, 1000, 3000), 2, 1],
    ['spent precision', list(1, 1 + Number.EPSILON, 3), 2, 1],
    ['a neighbour without a key', list(1000, undefined, 3000), 2, 1],
    ['an end neighbour without a key', list(undefined, 2000, 3000), 2, 0]
  ])('respaces the whole list on %s', (_, items, from, to) => {
    const result = reorderEntry(items, from, to, 5)!;
    const ids = items.map((i) => i.id);
    const moved = ids.splice(from, 1)[0]!;
    ids.splice(to, 0, moved);
    expect(result.respaced!.map((r) => r.id)).toEqual(ids);
    const orders = result.respaced!.map((r) => r.order);
    expect(orders).toEqual(ids.map((_, i) => (i + 1) * ORDER_STEP));
    expect(result.order).toBe(orders[to]);
  });
});
