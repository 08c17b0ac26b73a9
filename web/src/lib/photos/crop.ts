// The crop editor's geometry, in picture pixels unless named otherwise.

export const VIEW_MARGIN = 20;
export const CROP_INSET = 50;
export const MIN_EDGE_GAP = 50;
export const MAX_SCALE = 10;

export interface Rect {
  left: number;
  top: number;
  right: number;
  bottom: number;
}
export interface Size {
  width: number;
  height: number;
}
/** Screen position of the picture's origin and its scale (screen px per picture px). */
export interface Placement {
  x: number;
  y: number;
  scale: number;
}

/** The picture fitted into the view with a 20 px margin. */
export function fitPicture(picture: Size, view: Size): Placement {
  const scale = Math.min(
    (view.width - 2 * VIEW_MARGIN) / picture.width,
    (view.height - 2 * VIEW_MARGIN) / picture.height
  );
  return {
    x: (view.width - picture.width * scale) / 2,
    y: (view.height - picture.height * scale) / 2,
    scale
  };
}

/** The first crop: 50 screen pixels inside each picture edge, never nearer the view edge than the margin. */
export function initialCrop(picture: Size, view: Size, place: Placement): Rect {
  const toPicX = (sx: number) => (sx - place.x) / place.scale;
  const toPicY = (sy: number) => (sy - place.y) / place.scale;
  const left = Math.max(place.x + CROP_INSET, VIEW_MARGIN);
  const top = Math.max(place.y + CROP_INSET, VIEW_MARGIN);
  const right = Math.min(
    place.x + picture.width * place.scale - CROP_INSET,
    view.width - VIEW_MARGIN
  );
  const bottom = Math.min(
    place.y + picture.height * place.scale - CROP_INSET,
    view.height - VIEW_MARGIN
  );
  const rect = {
    left: toPicX(left),
    top: toPicY(top),
    right: toPicX(right),
    bottom: toPicY(bottom)
  };
  return clampRect(rect, picture);
}

/** Keeps the rectangle inside the picture and its edges at least 50 px apart. */
export function clampRect(rect: Rect, picture: Size): Rect {
  const gap = Math.min(MIN_EDGE_GAP, picture.width, picture.height);
  const left = Math.max(0, Math.min(rect.left, picture.width - gap));
  const top = Math.max(0, Math.min(rect.top, picture.height - gap));
  const right = Math.min(picture.width, Math.max(rect.right, left + gap));
  const bottom = Math.min(picture.height, Math.max(rect.bottom, top + gap));
  return { left, top, right, bottom };
}

export type Edge = 'left' | 'top' | 'right' | 'bottom';

/** Moves one edge, keeping 50 picture pixels to the opposite one and staying inside the picture. */
export function moveEdge(rect: Rect, edge: Edge, value: number, picture: Size): Rect {
  const next = { ...rect };
  if (edge === 'left') next.left = Math.max(0, Math.min(value, rect.right - MIN_EDGE_GAP));
  if (edge === 'right')
    next.right = Math.min(picture.width, Math.max(value, rect.left + MIN_EDGE_GAP));
  if (edge === 'top') next.top = Math.max(0, Math.min(value, rect.bottom - MIN_EDGE_GAP));
  if (edge === 'bottom')
    next.bottom = Math.min(picture.height, Math.max(value, rect.top + MIN_EDGE_GAP));
  return next;
}

/**
 * A pan and zoom of the picture under the crop (crop given in screen pixels): the zoom
 * of one move is held between 0.5 and 2, the scale between covering the crop and 10, and
 * the picture keeps covering the crop.
 */
export function panZoom(
  place: Placement,
  picture: Size,
  cropScreen: Rect,
  factor: number,
  at: { x: number; y: number },
  pan: { dx: number; dy: number }
): Placement {
  const f = Math.min(2, Math.max(0.5, Number.isFinite(factor) && factor > 0 ? factor : 1));
  const cover = Math.max(
    (cropScreen.right - cropScreen.left) / picture.width,
    (cropScreen.bottom - cropScreen.top) / picture.height
  );
  const scale = Math.min(MAX_SCALE, Math.max(cover, place.scale * f));
  const k = scale / place.scale;
  let x = at.x - (at.x - place.x) * k + pan.dx;
  let y = at.y - (at.y - place.y) * k + pan.dy;
  x = Math.min(cropScreen.left, Math.max(cropScreen.right - picture.width * scale, x));
  y = Math.min(cropScreen.top, Math.max(cropScreen.bottom - picture.height * scale, y));
  return { x, y, scale };
}

/** Controls at the bottom or at the right, whichever leaves the larger picture. */
export function controlsSide(picture: Size, view: Size, reserved = 90): 'bottom' | 'right' {
  const bottom = Math.min(view.width / picture.width, (view.height - reserved) / picture.height);
  const right = Math.min((view.width - reserved) / picture.width, view.height / picture.height);
  return right > bottom ? 'right' : 'bottom';
}
