// The sizes of a photo's medium copy and thumbnail.

export interface Size {
  width: number;
  height: number;
}

export const MEDIUM_MAX_SIDE = 1200;
export const THUMBNAIL_SIDE = 200;

function scaledTo(size: Size, longer: number): Size {
  const factor = longer / Math.max(size.width, size.height);
  return {
    width: Math.max(1, Math.round(size.width * factor)),
    height: Math.max(1, Math.round(size.height * factor))
  };
}

/** The medium copy: the longer side at most 1200 px, never scaled up. */
export function mediumSize(size: Size): Size {
  if (Math.max(size.width, size.height) <= MEDIUM_MAX_SIDE)
    return { width: size.width, height: size.height };
  return scaledTo(size, MEDIUM_MAX_SIDE);
}

/** The thumbnail: the longer side exactly 200 px, up or down, aspect kept. */
export const thumbnailSize = (size: Size): Size => scaledTo(size, THUMBNAIL_SIDE);
