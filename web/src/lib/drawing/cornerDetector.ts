// Finds the corners of a stroke while it is drawn, from straightness ratios over
// bounded arc windows and from dips in speed.
import type { GestureBuffer } from './gestureBuffer';
import type { StrokeParameters } from './parameters';

export type CornerReason = 'ANGLE' | 'SPEED' | 'END';

export interface Corner {
  index: number;
  reason: CornerReason;
}

interface GeometricRun {
  waived: boolean;
  bestIdx: number;
  bestRatio: number;
  scalePassed: boolean;
  sawSpeed: boolean;
}

export class CornerDetector {
  readonly corners: Corner[] = [];
  lastCleared = -1;
  readonly #buf: GestureBuffer;
  readonly #p: StrokeParameters['corner'];
  readonly #onCleared: (i: number) => void;
  readonly #onCorner: (c: Corner) => void;
  #next = 0;
  #geo: GeometricRun | undefined;
  #speed: { idx: number } | undefined;
  readonly #ahead: number;
  readonly #behind: number;
  readonly #narrowAhead: number;
  readonly #narrowBehind: number;
  readonly #p0 = { x: 0, y: 0 };
  readonly #p1 = { x: 0, y: 0 };

  constructor(
    buf: GestureBuffer,
    params: StrokeParameters['corner'],
    onCleared: (i: number) => void,
    onCorner: (c: Corner) => void
  ) {
    if (!(params.W > 0) || !(params.W_scale_behind > 0))
      throw new RangeError('W and W_scale_behind must be > 0');
    if (!(params.W_scale_factor > 1)) throw new RangeError('W_scale_factor must be > 1');
    this.#buf = buf;
    this.#p = params;
    this.#onCleared = onCleared;
    this.#onCorner = onCorner;
    this.#ahead = params.W;
    this.#behind = params.W_scale_behind;
    this.#narrowAhead = params.W / params.W_scale_factor;
    this.#narrowBehind = params.W_scale_behind / params.W_scale_factor;
  }

  /** Examines, in order, every point the trace has grown at least W beyond. */
  update(): void {
    const b = this.#buf;
    const end = b.s[b.len - 1]!;
    while (this.#next < b.len && end - b.s[this.#next]! >= this.#ahead) this.#examine(this.#next++);
  }

  get #lastCornerArc(): number | undefined {
    const c = this.corners[this.corners.length - 1]!;
    return c ? this.#buf.s[c.index]! : undefined;
  }

