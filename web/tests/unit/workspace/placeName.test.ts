import { describe, expect, it } from 'vitest';
import { pickPlaceName, placeTypeOrder } from '#lib/workspace/placeName';

const result = (formatted_address: string, ...types: string[]) => ({ formatted_address, types });
const RESULTS = [
  result('Norway', 'country', 'political'),
  result('Oslo, Norway', 'postal_town'),
  result('Grünerløkka, Oslo', 'neighborhood', 'political'),
  result('Storgata 5, 0184 Oslo, Norway', 'street_address')
];

describe('placeTypeOrder', () => {
  it('starts at the zoom tier, then coarser, then finer from the nearest up', () => {
    const order = placeTypeOrder(14);
    expect(order.slice(0, 4)).toEqual([
      'neighborhood',
      'sublocality_level_1',
      'sublocality',
      'route'
    ]);
    expect(order.indexOf('postal_town')).toBeLessThan(order.indexOf('country'));
    expect(order.indexOf('country')).toBeLessThan(order.indexOf('street_address'));
  });
  it('names each type once', () => {
    const order = placeTypeOrder(5);
    expect(new Set(order).size).toBe(order.length);
    expect(order[0]).toBe('administrative_area_level_2');
  });
});

describe('pickPlaceName', () => {
  it.each([
    [17, 'Storgata 5'],
    [16, 'Storgata 5'],
    [14, 'Grünerløkka'],
    [11, 'Oslo'],
    [3, 'Norway']
  ])('at zoom %d names %s', (zoom, name) => {
    expect(pickPlaceName(RESULTS, zoom)).toBe(name);
  });
  it('falls back to the first result, and to nothing for empty text or no results', () => {
    expect(pickPlaceName([result('Somewhere, Far', 'plus_code')], 16)).toBe('Somewhere');
    expect(pickPlaceName([result(' , x', 'route')], 16)).toBeUndefined();
    expect(pickPlaceName([], 16)).toBeUndefined();
  });
});
