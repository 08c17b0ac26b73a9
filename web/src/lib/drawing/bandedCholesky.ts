// Cholesky factorisation of a symmetric positive definite banded matrix, kept as
// its lower band: entry (i, j) with i - bw <= j <= i sits at band[i * (bw + 1) + (i - j)].

export class BandedMatrix {
  readonly band: Float64Array;
  /** `band`, when given, is the zeroed storage to use (size × (bandwidth + 1) entries). */
  constructor(
    readonly size: number,
    readonly bandwidth: number,
    band?: Float64Array
  ) {
    this.band = band ?? new Float64Array(size * (bandwidth + 1));
  }
  /** Adds v at (i, j); only the lower half is kept, so (j, i) is the same entry. */
  add(i: number, j: number, v: number): void {
    if (j > i) [i, j] = [j, i];
    const off = i - j;
    if (off > this.bandwidth) throw new RangeError('outside the band');
    this.band[i * (this.bandwidth + 1) + off]! += v;
  }
  get(i: number, j: number): number {
    if (j > i) [i, j] = [j, i];
    const off = i - j;
    return off > this.bandwidth ? 0 : this.band[i * (this.bandwidth + 1) + off]!;
  }
}

/**
 * Fresh zeroed storage for many small matrices, cut from shared blocks: a typed array
 * of its own memory costs far more to make and collect than a view into a block. A
 * block is never cut twice, so a matrix keeps its entries however long it is held.
 */
export class BandStore {
  #block = new ArrayBuffer(0);
  #at = 0;
  take(length: number): Float64Array {
    const bytes = length * 8;
    if (this.#at + bytes > this.#block.byteLength) {
      this.#block = new ArrayBuffer(Math.max(BLOCK_BYTES, bytes));
      this.#at = 0;
    }
    const out = new Float64Array(this.#block, this.#at, length);
    this.#at += bytes;
    return out;
  }
}

const BLOCK_BYTES = 64 * 1024;

/**
 * The lower factor L (A = L Lᵀ) in the same band layout, or none on a non-positive pivot.
 * `into`, when given and large enough, is written instead of a new array (only the band
 * entries the solver reads are set).
 */
export function choleskyBanded(a: BandedMatrix, into?: Float64Array): Float64Array | undefined {
  const { size: m, bandwidth: bw } = a;
  const w = bw + 1;
  const l = into && into.length >= m * w ? into : new Float64Array(m * w);
  for (let i = 0; i < m; i++) {
    const lo = Math.max(0, i - bw);
    for (let j = lo; j <= i; j++) {
      let sum = a.band[i * w + (i - j)]!;
      for (let k = Math.max(lo, j - bw); k < j; k++)
        sum -= l[i * w + (i - k)]! * l[j * w + (j - k)]!;
      if (i === j) {
        if (!(sum > 0)) return undefined;
        l[i * w] = Math.sqrt(sum);
      } else {
        l[i * w + (i - j)] = sum / l[j * w]!;
      }
    }
  }
  return l;
}

/** Solves L Lᵀ x = b by forward and back substitution; b is overwritten with x. */
export function solveCholeskyBanded(
  l: Float64Array,
  m: number,
  bw: number,
  b: Float64Array
): Float64Array {
  const w = bw + 1;
  for (let i = 0; i < m; i++) {
    let s = b[i]!;
    for (let k = Math.max(0, i - bw); k < i; k++) s -= l[i * w + (i - k)]! * b[k]!;
    b[i] = s / l[i * w]!;
  }
  for (let i = m - 1; i >= 0; i--) {
    let s = b[i]!;
    for (let k = i + 1; k <= Math.min(m - 1, i + bw); k++) s -= l[k * w + (k - i)]! * b[k]!;
    b[i] = s / l[i * w]!;
  }
  return b;
}
