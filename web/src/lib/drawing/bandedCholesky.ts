// Cholesky factorisation of a symmetric positive definite banded matrix, kept as
// its lower band: entry (i, j) with i - bw <= j <= i sits at band[i * (bw + 1) + (i - j)].

export class BandedMatrix {
  readonly band: Float64Array;
  /**
   * `band`, when given, holds the zeroed storage to use: size × (bandwidth + 1) entries
   * from `offset` on.
   */
  constructor(
    readonly size: number,
    readonly bandwidth: number,
    band?: Float64Array,
    readonly offset = 0
  ) {
    this.band = band ?? new Float64Array(size * (bandwidth + 1));
  }
  /** Adds v at (i, j); only the lower half is kept, so (j, i) is the same entry. */
  add(i: number, j: number, v: number): void {
    if (j > i) [i, j] = [j, i];
    const off = i - j;
    if (off > this.bandwidth) throw new RangeError('outside the band');
    this.band[this.offset + i * (this.bandwidth + 1) + off]! += v;
  }
  get(i: number, j: number): number {
    if (j > i) [i, j] = [j, i];
    const off = i - j;
    return off > this.bandwidth ? 0 : this.band[this.offset + i * (this.bandwidth + 1) + off]!;
  }
}

/**
 * Fresh zeroed matrices for many small systems, their entries cut from shared blocks:
 * a typed array of its own (or a view) costs far more to make and collect than an
 * offset into a block. A block is never cut twice, so a matrix keeps its entries
 * however long it is held.
 */
export class BandStore {
  #block = new Float64Array(0);
  #at = 0;
  take(size: number, bandwidth: number): BandedMatrix {
    const length = size * (bandwidth + 1);
    if (this.#at + length > this.#block.length) {
      this.#block = new Float64Array(Math.max(BLOCK_ENTRIES, length));
      this.#at = 0;
    }
    const out = new BandedMatrix(size, bandwidth, this.#block, this.#at);
    this.#at += length;
    return out;
  }
}

const BLOCK_ENTRIES = 8 * 1024;

/**
 * The lower factor L (A = L Lᵀ) in the same band layout, or none on a non-positive pivot.
 * `into`, when given and large enough, is written instead of a new array (only the band
 * entries the solver reads are set).
 */
export function choleskyBanded(a: BandedMatrix, into?: Float64Array): Float64Array | undefined {
  const { size: m, bandwidth: bw, band, offset } = a;
  const w = bw + 1;
  const l = into && into.length >= m * w ? into : new Float64Array(m * w);
  if (bw === 3) return cholesky3(band, offset, m, l);
  for (let i = 0; i < m; i++) {
    // Row i's entries reach back to lo; so do those of every row j it meets, from j - bw.
    const lo = i > bw ? i - bw : 0;
    const li = i * w + i;
    const ai = offset + i * w + i;
    for (let j = lo; j < i; j++) {
      const lj = j * w + j;
      let sum = band[ai - j]!;
      for (let k = lo; k < j; k++) sum -= l[li - k]! * l[lj - k]!;
      l[li - j] = sum / l[j * w]!;
    }
    let sum = band[ai - i]!;
    for (let k = lo; k < i; k++) sum -= l[li - k]! * l[li - k]!;
    if (!(sum > 0)) return undefined;
    l[i * w] = Math.sqrt(sum);
  }
  return l;
}

/**
 * `choleskyBanded` for bandwidth 3, the products subtracted in the same order: row i
 * reads only rows i − 3 .. i − 1, whose entries it keeps in locals.
 */
function cholesky3(band: Float64Array, offset: number, m: number, l: Float64Array) {
  // Entries of the three rows before i: p = i − 1, q = i − 2, r = i − 3; each as its
  // diagonal (d) and the entries one, two and three left of it (1, 2, 3).
  let p1 = 0;
  let p2 = 0;
  let pd = 0;
  let q1 = 0;
  let qd = 0;
  let rd = 0;
  for (let i = 0; i < m; i++) {
    const a = offset + i * 4;
    let c3 = 0;
    let c2 = 0;
    let c1 = 0;
    let sum: number;
    if (i >= 3) {
      c3 = band[a + 3]! / rd;
      c2 = (band[a + 2]! - c3 * q1) / qd;
      c1 = (band[a + 1]! - c3 * p2 - c2 * p1) / pd;
      sum = band[a]! - c3 * c3 - c2 * c2 - c1 * c1;
    } else if (i === 2) {
      c2 = band[a + 2]! / qd;
      c1 = (band[a + 1]! - c2 * p1) / pd;
      sum = band[a]! - c2 * c2 - c1 * c1;
    } else if (i === 1) {
      c1 = band[a + 1]! / pd;
      sum = band[a]! - c1 * c1;
    } else {
      sum = band[a]!;
    }
    if (!(sum > 0)) return undefined;
    const d = Math.sqrt(sum);
    const li = i * 4;
    l[li] = d;
    l[li + 1] = c1;
    l[li + 2] = c2;
    l[li + 3] = c3;
    rd = qd;
    q1 = p1;
    qd = pd;
    p2 = c2;
    p1 = c1;
    pd = d;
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
  if (bw === 3) return solve3(l, m, b);
  const w = bw + 1;
  for (let i = 0; i < m; i++) {
    const li = i * w + i;
    let s = b[i]!;
    for (let k = i > bw ? i - bw : 0; k < i; k++) s -= l[li - k]! * b[k]!;
    b[i] = s / l[i * w]!;
  }
  for (let i = m - 1; i >= 0; i--) {
    let s = b[i]!;
    const hi = i + bw < m - 1 ? i + bw : m - 1;
    for (let k = i + 1; k <= hi; k++) s -= l[k * w + k - i]! * b[k]!;
    b[i] = s / l[i * w]!;
  }
  return b;
}

/** `solveCholeskyBanded` for bandwidth 3, the products subtracted in the same order. */
function solve3(l: Float64Array, m: number, b: Float64Array): Float64Array {
  // The three values solved last, newest first.
  let x1 = 0;
  let x2 = 0;
  let x3 = 0;
  for (let i = 0; i < m; i++) {
    const li = i * 4;
    let s = b[i]!;
    if (i >= 3) s = s - l[li + 3]! * x3 - l[li + 2]! * x2 - l[li + 1]! * x1;
    else if (i === 2) s = s - l[li + 2]! * x2 - l[li + 1]! * x1;
    else if (i === 1) s -= l[li + 1]! * x1;
    const x = s / l[li]!;
    b[i] = x;
    x3 = x2;
    x2 = x1;
    x1 = x;
  }
  x1 = 0;
  x2 = 0;
  x3 = 0;
  for (let i = m - 1; i >= 0; i--) {
    let s = b[i]!;
    const n = m - 1 - i;
    if (n >= 3) s = s - l[i * 4 + 5]! * x1 - l[i * 4 + 10]! * x2 - l[i * 4 + 15]! * x3;
    else if (n === 2) s = s - l[i * 4 + 5]! * x1 - l[i * 4 + 10]! * x2;
    else if (n === 1) s -= l[i * 4 + 5]! * x1;
    const x = s / l[i * 4]!;
    b[i] = x;
    x3 = x2;
    x2 = x1;
    x1 = x;
  }
  return b;
}
