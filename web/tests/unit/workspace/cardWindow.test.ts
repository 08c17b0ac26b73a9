import { describe, expect, it } from 'vitest';
import { BLOCK_CARDS, blocksOf, columnsFor, estimatedHeight } from '#lib/workspace/list/cardWindow';

describe('the mission list window', () => {
  it('cuts the cards into blocks of whole rows, the last one shorter', () => {
    const cards = Array.from({ length: 25 }, (_, i) => i);
    expect(blocksOf(cards).map((b) => b.length)).toEqual([12, 12, 1]);
    expect(blocksOf([])).toEqual([]);
    for (const columns of [1, 2, 3, 4, 6]) expect(BLOCK_CARDS % columns).toBe(0);
  });

  it.each([
    [358, 1],
    [771, 1],
    [772, 2],
    [868, 2],
    [1164, 3]
  ])('a grid %i px wide has %i columns of at least 380 px', (width, columns) => {
    expect(columnsFor(width)).toBe(columns);
  });

  it.each([
    [12, 2, 140, 6 * 140 + 5 * 12],
    [5, 2, 140, 3 * 140 + 2 * 12],
    [1, 1, 190, 190],
    [0, 2, 140, 0]
  ])('%i cards in %i columns of %i px rows stand %i px tall', (cards, columns, row, height) => {
    expect(estimatedHeight(cards, columns, row)).toBe(height);
  });
});
