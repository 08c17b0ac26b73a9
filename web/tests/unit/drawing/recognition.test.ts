import fc from 'fast-check';
import { CholeskyDecomposition, Matrix } from 'ml-matrix';
import { describe, expect, it } from 'vitest';
import {
  BandedMatrix,
  choleskyBanded,
  solveCholeskyBanded
} from '../../../src/lib/drawing/bandedCholesky';
import { CornerDetector } from '../../../src/lib/drawing/cornerDetector';
import { GestureAnalyser, type GesturePoint } from '../../../src/lib/drawing/gestureAnalyser';
import { GestureBuffer } from '../../../src/lib/drawing/gestureBuffer';
import { STROKE_PARAMETERS } from '../../../src/lib/drawing/parameters';
import { trace } from './fixtures';
import { fitPoints } from '../../../src/lib/drawing/fits';
import { wetShape } from '../../../src/lib/drawing/preview';

function analyse(points: GesturePoint[]): GestureAnalyser {
  const a = new GestureAnalyser();
  for (const p of points) a.push(p);
  a.finalize();
  return a;
}

describe('banded Cholesky', () => {
  it('solves random banded SPD systems as ml-matrix does (to 1e-9)', () => {
    fc.assert(
      fc.property(
        fc.integer({ min: 1, max: 20 }),
        fc.array(fc.double({ min: -1, max: 1, noNaN: true }), { minLength: 400, maxLength: 400 }),
        (m, vals) => {
          const bw = 3;
          const band = new BandedMatrix(m, bw);
          const full = Matrix.zeros(m, m);
          let v = 0;
          // B Bᵀ plus a diagonal keeps the system positive definite; B is banded
          // within 1 below, so B Bᵀ lies within bandwidth 2 <= 3.
          const b = Matrix.zeros(m, m);
          for (let i = 0; i < m; i++)
            for (let j = Math.max(0, i - 1); j <= i; j++) b.set(i, j, vals[v++ % vals.length]!);
          const a = b.mmul(b.transpose()).add(Matrix.eye(m, m).mul(0.5));
          for (let i = 0; i < m; i++)
            for (let j = Math.max(0, i - bw); j <= i; j++) {
              band.add(i, j, a.get(i, j));
              full.set(i, j, a.get(i, j));
              full.set(j, i, a.get(i, j));
            }
          const rhs = Array.from({ length: m }, (_, i) => vals[(i * 7) % vals.length]!);
          const l = choleskyBanded(band)!;
          const x = solveCholeskyBanded(l, m, bw, Float64Array.from(rhs));
          const ref = new CholeskyDecomposition(full).solve(Matrix.columnVector(rhs));
          for (let i = 0; i < m; i++) expect(Math.abs(x[i]! - ref.get(i, 0))).toBeLessThan(1e-9);
        }
      ),
      { numRuns: 200, seed: 22 }
    );
  });

  it('refuses a matrix with a non-positive pivot', () => {
    const a = new BandedMatrix(2, 3);
    a.add(0, 0, 1);
    a.add(1, 0, 1);
    a.add(1, 1, 1);
    expect(choleskyBanded(a)).toBeUndefined();
  });
});

describe('gesture buffer', () => {
  it('drops points closer than 1 px, grows past 256 and keeps arc length and speed', () => {
    const b = new GestureBuffer();
    const told: number[] = [];
    b.onPoint((i) => told.push(i));
    expect(b.push({ x: 0, y: 0, t: 0 })).toBe(true);
    expect(b.push({ x: 0.5, y: 0, t: 1 })).toBe(false);
    for (let i = 1; i <= 300; i++) b.push({ x: i * 2, y: 0, t: i * 10 });
    expect(b.len).toBe(301);
    expect(b.capacity).toBeGreaterThanOrEqual(301);
    expect(b.s[300]).toBe(600);
    expect(b.v[150]).toBeCloseTo(0.2);
    expect(told.slice(0, 3)).toEqual([0, 0, 1]);
  });

  it.each([
    [{ W: 0 }, 'W and W_scale_behind must be > 0'],
    [{ W_scale_behind: -1 }, 'W and W_scale_behind must be > 0'],
    [{ W_scale_factor: 1 }, 'W_scale_factor must be > 1']
  ])('a corner detector with %o refuses', (change, text) => {
    expect(
      () =>
        new CornerDetector(
          new GestureBuffer(),
          { ...STROKE_PARAMETERS.corner, ...change },
          () => {},
          () => {}
        )
    ).toThrow(text);
  });
});

