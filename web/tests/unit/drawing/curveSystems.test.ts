// The curve fitter's own normal equations, with their 10^10 conditions, solved again
// by ml-matrix's LU: the curves agree within 0.1 px. Both answers leave residuals at
// the rounding floor; what differs lies along the directions the conditions make stiff.
import { Matrix, solve } from 'ml-matrix';
import { describe, expect, it, vi } from 'vitest';
import type { BandedMatrix } from '../../../src/lib/drawing/bandedCholesky';
import { basis } from '../../../src/lib/drawing/curveFitter';
import { GestureAnalyser } from '../../../src/lib/drawing/gestureAnalyser';
import { trace } from './fixtures';

const systems: { a: BandedMatrix; b: Float64Array; x?: Float64Array }[] = [];
let lastMatrix: BandedMatrix | undefined;
let refused = 0;

vi.mock('../../../src/lib/drawing/bandedCholesky', async (importOriginal) => {
  const real = await importOriginal<typeof import('../../../src/lib/drawing/bandedCholesky')>();
  return {
    ...real,
    choleskyBanded: (a: BandedMatrix) => {
      lastMatrix = a;
      const l = real.choleskyBanded(a);
      if (!l) refused++;
      return l;
    },
    solveCholeskyBanded: (l: Float64Array, m: number, bw: number, b: Float64Array) => {
      const rec = { a: lastMatrix!, b: Float64Array.from(b) } as (typeof systems)[number];
      const x = real.solveCholeskyBanded(l, m, bw, b);
      rec.x = Float64Array.from(x);
      systems.push(rec);
      return x;
    }
  };
});

describe('curve fitter systems', () => {
  it.each(['circle-120', 'eight-120', 'circle-60'])(
    '%s: banded Cholesky and ml-matrix give the same curves within 0.1 px',
    (name) => {
      systems.length = 0;
      const a = new GestureAnalyser();
      for (const p of trace(name)) a.push(p);
      a.finalize();
      expect(systems.length).toBeGreaterThan(20);
      let worst = 0;
      for (const { a: band, b, x } of systems) {
        const m = band.size;
        const full = Matrix.zeros(m, m);
        for (let i = 0; i < m; i++) for (let j = 0; j < m; j++) full.set(i, j, band.get(i, j));
        const ref = solve(full, Matrix.columnVector([...b]));
        // The curves: each span's point is the basis-weighted sum of its four control
        // points; frozen ones (outside the system) are the same in both.
        const d = (k: number) => (k >= 0 && k < m ? x![k]! - ref.get(k, 0) : 0);
        for (let span = -3; span <= m - 4; span++)
          for (const u of [0, 0.25, 0.5, 0.75, 1]) {
            const w = basis(u);
            worst = Math.max(
              worst,
              Math.abs(
                w[0]! * d(span) + w[1]! * d(span + 1) + w[2]! * d(span + 2) + w[3]! * d(span + 3)
              )
            );
          }
      }
      expect(worst).toBeLessThan(0.1);
    }
  );

  it('samples 45 px apart leave spans without equations: the first solve refuses, the second is finite', () => {
    refused = 0;
    const a = new GestureAnalyser();
    for (const p of trace('fast-arc-60')) a.push(p);
    a.finalize();
    expect(refused).toBeGreaterThan(0);
    expect(a.nonFinite).toBe(false);
    expect(a.shape().every((v) => Number.isFinite(v.x) && Number.isFinite(v.y))).toBe(true);
  });
});
