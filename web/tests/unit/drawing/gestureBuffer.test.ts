// The gesture buffer across its growths: samples kept, derived values NaN until set.
import { describe, expect, it } from 'vitest';
import { GestureBuffer } from '../../../src/lib/drawing/gestureBuffer';

describe('gesture buffer growth', () => {
  it('keeps every sample and leaves derived values NaN until they are computed', () => {
    const b = new GestureBuffer();
    const n = 3000; // several doublings from the first 256 samples
    for (let i = 0; i < n; i++) {
      expect(b.push({ x: i * 2, y: 0, t: i })).toBe(true);
      // A value derived for the previous sample survives the next growth.
      if (i > 0) b.curveDeviation[i - 1] = i - 1;
    }
    expect(b.len).toBe(n);
    expect(b.capacity).toBeGreaterThanOrEqual(n);
    for (const i of [0, 255, 256, 257, 511, 512, 1024, 2047, 2048, n - 1]) {
      expect([b.x[i], b.y[i], b.t[i], b.s[i]]).toEqual([i * 2, 0, i, i * 2]);
      expect(b.strawRatioNarrow[i]).toBeNaN();
      expect(b.lineLoss[i]).toBeNaN();
      if (i < n - 1) expect(b.curveDeviation[i]).toBe(i);
      else expect(b.curveDeviation[i]).toBeNaN();
    }
    expect(b.v[n - 1]).toBeCloseTo(2);
  });

  it('samples the trace the same into a given point as into a new one', () => {
    const b = new GestureBuffer();
    for (let i = 0; i < 400; i++) b.push({ x: i * 3, y: (i % 7) * 2, t: i });
    const out = { x: 0, y: 0 };
    for (const a of [-1, 0, 1.5, 100, 517.25, 2000, 1e9])
      expect(b.pointAtInto(a, 50, out)).toEqual(b.pointAt(a, 50));
    expect(new GestureBuffer().pointAtInto(3, 0, out)).toEqual({ x: NaN, y: NaN });
  });
});
