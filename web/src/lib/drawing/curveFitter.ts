// A uniform cubic B-spline over arc length, fitted by penalised weighted least
// squares to a piece whose straight-line hypothesis failed. Only the last 13
// control points are solved at each step, so a long stroke costs the same per
// point as a short one.
import { BandedMatrix, choleskyBanded, solveCholeskyBanded } from './bandedCholesky';
import type { BezierRecord, LineFailure, SplineFit } from './fits';
import { splitBezier, type Cubic } from './geometry';
import type { GestureBuffer } from './gestureBuffer';
import type { StrokeParameters } from './parameters';

const SOLVED = 13;
// Condition rows: the second difference of three control points; control point 1 alone.
const SECOND = [1, -2, 1];
const ONE = [1];
const POINT_1 = [1];
const BANDWIDTH = 3;
const HARD = 1e10;
// Integral of the squared second derivative of one span, over its four control points.
const SMOOTH = [
  [1 / 3, -1 / 2, 0, 1 / 6],
  [-1 / 2, 1, -1 / 2, 0],
  [0, -1 / 2, 1, -1 / 2],
  [1 / 6, 0, -1 / 2, 1 / 3]
];

export function basis(u: number, out = new Float64Array(4)): Float64Array {
  const u2 = u * u;
  const u3 = u2 * u;
  out[0] = (1 - u) ** 3 / 6;
  out[1] = (3 * u3 - 6 * u2 + 4) / 6;
  out[2] = (-3 * u3 + 3 * u2 + 3 * u + 1) / 6;
  out[3] = u3 / 6;
  return out;
}

/**
 * One least-squares system over the unknown control points F..C-1. The matrix is new
 * for each system; the right-hand sides are the fitter's own, reused from step to step.
 */
class NormalEquations {
  a: BandedMatrix = new BandedMatrix(0, BANDWIDTH);
  bx = new Float64Array(SOLVED + 4);
  by = new Float64Array(SOLVED + 4);
  frozen = 0;
  cpx: Float64Array = new Float64Array(0);
  cpy: Float64Array = new Float64Array(0);
  /** Starts a new system of `size` unknowns after `frozen` fixed control points. */
  reset(frozen: number, size: number, cpx: Float64Array, cpy: Float64Array): void {
    this.frozen = frozen;
    this.cpx = cpx;
    this.cpy = cpy;
    this.a = new BandedMatrix(size, BANDWIDTH);
    if (this.bx.length < size) {
      this.bx = new Float64Array(size * 2);
      this.by = new Float64Array(size * 2);
    } else {
      this.bx.fill(0, 0, size);
      this.by.fill(0, 0, size);
    }
  }
  /** Adds w·(Σ c_i P_i − t)² over the given control points. */
  addRow(idx: readonly number[], coef: ArrayLike<number>, w: number, tx: number, ty: number): void {
    const F = this.frozen;
    for (let r = 0; r < idx.length; r++) {
      const ir = idx[r]!;
      if (ir < F) continue;
      const row = ir - F;
      const cr = coef[r]! * w;
      this.bx[row]! += cr * tx;
      this.by[row]! += cr * ty;
      for (let c = 0; c < idx.length; c++) {
        const ic = idx[c]!;
        if (ic < F) {
          this.bx[row]! -= cr * coef[c]! * this.cpx[ic]!;
          this.by[row]! -= cr * coef[c]! * this.cpy[ic]!;
        } else if (ic <= ir) {
          this.a.add(row, ic - F, cr * coef[c]!);
        }
      }
    }
  }
  /** Adds weight × M over four consecutive control points (M symmetric, no target). */
  addQuadratic(first: number, m: readonly (readonly number[])[], w: number): void {
    const F = this.frozen;
    for (let r = 0; r < 4; r++) {
      const ir = first + r;
      if (ir < F) continue;
      const row = ir - F;
      for (let c = 0; c < 4; c++) {
        const ic = first + c;
        const v = w * m[r]![c]!;
        if (ic < F) {
          this.bx[row]! -= v * this.cpx[ic]!;
          this.by[row]! -= v * this.cpy[ic]!;
        } else if (ic <= ir) {
          this.a.add(row, ic - F, v);
        }
      }
    }
  }
}

