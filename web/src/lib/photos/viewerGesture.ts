// The viewer's one-finger gesture at zoom 1: a tap closes, a swipe changes the photo.

export const TAP_PX = 5;
export const SWIPE_PX = 50;

export type ViewerGesture = 'tap' | 'next' | 'previous' | 'none';

export function viewerGesture(dx: number, dy: number, zoom: number): ViewerGesture {
  if (zoom > 1) return 'none';
  const distance = Math.hypot(dx, dy);
  if (distance < TAP_PX) return 'tap';
  if (distance < SWIPE_PX) return 'none';
  if (dx <= 0 && dy <= 0) return 'next';
  if (dx >= 0 && dy >= 0) return 'previous';
  return 'none';
}

/** Zoom between 1 and 8 around a point; the offset keeps that point still. */
export function zoomAt(
  view: { zoom: number; x: number; y: number },
  factor: number,
  at: { x: number; y: number }
): { zoom: number; x: number; y: number } {
  const zoom = Math.min(8, Math.max(1, view.zoom * (Number.isFinite(factor) ? factor : 1)));
  const k = zoom / view.zoom;
  if (zoom === 1) return { zoom, x: 0, y: 0 };
  return { zoom, x: at.x - (at.x - view.x) * k, y: at.y - (at.y - view.y) * k };
}
