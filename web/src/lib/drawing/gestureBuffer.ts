// The samples of one stroke in container pixels, in typed arrays that grow by doubling
// (each growth one block for all of them). Entries at and past `len` are not samples.

export type PointListener = (index: number) => void;

export class GestureBuffer {
  x = new Float64Array(256);
  y = new Float64Array(256);
  t = new Float64Array(256);
  s = new Float64Array(256);
  v = new Float64Array(256);
  strawRatioNarrow = new Float64Array(256).fill(Number.NaN);
  strawRatioWide = new Float64Array(256).fill(Number.NaN);
  strawRatioWideSym = new Float64Array(256).fill(Number.NaN);
  strawSharpness = new Float64Array(256).fill(Number.NaN);
  lineDeviation = new Float64Array(256).fill(Number.NaN);
  lineLoss = new Float64Array(256).fill(Number.NaN);
  curveDeviation = new Float64Array(256).fill(Number.NaN);
  len = 0;
  readonly #listeners: PointListener[] = [];

  get capacity(): number {
    return this.x.length;
  }

  onPoint(listener: PointListener): void {
    this.#listeners.push(listener);
  }

  #grow(needed: number): void {
    const size = Math.max(needed, this.capacity * 2);
    const len = this.len;
    const block = new ArrayBuffer(size * 8 * 12);
    let at = 0;
    // The samples so far are copied once. The new tail is left as it is: a sample's
    // derived values are set to NaN when it is pushed, so that fresh memory is only
    // touched as the stroke reaches it.
    const grow = (a: Float64Array) => {
      const b = new Float64Array(block, at, size);
      at += size * 8;
      b.set(a.subarray(0, len));
      return b;
    };
    this.x = grow(this.x);
    this.y = grow(this.y);
    this.t = grow(this.t);
    this.s = grow(this.s);
    this.v = grow(this.v);
    this.strawRatioNarrow = grow(this.strawRatioNarrow);
    this.strawRatioWide = grow(this.strawRatioWide);
    this.strawRatioWideSym = grow(this.strawRatioWideSym);
    this.strawSharpness = grow(this.strawSharpness);
    this.lineDeviation = grow(this.lineDeviation);
    this.lineLoss = grow(this.lineLoss);
    this.curveDeviation = grow(this.curveDeviation);
  }

  /** Adds a sample; one closer than 1 px to the previous one (or not finite) is dropped. */
  push(p: { x: number; y: number; t: number }): boolean {
    if (!Number.isFinite(p.x) || !Number.isFinite(p.y) || !Number.isFinite(p.t)) return false;
    const i = this.len;
    if (i > 0) {
      const d = Math.hypot(p.x - this.x[i - 1]!, p.y - this.y[i - 1]!);
      if (d < 1) return false;
      if (i + 1 > this.capacity) this.#grow(i + 1);
      this.s[i] = this.s[i - 1]! + d;
      this.v[i] = this.v[i - 1]!;
    } else {
      this.s[0] = 0;
      this.v[0] = 0;
    }
    this.x[i] = p.x;
    this.y[i] = p.y;
    this.t[i] = p.t;
    // Derived values are computed later, by the detector and the fitters.
    this.strawRatioNarrow[i] = Number.NaN;
    this.strawRatioWide[i] = Number.NaN;
    this.strawRatioWideSym[i] = Number.NaN;
    this.strawSharpness[i] = Number.NaN;
    this.lineDeviation[i] = Number.NaN;
    this.lineLoss[i] = Number.NaN;
    this.curveDeviation[i] = Number.NaN;
    this.len = i + 1;
    if (i >= 2) {
      const ds = this.s[i]! - this.s[i - 2]!;
      const dt = this.t[i]! - this.t[i - 2]!;
      if (dt > 0) {
        this.v[i - 1] = ds / dt;
        this.v[i] = ds / dt;
      }
    }
    const final = i === 0 ? 0 : i - 1;
    for (const l of this.#listeners) l(final);
    return true;
  }

  /** The point at arc length a, interpolated linearly along the trace (clamped). */
  pointAt(a: number, hint = 0): { x: number; y: number } {
    return this.pointAtInto(a, hint, { x: 0, y: 0 });
  }

  /** `pointAt` written into `out`, for callers that sample often. */
  pointAtInto(a: number, hint: number, out: { x: number; y: number }): { x: number; y: number } {
    const n = this.len;
    if (n === 0) {
      out.x = Number.NaN;
      out.y = Number.NaN;
      return out;
    }
    if (a <= 0) {
      out.x = this.x[0]!;
      out.y = this.y[0]!;
      return out;
    }
    if (a >= this.s[n - 1]!) {
      out.x = this.x[n - 1]!;
      out.y = this.y[n - 1]!;
      return out;
    }
    let i = Math.max(0, Math.min(hint, n - 2));
    while (i > 0 && this.s[i]! > a) i--;
    while (i < n - 2 && this.s[i + 1]! < a) i++;
    const span = this.s[i + 1]! - this.s[i]!;
    const f = span > 0 ? (a - this.s[i]!) / span : 0;
    out.x = this.x[i]! + f * (this.x[i + 1]! - this.x[i]!);
    out.y = this.y[i]! + f * (this.y[i + 1]! - this.y[i]!);
    return out;
  }
}