export class CurveFitter {
  active = false;
  /** Set when the latest fit of the piece could not be solved to finite values. */
  failed = false;
  beziers: BezierRecord[] = [];
  readonly #buf: GestureBuffer;
  readonly #p: StrokeParameters['curve'];
  readonly #onFit: (f: SplineFit) => void;
  #start = 0;
  #ox = 0;
  #oy = 0;
  #s0 = 0;
  #spans = 0;
  #cpx: Float64Array = new Float64Array(0);
  #cpy: Float64Array = new Float64Array(0);
  /** Control points of the latest fit. */
  #count = 0;
  #frozen = 0;
  #settled = 0;
  #settledMax = 0;
  #lastEnd = 0;
  /** How many leading Béziers of the list are whole spans (not cut at the end). */
  #whole = 0;
  #maxLoss = 0;
  #transition: SplineFit['transitionFromLine'] = { failureIdx: 0, x1: 0, y1: 0, x2: 0, y2: 0 };
  readonly #b = new Float64Array(4);
  // Scratch reused by every step: the system, the factor, the spans with samples, rows.
  readonly #eq = new NormalEquations();
  #factor = new Float64Array((SOLVED + 4) * (BANDWIDTH + 1));
  #hasData = new Uint8Array(SOLVED + 4);
  readonly #idx = [0, 0, 0, 0];
  readonly #idx3 = [0, 0, 0];
  /** The span and parameter of the last `#spanOf`. */
  #span = 0;
  #u = 0;

  constructor(
    buf: GestureBuffer,
    params: StrokeParameters['curve'],
    onFit: (f: SplineFit) => void
  ) {
    this.#buf = buf;
    this.#p = params;
    this.#onFit = onFit;
  }

  get startIdx(): number {
    return this.#start;
  }

