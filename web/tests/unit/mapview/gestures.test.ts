import { describe, expect, it } from 'vitest';
import {
  PanZoomGesture,
  tile_cache_size,
  wheel_zoom_delta,
  wheel_zoom_factor
} from '../../../src/lib/mapview/gestures';

const wheel = (deltaY: number, deltaMode = 0, ctrlKey = false) => ({ deltaY, deltaMode, ctrlKey });

describe('wheel_zoom_delta', () => {
  it.each([
    ['pixels', wheel(100), -0.15],
    ['pixels up', wheel(-100), 0.15],
    ['lines count 16 px', wheel(3, 1), -0.072],
    ['pages count the element height', wheel(0.5, 2), -0.45],
    ['Control is a touchpad pinch', wheel(10, 0, true), -0.09],
    ['clamped out', wheel(5000), -1.5],
    ['clamped in', wheel(-5000, 0, true), 1.5],
    ['zero', wheel(0), 0]
  ])('%s', (_name, e, steps) => {
    expect(wheel_zoom_delta(e, 600, 900)).toBeCloseTo(steps, 10);
  });

  it('a zero delta is exactly 0, never -0', () => {
    expect(Object.is(wheel_zoom_delta(wheel(0), 600), 0)).toBe(true);
  });

  it('pages fall back to the window height without an element', () => {
    expect(wheel_zoom_delta(wheel(0.1, 2), undefined, 1000)).toBeCloseTo(-0.15, 10);
    expect(wheel_zoom_delta(wheel(0.1, 2), 0, 1000)).toBeCloseTo(-0.15, 10);
  });

  it('the factor is 2 to the delta', () => {
    expect(wheel_zoom_factor(wheel(-5000), 600)).toBeCloseTo(2 ** 1.5, 10);
    expect(wheel_zoom_factor(wheel(0), 600)).toBe(1);
  });
});

describe('tile_cache_size', () => {
  it.each([
    [undefined, true, 256],
    [undefined, false, 1024],
    [0.5, false, 128],
    [2, true, 128],
    [4, false, 256],
    [6, false, 512],
    [8, true, 1024]
  ])('memory %s coarse %s: %i', (mem, coarse, n) => {
    expect(tile_cache_size(mem, coarse)).toBe(n);
  });
});

type Step = [number, number, number, number, number];

function recorder() {
  const steps: Step[] = [];
  const g = new PanZoomGesture((dx, dy, s, x, y) => steps.push([dx, dy, s, x, y]));
  g.activate();
  return { g, steps };
}

const p = (x: number, y: number) => ({ x, y });

describe('PanZoomGesture', () => {
  it('drops movement inside the 3 px dead zone, then pans from the last point', () => {
    const { g, steps } = recorder();
    g.pointerDown([p(100, 100)]);
    expect(g.pointerMove([p(101, 100)])).toBe(false);
    expect(g.pointerMove([p(102, 100)])).toBe(false);
    expect(steps).toEqual([]);
    expect(g.pointerMove([p(103, 100)])).toBe(true);
    expect(steps).toEqual([[1, 0, 1, 103, 100]]);
    g.pointerMove([p(103, 101)]); // engaged: small steps now apply (3 px from start still)
    expect(steps.at(-1)).toEqual([0, 1, 1, 103, 101]);
  });

  it('a 2 px drag never pans', () => {
    const { g, steps } = recorder();
    g.pointerDown([p(10, 10)]);
    g.pointerMove([p(11, 11)]);
    g.pointerMove([p(12, 10)]);
    g.pointerUp([]);
    expect(steps).toEqual([]);
    expect(g.engaged).toBe(false);
  });

  it('pinches scale by the spread ratio about the gesture point, clamped to [0.5, 2]', () => {
    const { g, steps } = recorder();
    g.pointerDown([p(100, 100), p(140, 100)]);
    g.pointerMove([p(90, 100), p(150, 100)]);
    expect(steps[0]![2]).toBeCloseTo(1.5, 10);
    expect(steps[0]!.slice(3)).toEqual([120, 100]);
    g.pointerMove([p(0, 100), p(300, 100)]); // 300 / 60 → 2
    expect(steps[1]![2]).toBe(2);
    g.pointerMove([p(140, 100), p(160, 100)]); // 20 / 300 → 0.5
    expect(steps[2]![2]).toBe(0.5);
  });

  it('spreads of 10 px or less do not zoom', () => {
    const { g, steps } = recorder();
    g.pointerDown([p(100, 100), p(108, 100)]);
    g.pointerMove([p(90, 100), p(120, 100)]); // last spread 8: no scale, gesture point moved 1 px
    expect(steps).toEqual([]);
    g.pointerMove([p(85, 100), p(125, 100)]); // 30 → 40
    expect(steps[0]![2]).toBeCloseTo(4 / 3, 10);
  });

  it('a changed pointer count re-anchors without moving the map', () => {
    const { g, steps } = recorder();
    g.pointerDown([p(0, 0)]);
    g.pointerMove([p(10, 0)]);
    expect(steps).toHaveLength(1);
    g.pointerMove([p(10, 0), p(100, 100)]); // second finger: centroid jumps, no step
    expect(steps).toHaveLength(1);
    g.pointerMove([p(14, 0), p(104, 100)]);
    expect(steps[1]).toEqual([4, 0, 1, 59, 50]);
    g.pointerUp([p(14, 0), p(104, 100), p(0, 0)].slice(0, 2)); // still two: re-anchor
    expect(g.engaged).toBe(true);
    g.pointerUp([p(14, 0)]);
    expect(g.engaged).toBe(false);
  });

  it('does nothing until activated, and deactivating resets it', () => {
    const steps: Step[] = [];
    const g = new PanZoomGesture((...a) => steps.push(a));
    g.pointerDown([p(0, 0)]);
    g.pointerMove([p(50, 0)]);
    expect(steps).toEqual([]);
    g.activate();
    g.pointerDown([p(0, 0)]);
    g.pointerMove([p(50, 0)]);
    g.deactivate();
    g.pointerMove([p(90, 0)]);
    expect(steps).toHaveLength(1);
    expect(g.engaged).toBe(false);
  });
});
