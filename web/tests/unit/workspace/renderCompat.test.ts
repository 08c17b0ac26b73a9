// The expected pixels against the W3C compositing formulas, computed independently.
import { describe, expect, it } from 'vitest';
import { BLEND_PROBES, judgeBlend } from '#lib/workspace/renderCompat';

type RGB = [number, number, number];
const circles: { c: [number, number]; colour: RGB; blend: (b: number, s: number) => number }[] = [
  { c: [40, 35], colour: [1, 0, 0], blend: (b, s) => b * s },
  { c: [80, 35], colour: [0, 1, 0], blend: (b, s) => b + s - b * s },
  { c: [60, 65], colour: [0, 0, 1], blend: (_b, s) => s }
];

// Source-over with a blend function on an opaque backdrop:
// co = αs·B(Cb, Cs) + (1 − αs)·Cb, with αs = 0.5.
function composite(x: number, y: number): number[] {
  let backdrop: RGB = [128 / 255, 128 / 255, 128 / 255];
  for (const circle of circles) {
    if (Math.hypot(x + 0.5 - circle.c[0], y + 0.5 - circle.c[1]) > 30) continue;
    backdrop = backdrop.map((b, i) => 0.5 * circle.blend(b, circle.colour[i]!) + 0.5 * b) as RGB;
  }
  return [...backdrop.map((v) => Math.round(v * 255)), 255];
}

describe('render compatibility', () => {
  it.each(BLEND_PROBES.map((p) => [p.name, p] as const))(
    'the %s probe matches the compositing formulas',
    (_, probe) => {
      const computed = composite(probe.x, probe.y);
      probe.rgba.forEach((v, i) => expect(Math.abs(computed[i]! - v)).toBeLessThanOrEqual(1));
    }
  );

  it('passes a canvas that composites by the formulas and fails one off by 4', () => {
    expect(judgeBlend(composite).passed).toBe(true);
    const off = judgeBlend((x, y) => {
      const px = composite(x, y);
      if (x === 60 && y === 45) px[1]! += 4;
      return px;
    });
    expect(off.passed).toBe(false);
    expect(off.readings.filter((r) => !r.pass).map((r) => r.name)).toEqual(['all']);
  });
});