  activate(failure: LineFailure, endIdx: number): void {
    const b = this.#buf;
    this.active = true;
    this.failed = false;
    this.beziers = [];
    this.#whole = 0;
    this.#start = failure.startIdx;
    this.#ox = b.x[failure.startIdx]!;
    this.#oy = b.y[failure.startIdx]!;
    this.#s0 = b.s[failure.startIdx]!;
    this.#spans = 0;
    this.#count = 0;
    this.#frozen = 0;
    this.#settled = failure.startIdx;
    this.#settledMax = 0;
    this.#transition = {
      failureIdx: failure.failureIdx,
      x1: failure.x1,
      y1: failure.y1,
      x2: failure.x2,
      y2: failure.y2
    };
    this.#fit(endIdx);
  }

  onCleared(j: number): void {
    if (!this.active || j <= this.#start) return;
    if (this.#buf.s[j]! - this.#s0 < 1) return;
    this.#fit(j);
  }

  /** Closes the piece: the last fit is emitted dried. */
  onCorner(): SplineFit | undefined {
    if (!this.active) return undefined;
    this.active = false;
    if (this.beziers.length === 0) return undefined;
    const fit = this.#record(true);
    this.#onFit(fit);
    return fit;
  }

  #record(dried: boolean): SplineFit {
    return {
      kind: 'spline',
      startIdx: this.#start,
      endIdx: this.#lastEnd,
      dried,
      maxLoss: this.#maxLoss,
      beziers: this.beziers,
      transitionFromLine: this.#transition
    };
  }

  /** Sets `#span` and `#u` to the span holding arc length `arc` and the parameter in it. */
  #spanOf(arc: number): void {
    const K = this.#p.knotDistancePx;
    const span = Math.min(this.#spans - 1, Math.max(0, Math.floor(arc / K)));
    this.#span = span;
    this.#u = Math.min(1, Math.max(0, (arc - span * K) / K));
  }

  #sigma(k: number): number {
    const p = this.#p;
    return Math.min(p.baseTolerance + p.slopFactor * this.#buf.v[k]!, p.maxTolerance);
  }

  #fit(end: number): void {
    const b = this.#buf;
    const K = this.#p.knotDistancePx;
    const length = b.s[end]! - this.#s0;
    this.#spans = Math.max(this.#spans, Math.ceil(length / K), 1);
    const n = this.#spans;
    const C = n + 3;
    // Frozen points keep the previous fit's values, so never more than it solved.
    const F = Math.min(Math.max(0, C - SOLVED), this.#count);
    const solved = this.#solve(end, n, F, false) ?? this.#solve(end, n, F, true);
    if (!solved) {
      this.failed = true;
      return;
    }
    this.failed = false;
    // The control points live in arrays that grow by doubling; only the solved tail is written.
    if (this.#cpx.length < C) {
      const size = Math.max(C, this.#cpx.length * 2, 16);
      const x = new Float64Array(size);
      const y = new Float64Array(size);
      x.set(this.#cpx.subarray(0, this.#count));
      y.set(this.#cpy.subarray(0, this.#count));
      this.#cpx = x;
      this.#cpy = y;
    }
    this.#cpx.set(solved.x, F);
    this.#cpy.set(solved.y, F);
    this.#count = C;
    this.#frozen = F;
    this.#lastEnd = end;
    this.beziers = this.#bezierList(length);
    this.#maxLoss = this.#loss(end);
    this.#onFit(this.#record(false));
  }

  #solve(
    end: number,
    n: number,
    F: number,
    smoothEverywhere: boolean
  ): { x: Float64Array; y: Float64Array } | undefined {
    const b = this.#buf;
    const K = this.#p.knotDistancePx;
    const C = n + 3;
    const prevX = this.#cpx;
    const prevY = this.#cpy;
    const eq = this.#eq;
    eq.reset(F, C - F, prevX, prevY);
    const arcMin = K * (F - 3);
    // Spans before F - 3 touch only frozen points and add nothing.
    const firstSpan = Math.max(0, F - 3);
    if (this.#hasData.length < n - firstSpan) this.#hasData = new Uint8Array(2 * (n - firstSpan));
    const hasData = this.#hasData;
    hasData.fill(0, 0, n - firstSpan);
    const idx = this.#idx;
    let k = end;
    while (k > this.#start && b.s[k - 1]! - this.#s0 > arcMin) k--;
    if (!(b.s[k]! - this.#s0 > arcMin)) k++;
    for (; k <= end; k++) {
      this.#spanOf(b.s[k]! - this.#s0);
      const span = this.#span;
      basis(this.#u, this.#b);
      if (span >= firstSpan) hasData[span - firstSpan] = 1;
      const sigma = this.#sigma(k);
      for (let r = 0; r < 4; r++) idx[r] = span + r;
      eq.addRow(idx, this.#b, 1 / (sigma * sigma), b.x[k]! - this.#ox, b.y[k]! - this.#oy);
    }
    const lambda = this.#p.lambda / K ** 3;
    for (let span = firstSpan; span < n; span++) {
      if (hasData[span - firstSpan]! || smoothEverywhere) eq.addQuadratic(span, SMOOTH, lambda);
    }
    const idx3 = this.#idx3;
    // The start conditions hold while any of the first three points is solved: with
    // one or two frozen the start would otherwise drift off the piece's first point.
    if (F < 3) {
      idx3[0] = 0;
      idx3[1] = 1;
      idx3[2] = 2;
      eq.addRow(idx3, SECOND, HARD, 0, 0);
      eq.addRow(POINT_1, ONE, HARD, 0, 0);
    }
    idx3[0] = C - 3;
    idx3[1] = C - 2;
    idx3[2] = C - 1;
    eq.addRow(idx3, SECOND, HARD, 0, 0);
    if (length(b, end, this.#s0) > 1) {
      this.#spanOf(b.s[end]! - this.#s0);
      const span = this.#span;
      basis(this.#u, this.#b);
      for (let r = 0; r < 4; r++) idx[r] = span + r;
      eq.addRow(idx, this.#b, HARD, b.x[end]! - this.#ox, b.y[end]! - this.#oy);
    }
    const m = C - F;
    if (this.#factor.length < m * (BANDWIDTH + 1))
      this.#factor = new Float64Array(2 * m * (BANDWIDTH + 1));
    const l = choleskyBanded(eq.a, this.#factor);
    if (!l) return undefined;
    const sx = solveCholeskyBanded(l, m, BANDWIDTH, eq.bx.subarray(0, m));
    const sy = solveCholeskyBanded(l, m, BANDWIDTH, eq.by.subarray(0, m));
    for (let i = 0; i < m; i++)
      if (!Number.isFinite(sx[i]!) || !Number.isFinite(sy[i]!)) return undefined;
    return { x: sx, y: sy };
  }

  /**
   * The Béziers up to the current end. Spans over frozen points only keep the Béziers
   * of earlier fits, so each step costs the same however long the piece is; the list
   * is the fitter's own and grows in place while the piece lasts.
   */
  #bezierList(length: number): BezierRecord[] {
    const K = this.#p.knotDistancePx;
    const n = this.#spans;
    const last = Math.min(n - 1, Math.max(0, Math.ceil(length / K) - 1));
    const f = Math.min(1, Math.max(0, (length - last * K) / K));
    const X = this.#cpx;
    const Y = this.#cpy;
    const out = this.beziers;
    const keep = Math.min(Math.max(0, this.#frozen - 3), this.#whole, last);
    out.length = keep;
    this.#whole = keep;
    const ox = this.#ox;
    const oy = this.#oy;
    for (let i = keep; i <= last; i++) {
      const cut = i === last && f < 0.999;
      if (!cut && this.#whole === i) this.#whole = i + 1;
      if (cut) {
        const [p0, p1, p2, p3] = splitBezier(this.#cubic(i), f)[0];
        out.push({
          p0x: p0.x + ox,
          p0y: p0.y + oy,
          p1x: p1.x + ox,
          p1y: p1.y + oy,
          p2x: p2.x + ox,
          p2y: p2.y + oy,
          p3x: p3.x + ox,
          p3y: p3.y + oy
        });
        continue;
      }
      // A whole span written straight from its control points, without a cubic between.
      out.push({
        p0x: (X[i]! + 4 * X[i + 1]! + X[i + 2]!) / 6 + ox,
        p0y: (Y[i]! + 4 * Y[i + 1]! + Y[i + 2]!) / 6 + oy,
        p1x: (2 * X[i + 1]! + X[i + 2]!) / 3 + ox,
        p1y: (2 * Y[i + 1]! + Y[i + 2]!) / 3 + oy,
        p2x: (X[i + 1]! + 2 * X[i + 2]!) / 3 + ox,
        p2y: (Y[i + 1]! + 2 * Y[i + 2]!) / 3 + oy,
        p3x: (X[i + 1]! + 4 * X[i + 2]! + X[i + 3]!) / 6 + ox,
        p3y: (Y[i + 1]! + 4 * Y[i + 2]! + Y[i + 3]!) / 6 + oy
      });
    }
    return out;
  }

  /** Span i of the spline as a cubic Bézier, relative to the piece's first point. */
  #cubic(i: number): Cubic {
    const X = this.#cpx;
    const Y = this.#cpy;
    return [
      { x: (X[i]! + 4 * X[i + 1]! + X[i + 2]!) / 6, y: (Y[i]! + 4 * Y[i + 1]! + Y[i + 2]!) / 6 },
      { x: (2 * X[i + 1]! + X[i + 2]!) / 3, y: (2 * Y[i + 1]! + Y[i + 2]!) / 3 },
      { x: (X[i + 1]! + 2 * X[i + 2]!) / 3, y: (Y[i + 1]! + 2 * Y[i + 2]!) / 3 },
      {
        x: (X[i + 1]! + 4 * X[i + 2]! + X[i + 3]!) / 6,
        y: (Y[i + 1]! + 4 * Y[i + 2]! + Y[i + 3]!) / 6
      }
    ];
  }

  /** Residual of point k to the spline at its own arc position. */
  #deviation(k: number): number {
    const b = this.#buf;
    this.#spanOf(b.s[k]! - this.#s0);
    const span = this.#span;
    basis(this.#u, this.#b);
    let x = 0;
    let y = 0;
    for (let r = 0; r < 4; r++) {
      x += this.#b[r]! * this.#cpx[span + r]!;
      y += this.#b[r]! * this.#cpy[span + r]!;
    }
    const d = Math.hypot(b.x[k]! - this.#ox - x, b.y[k]! - this.#oy - y);
    b.curveDeviation[k] = d;
    return d;
  }

  #loss(end: number): number {
    const b = this.#buf;
    const K = this.#p.knotDistancePx;
    // Points whose four control points are all frozen keep their residual for good.
    const settledArc = K * (this.#frozen - 3);
    while (this.#settled <= end && b.s[this.#settled]! - this.#s0 < settledArc) {
      this.#settledMax = Math.max(
        this.#settledMax,
        this.#deviation(this.#settled) / this.#sigma(this.#settled)
      );
      this.#settled++;
    }
    let max = this.#settledMax;
    for (let k = this.#settled; k <= end; k++)
      max = Math.max(max, this.#deviation(k) / this.#sigma(k));
    return max;
  }
}

const length = (b: GestureBuffer, end: number, s0: number) => b.s[end]! - s0;
