// Wires the buffer, the corner detector and the two fitters of one stroke.
import { CornerDetector, type Corner } from './cornerDetector';
import { CurveFitter } from './curveFitter';
import { assembleShape, type Fit, type ShapeVertex } from './fits';
import { GestureBuffer } from './gestureBuffer';
import { LineFitter } from './lineFitter';
import { STROKE_PARAMETERS, type StrokeParameters } from './parameters';

export interface GesturePoint {
  x: number;
  y: number;
  t: number;
}

export class GestureAnalyser {
  readonly buffer = new GestureBuffer();
  /** Fits by start index; a later fit for the same start replaces the earlier one. */
  readonly fits = new Map<number, Fit>();
  /** Set when a piece's fit could not be solved to finite values; the raw trace is kept then. */
  nonFinite = false;
  readonly #detector: CornerDetector;
  readonly #line: LineFitter;
  readonly #curve: CurveFitter;
  readonly #cornerListeners: ((c: Corner) => void)[] = [];
  readonly #fitListeners: ((f: Fit) => void)[] = [];
  #finalized = false;

  constructor(params: StrokeParameters = STROKE_PARAMETERS) {
    const emit = (f: Fit) => {
      this.fits.set(f.startIdx, f);
      for (const l of this.#fitListeners) l(f);
    };
    this.#curve = new CurveFitter(this.buffer, params.curve, emit);
    this.#line = new LineFitter(this.buffer, params.line, emit, (failure, atCorner) => {
      this.#curve.activate(failure, atCorner ? failure.failureIdx : this.buffer.len - 1);
    });
    this.#detector = new CornerDetector(
      this.buffer,
      params.corner,
      (i) => {
        this.#line.onCleared(i);
        this.#curve.onCleared(i);
      },
      (c) => {
        this.#line.onCorner(c.index);
        if (this.#curve.active && this.#curve.failed) this.nonFinite = true;
        this.#curve.onCorner();
        for (const l of this.#cornerListeners) l(c);
      }
    );
    this.buffer.onPoint(() => this.#detector.update());
  }

  push(p: GesturePoint): boolean {
    if (this.#finalized) return false;
    return this.buffer.push(p);
  }

  get corners(): readonly Corner[] {
    return this.#detector.corners;
  }

  get lastCleared(): number {
    return this.#detector.lastCleared;
  }

  onCorner(l: (c: Corner) => void): void {
    this.#cornerListeners.push(l);
  }

  onFit(l: (f: Fit) => void): void {
    this.#fitListeners.push(l);
  }

  finalize(): void {
    if (this.#finalized) return;
    this.#finalized = true;
    this.#detector.finalize();
  }

  /** The recognised shape; empty when a fit was not finite (the raw trace stays then). */
  shape(): ShapeVertex[] {
    if (this.nonFinite) return [];
    const out = assembleShape([...this.fits.values()]);
    return out.every((v) => Number.isFinite(v.x) && Number.isFinite(v.y)) ? out : [];
  }
}
