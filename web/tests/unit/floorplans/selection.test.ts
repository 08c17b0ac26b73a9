import { describe, expect, it } from 'vitest';
import {
  floorplanItems,
  initialSelection,
  keptSelection,
  selectionAfterDelete,
  showsChooser
} from '../../../src/lib/floorplans/selection';

const plan = (id: string, order: number, extra: Record<string, unknown> = {}) => ({
  id,
  properties: { name: `P ${id}`, order, ...extra }
});

describe('floor plan selection', () => {
  const items = floorplanItems(
    [
      plan('a', 1000),
      plan('b', 2000, { name: '  ' }),
      plan('c', 3000, { deletedAt: '2024-01-01T00:00:00Z' })
    ],
    'Drawing'
  );

  it('drops deleted plans and names empty ones "Drawing"', () => {
    expect(items.map((i) => [i.id, i.name])).toEqual([
      ['a', 'P a'],
      ['b', 'Drawing']
    ]);
  });

  it.each([
    ['b', 'b'],
    ['gone', 'a'],
    [undefined, 'a']
  ])('a new device with stored %s selects %s', (stored, expected) => {
    expect(initialSelection(stored, items)).toBe(expected);
  });

  it('selects the first when the selected one disappears, keeps "new"', () => {
    expect(keptSelection('zzz', items)).toBe('a');
    expect(keptSelection('new', items)).toBe('new');
    expect(keptSelection('b', items)).toBe('b');
  });

  it('deleting the selected and only plan shows the chooser', () => {
    const only = items.slice(0, 1);
    expect(selectionAfterDelete('a', 'a', only)).toBe('new');
    expect(showsChooser(true, 'new', [])).toBe(true);
    expect(selectionAfterDelete('a', 'a', items)).toBe('b');
    expect(showsChooser(false, 'new', [])).toBe(false);
    expect(showsChooser(true, 'a', items)).toBe(false);
  });
});
