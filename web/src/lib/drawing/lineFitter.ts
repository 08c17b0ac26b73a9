// One straight-line hypothesis per piece of a stroke; it fails once a point lies
// further from the chord than a tolerance that grows with length and speed.
import type { GestureBuffer } from './gestureBuffer';
import type { LineFailure, LineFit } from './fits';
import type { StrokeParameters } from './parameters';

export class LineFitter {
  #start = 0;
  #holds = true;
  readonly #buf: GestureBuffer;
  readonly #p: StrokeParameters['line'];
  readonly #onFit: (f: LineFit) => void;
  readonly #onFailure: (f: LineFailure, atCorner: boolean) => void;

  constructor(
    buf: GestureBuffer,
    params: StrokeParameters['line'],
    onFit: (f: LineFit) => void,
    onFailure: (f: LineFailure, atCorner: boolean) => void
  ) {
    this.#buf = buf;
    this.#p = params;
    this.#onFit = onFit;
    this.#onFailure = onFailure;
  }

  /** The largest loss over the piece up to j, ignoring the trimmed ends; none while degenerate. */
  #loss(j: number, trimEnd: boolean): number | undefined {
    const b = this.#buf;
    const p = this.#p;
    const i0 = this.#start;
    const ax = b.x[i0]!;
    const ay = b.y[i0]!;
    const dx = b.x[j]! - ax;
    const dy = b.y[j]! - ay;
    const len = Math.hypot(dx, dy);
    if (len <= 1e-10) return undefined;
    const L = b.s[j]! - b.s[i0]!;
    const lo = p.trimFraction * L;
    const hi = (1 - p.trimFraction) * L;
    let max = 0;
    for (let k = i0; k <= j; k++) {
      const d = Math.abs((b.x[k]! - ax) * dy - (b.y[k]! - ay) * dx) / len;
      const loss =
        d /
        Math.min(p.baseTolerance + p.lengthFactor * L + p.speedFactor * b.v[k]!, p.maxTolerance);
      b.lineDeviation[k] = d;
      b.lineLoss[k] = loss;
      const arc = b.s[k]! - b.s[i0]!;
      if (arc > lo && (!trimEnd || arc < hi)) max = Math.max(max, loss);
    }
    return max;
  }

  #record(j: number, dried: boolean, maxLoss: number): LineFit {
    const b = this.#buf;
    const i0 = this.#start;
    return {
      kind: 'line',
      startIdx: i0,
      endIdx: j,
      dried,
      maxLoss,
      x1: b.x[i0]!,
      y1: b.y[i0]!,
      x2: b.x[j]!,
      y2: b.y[j]!
    };
  }

  #fail(j: number, atCorner: boolean): void {
    const b = this.#buf;
    const i0 = this.#start;
    this.#holds = false;
    this.#onFailure(
      { failureIdx: j, startIdx: i0, x1: b.x[i0]!, y1: b.y[i0]!, x2: b.x[j]!, y2: b.y[j]! },
      atCorner
    );
  }

  onCleared(j: number): void {
    if (!this.#holds || j <= this.#start) return;
    const loss = this.#loss(j, false);
    if (loss === undefined) return;
    if (loss > 1) this.#fail(j, false);
    else this.#onFit(this.#record(j, false, loss));
  }

  onCorner(j: number): void {
    if (this.#holds && j > this.#start) {
      const loss = this.#loss(j, true);
      if (loss !== undefined) {
        if (loss > 1) this.#fail(j, true);
        else this.#onFit(this.#record(j, true, loss));
      }
    }
    this.#start = j;
    this.#holds = true;
  }
}
