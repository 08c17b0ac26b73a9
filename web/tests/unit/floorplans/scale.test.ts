import { describe, expect, it } from 'vitest';
import {
  clampOffset,
  drawingBox,
  hasScale,
  parseDistance,
  unitsPerCm,
  zoomAround,
  zoomLimits
} from '../../../src/lib/floorplans/scale';

const ref400 = { p1: { x: 0, y: 0 }, p2: { x: 400, y: 0 }, distanceMeters: 10 };
const container = { width: 800, height: 600 };

describe('floor plan scale', () => {
  it('400 units for 10 m: 0.4 units per cm, at most 12.5 and at least ≤ 0.125 px per unit', () => {
    expect(unitsPerCm(ref400)).toBeCloseTo(0.4, 12);
    const limits = zoomLimits({ minX: 0, minY: 0, maxX: 400, maxY: 10 }, container, ref400);
    expect(limits.locked).toBe(false);
    if (limits.locked) return;
    expect(limits.max).toBeCloseTo(12.5, 12);
    expect(limits.min).toBeLessThanOrEqual(0.125);
  });

  it.each([
    [undefined],
    [{ p1: { x: 0, y: 0 }, p2: { x: 0, y: 0 }, distanceMeters: 10 }],
    [{ p1: { x: 0, y: 0 }, p2: { x: 400, y: 0 }, distanceMeters: 0 }],
    [{ p1: { x: NaN, y: 0 }, p2: { x: 400, y: 0 }, distanceMeters: 10 }],
    [{ p1: { x: 0, y: 0 }, p2: { x: Infinity, y: 0 }, distanceMeters: 10 }],
    [{ p1: { x: 0, y: 0 }, p2: { x: 1, y: 0 }, distanceMeters: '10' }]
  ])('without a usable reference %j the scale is 0.1', (reference) => {
    expect(hasScale(reference)).toBe(false);
    expect(unitsPerCm(reference)).toBe(0.1);
  });

  it("boxes the drawings' finite nodes; none without any", () => {
    const drawing = (nodes: Record<string, { x?: number; y?: number }>) => ({
      properties: { nodes }
    });
    expect(drawingBox([])).toBeUndefined();
    expect(drawingBox([drawing({ a: { x: NaN, y: 1 }, b: {} })])).toBeUndefined();
    expect(
      drawingBox([
        drawing({ a: { x: 10, y: -5 }, b: { x: 40, y: 20 } }),
        drawing({ c: { x: -3, y: 7 } })
      ])
    ).toEqual({ minX: -3, minY: -5, maxX: 40, maxY: 20 });
    expect(hasScale(ref400)).toBe(true);
  });

  it('locks zoom on a blank plan without a reference; a stroke or a reference unlocks it', () => {
    expect(zoomLimits(undefined, container, undefined)).toEqual({ locked: true });
    const view = { x: 0, y: 0, s: 1 };
    expect(zoomAround(view, 2, { x: 10, y: 10 }, { locked: true })).toBe(view);
    const drawn = zoomLimits({ minX: 0, minY: 0, maxX: 100, maxY: 100 }, container, undefined);
    expect(drawn).toEqual({ locked: false, min: 2, max: 20 });
    expect(zoomLimits(undefined, container, ref400).locked).toBe(false);
  });

  it('zooms around the pointer within the limits', () => {
    const v = zoomAround(
      { x: 0, y: 0, s: 1 },
      100,
      { x: 100, y: 0 },
      { locked: false, min: 0.5, max: 4 }
    );
    expect(v).toEqual({ x: -300, y: 0, s: 4 });
  });

  it('keeps 200 px of the drawing inside the container', () => {
    const content = { minX: 0, minY: 0, maxX: 1000, maxY: 1000 };
    expect(clampOffset({ x: -5000, y: 600, s: 1 }, content, container).x).toBe(-800);
    expect(clampOffset({ x: 5000, y: 600, s: 1 }, content, container).x).toBe(600);
    expect(clampOffset({ x: 0, y: -5000, s: 1 }, content, container).y).toBe(200);
  });

  it.each([
    ['', undefined],
    ['0', undefined],
    ['-1', undefined],
    ['abc', undefined],
    ['10', 10],
    ['2,5', 2.5]
  ])('distance %j → %j', (text, value) => {
    expect(parseDistance(text)).toBe(value);
  });
});
