// The samples of one stroke in container pixels, in typed arrays that grow by doubling.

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
    const grow = (a: Float64Array, fill: number) => {
      const b = new Float64Array(size).fill(fill);
      b.set(a.subarray(0, this.len));
      return b;
    };
    this.x = grow(this.x, 0);
    this.y = grow(this.y, 0);
    this.t = grow(this.t, 0);
    this.s = grow(this.s, 0);
    this.v = grow(this.v, 0);
    this.strawRatioNarrow = grow(this.strawRatioNarrow, Number.NaN);
    this.strawRatioWide = grow(this.strawRatioWide, Number.NaN);
    this.strawRatioWideSym = grow(this.strawRatioWideSym, Number.NaN);
    this.strawSharpness = grow(this.strawSharpness, Number.NaN);
    this.lineDeviation = grow(this.lineDeviation, Number.NaN);
    this.lineLoss = grow(this.lineLoss, Number.NaN);
    this.curveDeviation = grow(this.curveDeviation, Number.NaN);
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
    const n = this.len;
    if (n === 0) return { x: Number.NaN, y: Number.NaN };
    if (a <= 0) return { x: this.x[0]!, y: this.y[0]! };
    if (a >= this.s[n - 1]!) return { x: this.x[n - 1]!, y: this.y[n - 1]! };
    let i = Math.max(0, Math.min(hint, n - 2));
    while (i > 0 && this.s[i]! > a) i--;
    while (i < n - 2 && this.s[i + 1]! < a) i++;
    const span = this.s[i + 1]! - this.s[i]!;
    const f = span > 0 ? (a - this.s[i]!) / span : 0;
    return {
      x: this.x[i]! + f * (this.x[i + 1]! - this.x[i]!),
      y: this.y[i]! + f * (this.y[i + 1]! - this.y[i]!)
    };
  }
}
