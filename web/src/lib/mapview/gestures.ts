// Wheel and pointer gestures shared by every pannable view: the map, the area
// editor, floor plans and the photo views all zoom and pan by these rules.

const LINE = 1;
const PAGE = 2;
const LINE_HEIGHT = 16;
const WHEEL_RATE = 0.0015;
const PINCH_RATE = 0.009;
const MAX_STEP = 1.5;
/** Movement from the gesture's start below which nothing pans, so taps reach the tools. */
export const DEAD_ZONE_PX = 3;
/** Spreads at or below this are too close to measure a pinch. */
export const MIN_SPREAD_PX = 10;
const MIN_SCALE = 0.5;
const MAX_SCALE = 2;

export interface WheelInput {
  deltaY: number;
  deltaMode: number;
  ctrlKey: boolean;
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/**
 * Zoom steps of one wheel event. Pages count the height of the element that handles
 * the event, or the window's when it has none; Control marks a touchpad pinch.
 */
export function wheel_zoom_delta(
  e: WheelInput,
  elementHeight?: number,
  windowHeight: number = globalThis.innerHeight ?? 0
): number {
  let d = e.deltaY;
  if (e.deltaMode === LINE) d *= LINE_HEIGHT;
  else if (e.deltaMode === PAGE) d *= elementHeight || windowHeight;
  const step = clamp(-d * (e.ctrlKey ? PINCH_RATE : WHEEL_RATE), -MAX_STEP, MAX_STEP);
  return step === 0 ? 0 : step; // no -0
}

/** The scale factor of one wheel event. */
export const wheel_zoom_factor = (
  e: WheelInput,
  elementHeight?: number,
  windowHeight?: number
): number => 2 ** wheel_zoom_delta(e, elementHeight, windowHeight);

/** Tiles the map library keeps in memory, by the memory the browser reports (GB). */
export function tile_cache_size(deviceMemory: number | undefined, coarsePointer: boolean): number {
  if (deviceMemory === undefined || !Number.isFinite(deviceMemory))
    return coarsePointer ? 256 : 1024;
  if (deviceMemory <= 2) return 128;
  if (deviceMemory <= 4) return 256;
  if (deviceMemory <= 6) return 512;
  return 1024;
}

export interface GesturePoint {
  x: number;
  y: number;
}

/** Called for each applied step: moved by (dx, dy), spread by `scale` about (x, y). */
export type PanZoomCallback = (dx: number, dy: number, scale: number, x: number, y: number) => void;

function centroid(points: readonly GesturePoint[]): GesturePoint {
  let x = 0;
  let y = 0;
  for (const p of points) {
    x += p.x;
    y += p.y;
  }
  return { x: x / points.length, y: y / points.length };
}

const spreadOf = (points: readonly GesturePoint[]): number =>
  points.length < 2 ? 0 : Math.hypot(points[1]!.x - points[0]!.x, points[1]!.y - points[0]!.y);

/**
 * Pan and pinch recognition over the active pointers (container positions, in the
 * order they went down). Steps inside the dead zone are dropped; once a step is
 * applied the gesture is engaged and the caller keeps pointer events from the tools.
 */
export class PanZoomGesture {
  #active = false;
  #count = 0;
  #start: GesturePoint | undefined;
  #last: GesturePoint | undefined;
  #lastSpread = 0;
  #engaged = false;

  constructor(private readonly onPanZoom: PanZoomCallback) {}

  get active(): boolean {
    return this.#active;
  }
  /** True from the first applied step until the gesture ends. */
  get engaged(): boolean {
    return this.#engaged;
  }

  activate(): void {
    this.#reset();
    this.#active = true;
  }
  deactivate(): void {
    this.#reset();
    this.#active = false;
  }

  /** A pointer went down: the gesture restarts at the current pointers. */
  pointerDown(points: readonly GesturePoint[]): void {
    if (!this.#active || points.length === 0) return;
    this.#engaged = false;
    this.#anchor(points);
  }

  /** A pointer moved; returns whether the gesture is engaged. */
  pointerMove(points: readonly GesturePoint[]): boolean {
    if (!this.#active || points.length === 0) return this.#engaged;
    if (this.#last === undefined || points.length !== this.#count) {
      this.#anchor(points);
      return this.#engaged;
    }
    const at = centroid(points);
    const dx = at.x - this.#last.x;
    const dy = at.y - this.#last.y;
    let scale = 1;
    if (points.length >= 2) {
      const spread = spreadOf(points);
      if (this.#lastSpread > MIN_SPREAD_PX && spread > MIN_SPREAD_PX)
        scale = clamp(spread / this.#lastSpread, MIN_SCALE, MAX_SCALE);
      this.#lastSpread = spread;
    }
    this.#last = at;
    const start = this.#start!;
    if (Math.hypot(at.x - start.x, at.y - start.y) >= DEAD_ZONE_PX || scale !== 1) {
      this.#engaged = true;
      this.onPanZoom(dx, dy, scale, at.x, at.y);
    }
    return this.#engaged;
  }

  /** A pointer was lifted or cancelled; `points` are those still down. */
  pointerUp(points: readonly GesturePoint[]): void {
    if (!this.#active) return;
    if (points.length <= 1) this.#reset();
    else this.#anchor(points);
  }

  /** Re-anchoring moves nothing: last point, start and spread restart here. */
  #anchor(points: readonly GesturePoint[]): void {
    const at = centroid(points);
    this.#count = points.length;
    this.#last = at;
    this.#start = at;
    this.#lastSpread = spreadOf(points);
  }

  #reset(): void {
    this.#count = 0;
    this.#start = undefined;
    this.#last = undefined;
    this.#lastSpread = 0;
    this.#engaged = false;
  }
}
