import { describe, expect, it } from 'vitest';
import { mainName, photoEntries } from '../../../src/lib/photos/photoList';
import { viewerGesture, zoomAt } from '../../../src/lib/photos/viewerGesture';

describe('photo list', () => {
  it('takes the non-deleted photos by time, medium first, finite ratios only', () => {
    const list = photoEntries([
      {
        id: 'b',
        properties: {
          type: 'photo',
          timestamp: '2024-01-02T00:00:00Z',
          mediumBlobName: 'm-b',
          blobName: 'f-b'
        }
      },
      {
        id: 'a',
        properties: { type: 'photo', blobName: 'photo/20240101-000000-x', width: 4, height: 3 }
      },
      { id: 'c', properties: { type: 'photo', deleted: true, timestamp: '2023-01-01T00:00:00Z' } },
      { id: 'd', properties: { type: 'firetruck' } },
      {
        id: 'e',
        properties: { type: 'photo', timestamp: '2024-01-03T00:00:00Z', width: Infinity, height: 3 }
      }
    ]);
    expect(list.map((p) => p.id)).toEqual(['a', 'b', 'e']);
    expect(list.map(mainName)).toEqual(['photo/20240101-000000-x', 'm-b', undefined]);
    expect(list[0]!.ratio).toBeCloseTo(4 / 3);
    expect(list[2]!.ratio).toBeUndefined();
  });
});

describe('viewer gestures', () => {
  it.each([
    [2, 2, 1, 'tap'],
    [-60, 0, 1, 'next'],
    [0, -60, 1, 'next'],
    [60, 10, 1, 'previous'],
    [-60, 30, 1, 'none'],
    [20, 0, 1, 'none'],
    [-80, 0, 2, 'none']
  ])('%i, %i at zoom %i → %s', (dx, dy, zoom, gesture) => {
    expect(viewerGesture(dx, dy, zoom)).toBe(gesture);
  });

  it('zooms between 1 and 8 and recentres at 1', () => {
    expect(zoomAt({ zoom: 4, x: 0, y: 0 }, 10, { x: 0, y: 0 }).zoom).toBe(8);
    expect(zoomAt({ zoom: 2, x: 30, y: 5 }, 0.1, { x: 0, y: 0 })).toEqual({ zoom: 1, x: 0, y: 0 });
  });
});