describe('recognition of traces', () => {
  it.each(['l-60', 'l-120'])('%s: an L gives three vertices, the corner within 1 px', (name) => {
    const a = analyse(trace(name));
    const shape = a.shape();
    expect(shape).toHaveLength(3);
    expect(Math.hypot(shape[1]!.x - 100, shape[1]!.y - 400)).toBeLessThan(1);
    expect(a.corners.at(-1)!.reason).toBe('END');
    expect(shape.every((v) => !v.cp1)).toBe(true);
  });

  it.each(['wobbly-60', 'wobbly-120'])('%s: a slow wobbly line stays one line', (name) => {
    const a = analyse(trace(name));
    expect(a.shape()).toHaveLength(2);
  });

  it.each(['circle-60', 'circle-120', 'eight-60'])('%s: a curve is one smooth spline', (name) => {
    const a = analyse(trace(name));
    const fits = [...a.fits.values()].filter((f) => f.dried);
    expect(fits.map((f) => f.kind)).toEqual(['spline']);
    const pts = trace(name);
    // The fitted curve follows the trace closely.
    expect(fits[0]!.maxLoss).toBeLessThan(1);
    expect(Math.hypot(a.shape()[0]!.x - pts[0]!.x, a.shape()[0]!.y - pts[0]!.y)).toBeLessThan(1e-6);
  });

  it('a fast arc with 45 px gaps gives finite vertices on the trace', () => {
    const pts = trace('fast-arc-60');
    const a = analyse(pts);
    const shape = a.shape();
    expect(a.nonFinite).toBe(false);
    expect(shape.length).toBeGreaterThan(2);
    for (const v of shape) {
      expect(Number.isFinite(v.x) && Number.isFinite(v.y)).toBe(true);
      // the arc has radius 200 about (300, 300)
      expect(Math.abs(Math.hypot(v.x - 300, v.y - 300) - 200)).toBeLessThan(5);
    }
  });

  it('a straight stroke of sparse samples at a right angle still finds its corner', () => {
    const pts: GesturePoint[] = [];
    for (let i = 0; i <= 100; i++) pts.push({ x: 100, y: 100 + i * 2, t: i * 8 });
    for (let i = 1; i <= 100; i++) pts.push({ x: 100 + i * 2, y: 300, t: 800 + i * 8 });
    expect(analyse(pts).shape()).toHaveLength(3);
  });
});

describe('wet shape', () => {
  it('a spline runs into the raw trace over its last 30 px, the joint pulled onto the tangent', () => {
    const pts = trace('circle-120');
    const a = new GestureAnalyser();
    for (const p of pts.slice(0, 80)) a.push(p);
    const wet = [...a.fits.values()].find((f) => !f.dried && f.kind === 'spline')!;
    const shape = wetShape(wet, a.buffer, true);
    const last = shape[shape.length - 1]!;
    expect(last.x).toBe(a.buffer.x[a.buffer.len - 1]);
    expect(last.y).toBe(a.buffer.y[a.buffer.len - 1]);
    expect(wetShape(wet, a.buffer, false)).toEqual(fitPoints(wet));
    for (const p of shape) expect(Number.isFinite(p.x) && Number.isFinite(p.y)).toBe(true);
  });
});
