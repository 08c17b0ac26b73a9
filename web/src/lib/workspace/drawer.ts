// The rules of the bottom sheet: snap point heights, following the pointer, and where a
// released sheet settles.

export type SnapPoint = number | 'auto' | `auto:${string}`;

export const DEFAULT_SNAP_POINTS: SnapPoint[] = [0, 120, 0.5, 1];
/** Released below this share of snap point 1, the sheet closes. */
export const CLOSE_BELOW = 0.92;
/** A release faster than this (px/ms) moves one snap point further. */
export const FLING_SPEED = 0.5;
/** Below snap point 0 the sheet follows the pointer at this rate. */
export const UNDER_DAMPING = 0.3;
/** An auto height whose content measures less than this takes the cap itself. */
const AUTO_MIN_CONTENT = 50;

/** A snap point's height in px; `measured` is the content's height for auto points. */
export function snapHeight(point: SnapPoint, windowHeight: number, measured = 0): number {
  let h: number;
  if (typeof point === 'number') h = point <= 1 ? point * windowHeight : point;
  else if (point === 'auto') h = measured;
  else {
    const cap = Number.parseFloat(point.slice('auto:'.length));
    const limit = Number.isFinite(cap) ? cap : measured;
    h = measured < AUTO_MIN_CONTENT ? limit : Math.min(measured, limit);
  }
  return Math.max(0, Math.min(h, windowHeight));
}

/** The sheet's height while dragged `dy` px down from `startHeight`. */
export function dragHeight(
  startHeight: number,
  dy: number,
  heights: readonly number[],
  atTopSnap: boolean
): number {
  let h = startHeight - dy;
  if (atTopSnap) h = Math.min(h, startHeight);
  const floor = heights[0] ?? 0;
  if (h < floor) h = floor - (floor - h) * UNDER_DAMPING;
  return Math.max(0, h);
}

export type Release = { close: true } | { close: false; index: number };

/**
 * Where a dragged sheet released at `height` settles; `velocity` is px/ms, positive
 * while the sheet grows.
 */
export function releaseSnap(height: number, heights: readonly number[], velocity: number): Release {
  const first = heights[1] ?? heights[0] ?? 0;
  if (height < CLOSE_BELOW * first) return { close: true };
  let nearest = 0;
  for (let i = 1; i < heights.length; i++)
    if (Math.abs(heights[i]! - height) < Math.abs(heights[nearest]! - height)) nearest = i;
  if (Math.abs(velocity) > FLING_SPEED) nearest += velocity > 0 ? 1 : -1;
  nearest = Math.max(0, Math.min(heights.length - 1, nearest));
  return nearest === 0 ? { close: true } : { close: false, index: nearest };
}

/** The velocity of the last movement, px/ms, positive while growing. */
export function velocityOf(
  sample: { y: number; t: number },
  now: { y: number; t: number }
): number {
  const dt = now.t - sample.t;
  return dt > 0 ? (sample.y - now.y) / dt : 0;
}
