// A uniform cubic B-spline over arc length, fitted by penalised weighted least
// squares to a piece whose straight-line hypothesis failed. Only the last 13
// control points are solved at each step, so a long stroke costs the same per
// point as a short one.
import { BandStore, BandedMatrix, choleskyBanded, solveCholeskyBanded } from './bandedCholesky';
import type { BezierRecord, LineFailure, SplineFit } from './fits';
import type { GestureBuffer } from './gestureBuffer';
import type { StrokeParameters } from './parameters';

const SOLVED = 13;
// Condition rows: the second difference of three control points; one control point alone.
const SECOND = [1, -2, 1];
const ONE = [1];
const BANDWIDTH = 3;
const HARD = 1e10;
// Slots of the basis memo (a power of two): more than the samples of one step's window.
const MEMO = 256;
// A span's sums of sample rows: the 10 products of the lower triangle, then x, then y.
const SUM_X = 10;
const SUM_Y = 14;
const SUMS = 18;
// A span's marks (`#marks`).
const INSIDE = 1;
const ON_KNOT = 2;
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
 * for each system (its entries cut from shared blocks); the right-hand sides are the
 * fitter's own, reused from step to step.
 */
class NormalEquations {
  a: BandedMatrix = new BandedMatrix(0, BANDWIDTH);
  bx = new Float64Array(SOLVED + 4);
  by = new Float64Array(SOLVED + 4);
  frozen = 0;
  cpx: Float64Array = new Float64Array(0);
  cpy: Float64Array = new Float64Array(0);
  /** `a`'s entries and where they start in it. */
  #band: Float64Array = this.a.band;
  #at = 0;
  readonly #store = new BandStore();
  /** The first m entries of `bx` and `by` by m, made once for each size of system. */
  #headsX: Float64Array[] = [];
  #headsY: Float64Array[] = [];
  /** Starts a new system of `size` unknowns after `frozen` fixed control points. */
  reset(frozen: number, size: number, cpx: Float64Array, cpy: Float64Array): void {
    this.frozen = frozen;
    this.cpx = cpx;
    this.cpy = cpy;
    this.a = this.#store.take(size, BANDWIDTH);
    this.#band = this.a.band;
    this.#at = this.a.offset;
    if (this.bx.length < size) {
      this.bx = new Float64Array(size * 2);
      this.by = new Float64Array(size * 2);
      this.#headsX = [];
      this.#headsY = [];
    } else {
      this.bx.fill(0, 0, size);
      this.by.fill(0, 0, size);
    }
  }
  /** The first m entries of the right-hand sides, where the solver writes the solution. */
  headX(m: number): Float64Array {
    return (this.#headsX[m] ??= this.bx.subarray(0, m));
  }
  headY(m: number): Float64Array {
    return (this.#headsY[m] ??= this.by.subarray(0, m));
  }
  /**
   * Adds w·(Σ c_i P_i − t)² over the `count` consecutive control points from `first`,
   * with the coefficients coef[at .. at + count).
   */
  addRow(
    first: number,
    count: number,
    coef: ArrayLike<number>,
    at: number,
    w: number,
    tx: number,
    ty: number
  ): void {
    const F = this.frozen;
    const { bx, by, cpx, cpy } = this;
    const band = this.#band;
    // Columns before F are frozen points: their share moves to the right-hand sides.
    const split = F - first;
    for (let r = 0; r < count; r++) {
      const ir = first + r;
      if (ir < F) continue;
      const row = ir - F;
      const cr = coef[at + r]! * w;
      bx[row]! += cr * tx;
      by[row]! += cr * ty;
      let c = 0;
      for (; c < split; c++) {
        const v = cr * coef[at + c]!;
        bx[row]! -= v * cpx[first + c]!;
        by[row]! -= v * cpy[first + c]!;
      }
      const diag = this.#at + row * (BANDWIDTH + 1) + r;
      for (; c <= r; c++) band[diag - c]! += cr * coef[at + c]!;
    }
  }
  /**
   * Adds the summed sample rows of each span from `from` to `to` − 1 whose `has[span −
   * from]` is set: `sums` holds SUMS values per span, Σ w·c_r·c_c (the lower triangle,
   * row by row), then Σ w·c_r·x and Σ w·c_r·y, as `addRow` would have added them one
   * sample at a time.
   */
  addSpans(from: number, to: number, has: Uint8Array, sums: Float64Array): void {
    const F = this.frozen;
    const { bx, by } = this;
    for (let span = from; span < to; span++) {
      if (!has[span - from]) continue;
      const at = span * SUMS;
      for (let r = 0; r < 4; r++) {
        const row = span + r - F;
        if (row < 0) continue;
        bx[row]! += sums[at + SUM_X + r]!;
        by[row]! += sums[at + SUM_Y + r]!;
      }
      this.#addLower(span, sums, at);
    }
  }
  /**
   * Adds weight × M (symmetric, no target) over the four control points of each span
   * from `from` to `to` − 1 whose `has[span − from]` is set, or of all when `all`; `wm`
   * holds the products weight × M[r][c] of its lower triangle row by row.
   */
  addQuadratics(from: number, to: number, has: Uint8Array, all: boolean, wm: Float64Array): void {
    for (let span = from; span < to; span++)
      if (all || has[span - from]) this.#addLower(span, wm, 0);
  }
  /**
   * Adds a 4 × 4 lower triangle over the control points from `first`, given by row in
   * `tri` from `at` (row r's entries at at + r(r+1)/2 .. + r); the share of a frozen
   * point moves to the right-hand sides.
   */
  #addLower(first: number, tri: Float64Array, at: number): void {
    const F = this.frozen;
    const band = this.#band;
    if (first >= F) {
      // None frozen: entry (r, c) lies at e + 5r − c.
      const e = this.#at + (first - F) * (BANDWIDTH + 1);
      band[e]! += tri[at]!;
      band[e + 5]! += tri[at + 1]!;
      band[e + 4]! += tri[at + 2]!;
      band[e + 10]! += tri[at + 3]!;
      band[e + 9]! += tri[at + 4]!;
      band[e + 8]! += tri[at + 5]!;
      band[e + 15]! += tri[at + 6]!;
      band[e + 14]! += tri[at + 7]!;
      band[e + 13]! += tri[at + 8]!;
      band[e + 12]! += tri[at + 9]!;
      return;
    }
    const { bx, by, cpx, cpy } = this;
    const split = F - first;
    for (let r = 0; r < 4; r++) {
      if (r < split) continue;
      const row = first + r - F;
      const t = at + (r * (r + 1)) / 2;
      let c = 0;
      for (; c < split; c++) {
        const v = tri[t + c]!;
        bx[row]! -= v * cpx[first + c]!;
        by[row]! -= v * cpy[first + c]!;
      }
      const diag = this.#at + row * (BANDWIDTH + 1) + r;
      for (; c <= r; c++) band[diag - c]! += tri[t + c]!;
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
  /**
   * Span, parameter and basis weights by sample index modulo MEMO: a sample is read
   * again by every step whose window holds it. `#memoK` names the sample whose span and
   * parameter are final (its span no longer cut short by the piece's end), −1 for none;
   * the weights are kept under the parameter they were computed for.
   */
  readonly #memoU = new Float64Array(MEMO).fill(Number.NaN);
  readonly #memoB = new Float64Array(MEMO * 4);
  readonly #memoK = new Int32Array(MEMO).fill(-1);
  readonly #memoSpan = new Int32Array(MEMO);
  /** The solution of the last `#solve`, relative to the piece's first point. */
  #sx: Float64Array = new Float64Array(0);
  #sy: Float64Array = new Float64Array(0);
  /** λ × SMOOTH's lower triangle for the λ it was made for. */
  readonly #smooth = new Float64Array(10);
  #smoothLambda = Number.NaN;
  /**
   * Each span's sample rows summed (SUMS values per span), so that a step adds one sum
   * per span of its window instead of a row per sample. A sample is summed once a fit
   * ends past it: its span, parameter and speed no longer change then, and the fits
   * that follow end no earlier.
   */
  #sums = new Float64Array(16 * SUMS);
  /** Per span: INSIDE and ON_KNOT, for summed samples past its first knot and on it. */
  #marks = new Uint8Array(16);
  /** The first sample not summed yet. */
  #summed = 0;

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
    this.#summed = failure.startIdx;
    // A new piece measures arc length from its own start.
    this.#memoK.fill(-1);
    this.#sums.fill(0);
    this.#marks.fill(0);
    this.#transition = {
      failureIdx: failure.failureIdx,
      x1: failure.x1,
      y1: failure.y1,
      x2: failure.x2,
      y2: failure.y2
    };
    // The piece starts at the newest sample, ahead of the cleared ones that come next:
    // nothing is summed until those.
    this.#fit(endIdx, false);
  }

  onCleared(j: number): void {
    if (!this.active || j <= this.#start) return;
    if (this.#buf.s[j]! - this.#s0 < 1) return;
    this.#fit(j, true);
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

  /**
   * The span holding sample k, with the sample's parameter in it and its basis weights
   * memoised in slot k & (MEMO − 1) (`#memoU`, and `#memoB` from `weightsAt(k)`).
   */
  #place(k: number): number {
    const slot = k & (MEMO - 1);
    if (this.#memoK[slot] === k) return this.#memoSpan[slot]!;
    const at = slot * 4;
    const K = this.#p.knotDistancePx;
    const arc = this.#buf.s[k]! - this.#s0;
    const raw = Math.floor(arc / K);
    const span = Math.min(this.#spans - 1, Math.max(0, raw));
    const u = Math.min(1, Math.max(0, (arc - span * K) / K));
    if (this.#memoU[slot] !== u) {
      basis(u, this.#b);
      this.#memoB.set(this.#b, at);
      this.#memoU[slot] = u;
    }
    // Spans only grow: one that holds the sample's arc length holds it for good.
    this.#memoK[slot] = raw <= span ? k : -1;
    this.#memoSpan[slot] = span;
    return span;
  }

  /** λ × SMOOTH's lower triangle row by row, made again only when λ changes. */
  #smoothing(lambda: number): Float64Array {
    if (this.#smoothLambda !== lambda) {
      for (let r = 0; r < 4; r++)
        for (let c = 0; c <= r; c++) this.#smooth[(r * (r + 1)) / 2 + c] = lambda * SMOOTH[r]![c]!;
      this.#smoothLambda = lambda;
    }
    return this.#smooth;
  }

  /** Sample k's tolerance. */
  #sigma(k: number): number {
    const p = this.#p;
    return Math.min(p.baseTolerance + p.slopFactor * this.#buf.v[k]!, p.maxTolerance);
  }

  /** Sums the rows of the samples before `end` not summed yet into their spans. */
  #sumUpTo(end: number): void {
    const b = this.#buf;
    if (this.#marks.length < this.#spans) {
      const size = this.#spans * 2;
      const sums = new Float64Array(size * SUMS);
      sums.set(this.#sums);
      this.#sums = sums;
      const marks = new Uint8Array(size);
      marks.set(this.#marks);
      this.#marks = marks;
    }
    const sums = this.#sums;
    const memo = this.#memoB;
    for (let k = this.#summed; k < end; k++) {
      const span = this.#place(k);
      const at = weightsAt(k);
      const u = this.#memoU[k & (MEMO - 1)]!;
      this.#marks[span]! |= u > 0 ? INSIDE : ON_KNOT;
      const sigma = this.#sigma(k);
      const w = 1 / (sigma * sigma);
      const tx = b.x[k]! - this.#ox;
      const ty = b.y[k]! - this.#oy;
      const base = span * SUMS;
      for (let r = 0; r < 4; r++) {
        const cr = memo[at + r]! * w;
        sums[base + SUM_X + r]! += cr * tx;
        sums[base + SUM_Y + r]! += cr * ty;
        const tri = base + (r * (r + 1)) / 2;
        for (let c = 0; c <= r; c++) sums[tri + c]! += cr * memo[at + c]!;
      }
    }
    if (end > this.#summed) this.#summed = end;
  }

  /** Fits the piece up to `end`; `sum` when the fits that follow end no earlier. */
  #fit(end: number, sum: boolean): void {
    const b = this.#buf;
    const K = this.#p.knotDistancePx;
    const length = b.s[end]! - this.#s0;
    this.#spans = Math.max(this.#spans, Math.ceil(length / K), 1);
    const n = this.#spans;
    const C = n + 3;
    // Frozen points keep the previous fit's values, so never more than it solved.
    const F = Math.min(Math.max(0, C - SOLVED), this.#count);
    if (sum) this.#sumUpTo(end);
    const solved = this.#solve(end, n, F, false) || this.#solve(end, n, F, true);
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
    this.#cpx.set(this.#sx, F);
    this.#cpy.set(this.#sy, F);
    this.#count = C;
    this.#frozen = F;
    this.#lastEnd = end;
    this.beziers = this.#bezierList(length);
    this.#maxLoss = this.#loss(end);
    this.#onFit(this.#record(false));
  }

  /** Solves the step's system into `#sx` and `#sy`; false when it has no finite solution. */
  #solve(end: number, n: number, F: number, smoothEverywhere: boolean): boolean {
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
    const memo = this.#memoB;
    // The window holds the samples past arc length arcMin: those of spans from firstSpan
    // on, but for a sample on firstSpan's first knot when arcMin is that knot, whose row
    // weighs only frozen points (its sum adds only zeros to the system).
    const inWindow = arcMin < 0 ? INSIDE | ON_KNOT : INSIDE;
    const marks = this.#marks;
    const marked = Math.min(n, marks.length);
    for (let span = firstSpan; span < marked; span++)
      if (marks[span]! & (span > firstSpan ? INSIDE | ON_KNOT : inWindow))
        hasData[span - firstSpan] = 1;
    eq.addSpans(firstSpan, marked, hasData, this.#sums);
    // The samples not summed yet, up to the end, a row each.
    const summed = Math.max(this.#start, this.#summed);
    let k = end;
    while (k > summed && b.s[k - 1]! - this.#s0 > arcMin) k--;
    if (!(b.s[k]! - this.#s0 > arcMin)) k++;
    for (; k <= end; k++) {
      const span = this.#place(k);
      const at = weightsAt(k);
      if (span >= firstSpan) hasData[span - firstSpan] = 1;
      const sigma = this.#sigma(k);
      eq.addRow(span, 4, memo, at, 1 / (sigma * sigma), b.x[k]! - this.#ox, b.y[k]! - this.#oy);
    }
    const smooth = this.#smoothing(this.#p.lambda / K ** 3);
    eq.addQuadratics(firstSpan, n, hasData, smoothEverywhere, smooth);
    // The start conditions hold while any of the first three points is solved: with
    // one or two frozen the start would otherwise drift off the piece's first point.
    if (F < 3) {
      eq.addRow(0, 3, SECOND, 0, HARD, 0, 0);
      eq.addRow(1, 1, ONE, 0, HARD, 0, 0);
    }
    eq.addRow(C - 3, 3, SECOND, 0, HARD, 0, 0);
    if (length(b, end, this.#s0) > 1) {
      const span = this.#place(end);
      const at = weightsAt(end);
      eq.addRow(span, 4, memo, at, HARD, b.x[end]! - this.#ox, b.y[end]! - this.#oy);
    }
    const m = C - F;
    if (this.#factor.length < m * (BANDWIDTH + 1))
      this.#factor = new Float64Array(2 * m * (BANDWIDTH + 1));
    const l = choleskyBanded(eq.a, this.#factor);
    if (!l) return false;
    const sx = solveCholeskyBanded(l, m, BANDWIDTH, eq.headX(m));
    const sy = solveCholeskyBanded(l, m, BANDWIDTH, eq.headY(m));
    for (let i = 0; i < m; i++)
      if (!Number.isFinite(sx[i]!) || !Number.isFinite(sy[i]!)) return false;
    this.#sx = sx;
    this.#sy = sy;
    return true;
  }

  /**
   * The Béziers up to the current end. Spans over frozen points only keep the Béziers
   * of earlier fits, so each step costs the same however long the piece is; the list
   * is the fitter's own and grows in place while the piece lasts, the Béziers past the
   * kept ones rewritten in place (a step makes no new object for a span it had before).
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
    const had = out.length;
    this.#whole = keep;
    const ox = this.#ox;
    const oy = this.#oy;
    for (let i = keep; i <= last; i++) {
      const cut = i === last && f < 0.999;
      if (!cut && this.#whole === i) this.#whole = i + 1;
      // The span's Bézier, relative to the piece's first point.
      const x0 = (X[i]! + 4 * X[i + 1]! + X[i + 2]!) / 6;
      const y0 = (Y[i]! + 4 * Y[i + 1]! + Y[i + 2]!) / 6;
      const x1 = (2 * X[i + 1]! + X[i + 2]!) / 3;
      const y1 = (2 * Y[i + 1]! + Y[i + 2]!) / 3;
      const x2 = (X[i + 1]! + 2 * X[i + 2]!) / 3;
      const y2 = (Y[i + 1]! + 2 * Y[i + 2]!) / 3;
      const x3 = (X[i + 1]! + 4 * X[i + 2]! + X[i + 3]!) / 6;
      const y3 = (Y[i + 1]! + 4 * Y[i + 2]! + Y[i + 3]!) / 6;
      if (cut) {
        // The part up to f (de Casteljau), computed as `splitBezier` does but without
        // its objects: a step cuts one span.
        const ax = x0 + (x1 - x0) * f;
        const ay = y0 + (y1 - y0) * f;
        const bx = x1 + (x2 - x1) * f;
        const by = y1 + (y2 - y1) * f;
        const dx = ax + (bx - ax) * f;
        const dy = ay + (by - ay) * f;
        const ex = bx + (x2 + (x3 - x2) * f - bx) * f;
        const ey = by + (y2 + (y3 - y2) * f - by) * f;
        const px = dx + (ex - dx) * f;
        const py = dy + (ey - dy) * f;
        put(out, i, had, x0 + ox, y0 + oy, ax + ox, ay + oy, dx + ox, dy + oy, px + ox, py + oy);
        continue;
      }
      put(out, i, had, x0 + ox, y0 + oy, x1 + ox, y1 + oy, x2 + ox, y2 + oy, x3 + ox, y3 + oy);
    }
    if (out.length !== last + 1) out.length = last + 1;
    return out;
  }

  /**
   * The largest of `max` and the residuals over σ of the samples from..to − 1, each
   * residual (to the spline at the sample's own arc position) kept in the buffer.
   */
  #worst(from: number, to: number, max: number): number {
    const b = this.#buf;
    const { x: px, y: py, curveDeviation } = b;
    const w = this.#memoB;
    const X = this.#cpx;
    const Y = this.#cpy;
    const ox = this.#ox;
    const oy = this.#oy;
    // The control points of the span of the sample before, samples coming in span order.
    let span = -1;
    let x0 = 0;
    let x1 = 0;
    let x2 = 0;
    let x3 = 0;
    let y0 = 0;
    let y1 = 0;
    let y2 = 0;
    let y3 = 0;
    for (let k = from; k < to; k++) {
      const ks = this.#place(k);
      const at = weightsAt(k);
      if (ks !== span) {
        span = ks;
        x0 = X[span]!;
        x1 = X[span + 1]!;
        x2 = X[span + 2]!;
        x3 = X[span + 3]!;
        y0 = Y[span]!;
        y1 = Y[span + 1]!;
        y2 = Y[span + 2]!;
        y3 = Y[span + 3]!;
      }
      const w0 = w[at]!;
      const w1 = w[at + 1]!;
      const w2 = w[at + 2]!;
      const w3 = w[at + 3]!;
      // summed from 0 as a running sum would be (so a −0 term still gives +0)
      const x = 0 + w0 * x0 + w1 * x1 + w2 * x2 + w3 * x3;
      const y = 0 + w0 * y0 + w1 * y1 + w2 * y2 + w3 * y3;
      // `norm` written out: this runs for every sample of every fit, and under the test
      // runner's module loader each call to another module's export is a lookup
      const dx = px[k]! - ox - x;
      const dy = py[k]! - oy - y;
      const d = Math.sqrt(dx * dx + dy * dy);
      curveDeviation[k] = d;
      max = Math.max(max, d / this.#sigma(k));
    }
    return max;
  }

  #loss(end: number): number {
    const s = this.#buf.s;
    const K = this.#p.knotDistancePx;
    // Points whose four control points are all frozen keep their residual for good.
    const settledArc = K * (this.#frozen - 3);
    let settled = this.#settled;
    while (settled <= end && s[settled]! - this.#s0 < settledArc) settled++;
    this.#settledMax = this.#worst(this.#settled, settled, this.#settledMax);
    this.#settled = settled;
    return this.#worst(settled, end + 1, this.#settledMax);
  }
}

/** Where in the basis memo the weights of sample k lie. */
const weightsAt = (k: number) => (k & (MEMO - 1)) * 4;

const length = (b: GestureBuffer, end: number, s0: number) => b.s[end]! - s0;

/** Sets Bézier i of `out`: the one there rewritten when i is below `had`, else a new one. */
function put(
  out: BezierRecord[],
  i: number,
  had: number,
  p0x: number,
  p0y: number,
  p1x: number,
  p1y: number,
  p2x: number,
  p2y: number,
  p3x: number,
  p3y: number
): void {
  if (i >= had) {
    out.push({ p0x, p0y, p1x, p1y, p2x, p2y, p3x, p3y });
    return;
  }
  const q = out[i]!;
  q.p0x = p0x;
  q.p0y = p0y;
  q.p1x = p1x;
  q.p1y = p1y;
  q.p2x = p2x;
  q.p2y = p2y;
  q.p3x = p3x;
  q.p3y = p3y;
}