  #clearTo(i: number): void {
    while (this.lastCleared < i) this.#onCleared(++this.lastCleared);
  }

  #emit(index: number, reason: CornerReason): void {
    const last = this.#lastCornerArc;
    if (last !== undefined && !(Math.abs(this.#buf.s[index]! - last) > this.#p.mergeRadiusPx))
      return;
    if (this.corners.some((c) => c.index === index)) return;
    this.#clearTo(index);
    const c = { index, reason };
    this.corners.push(c);
    this.#onCorner(c);
  }

  #ratio(from: number, to: number, hint: number): number {
    const b = this.#buf;
    const p = b.pointAtInto(from, hint, this.#p0);
    const q = b.pointAtInto(to, hint, this.#p1);
    const arc = to - from;
    return arc > 0 ? Math.hypot(q.x - p.x, q.y - p.y) / arc : Number.NaN;
  }

  #examine(i: number): void {
    const b = this.#buf;
    const p = this.#p;
    const s = b.s[i]!;
    const v = b.v[i]!;
    const end = b.s[b.len - 1]!;
    const h = this.#ahead;

    let behindIdx = i;
    while (behindIdx > 0 && s - b.s[behindIdx]! < this.#behind) behindIdx--;
    let aheadIdx = i;
    while (aheadIdx < b.len - 1 && b.s[aheadIdx]! - s < h) aheadIdx++;
    let behind6 = i;
    while (behind6 > 0 && s - b.s[behind6]! < h) behind6--;
    const ahead6 = aheadIdx;

    let speedCandidate = false;
    if (v < p.absSpeedGate) {
      let maxBehind = 0;
      for (let k = behindIdx; k <= i; k++) maxBehind = Math.max(maxBehind, b.v[k]!);
      let maxAhead = 0;
      for (let k = i; k <= aheadIdx; k++) maxAhead = Math.max(maxAhead, b.v[k]!);
      const ref = Math.min(maxBehind, maxAhead);
      if (ref > 0 && v < p.relSpeedDip * ref) {
        const a1 = Math.atan2(b.y[i]! - b.y[behind6]!, b.x[i]! - b.x[behind6]!);
        const a2 = Math.atan2(b.y[ahead6]! - b.y[i]!, b.x[ahead6]! - b.x[i]!);
        let turn = Math.abs(a2 - a1) * (180 / Math.PI);
        if (turn > 180) turn = 360 - turn;
        speedCandidate = turn > p.minTurnAngle;
      }
    }

    const lo = (d: number) => Math.max(0, s - d);
    const hi = (d: number) => Math.min(end, s + d);
    const wideFrom = lo(this.#behind);
    const wideTo = hi(h);
    const wide =
      s - wideFrom > this.#behind / 2 && wideTo - s > h / 2
        ? this.#ratio(wideFrom, wideTo, i)
        : Number.NaN;
    const symFrom = lo(h);
    const symTo = hi(h);
    const sym =
      s - symFrom > h / 2 && symTo - s > h / 2 ? this.#ratio(symFrom, symTo, i) : Number.NaN;
    const narFrom = lo(this.#narrowBehind);
    const narTo = hi(this.#narrowAhead);
    const narrow =
      s - narFrom > this.#narrowBehind / 2 && narTo - s > this.#narrowAhead / 2
        ? this.#ratio(narFrom, narTo, i)
        : Number.NaN;
    const sharp = wide / (narrow + 1e-6);
    b.strawRatioWide[i] = wide;
    b.strawRatioWideSym[i] = sym;
    b.strawRatioNarrow[i] = narrow;
    b.strawSharpness[i] = sharp;

    const geometric = Number.isFinite(sym) && sym < p.strawThreshold;
    if (geometric) {
      if (!this.#geo) {
        const last = this.#lastCornerArc;
        // A run close behind the last corner needs no multiscale test.
        const waiveDistance = this.#behind + 2 * h;
        this.#geo = {
          waived: last !== undefined && Math.abs(s - last) <= waiveDistance,
          bestIdx: i,
          bestRatio: sym,
          scalePassed: false,
          sawSpeed: false
        };
        this.#speed = undefined;
      }
      const g = this.#geo;
      if (sym < g.bestRatio) {
        g.bestRatio = sym;
        g.bestIdx = i;
      }
      if (Number.isFinite(narrow) && sharp > p.multiscaleThreshold) g.scalePassed = true;
      if (speedCandidate) g.sawSpeed = true;
      return;
    }
    if (this.#geo) {
      const g = this.#geo;
      this.#geo = undefined;
      if (g.scalePassed || g.waived) this.#emit(g.bestIdx, g.sawSpeed ? 'SPEED' : 'ANGLE');
    }
    if (speedCandidate) {
      if (!this.#speed || v < b.v[this.#speed.idx]!) this.#speed = { idx: i };
      return;
    }
    if (this.#speed) {
      const idx = this.#speed.idx;
      this.#speed = undefined;
      this.#emit(idx, 'SPEED');
    }
    this.#clearTo(i);
  }

  /** Clears every remaining point and closes the stroke with an END corner. */
  finalize(): void {
    const b = this.#buf;
    if (b.len === 0) return;
    const last = b.len - 1;
    this.#clearTo(last);
    const arc = this.#lastCornerArc;
    if (arc === undefined || arc !== b.s[last]!) {
      const c = { index: last, reason: 'END' as const };
      this.corners.push(c);
      this.#onCorner(c);
    }
  }
}
