// Edge images of round pictures (a bubble, a picker's disc): where the picture's
// brightness changes, and how much, inside its circle. Two pictures of the same shapes
// in other colours give nearly the same edge image; a ladder's rungs against a tank's
// straps do not.
import type { PNG } from 'pngjs';

export interface EdgeImage {
  size: number;
  /** Gradient magnitudes, row by row, blurred by one pixel; zero outside the circle. */
  values: Float64Array;
}

/** Pixels of the picture's rim (its border, the mask's fade) left out. */
const RIM = 5;

/** The edge image of the `size` × `size` square at the picture's centre. */
export function edgeImage(png: PNG, size: number): EdgeImage {
  if (size > Math.min(png.width, png.height))
    throw new Error(`a picture of ${png.width} × ${png.height} px has no ${size} px square`);
  const ox = Math.floor((png.width - size) / 2);
  const oy = Math.floor((png.height - size) / 2);
  const lum = new Float64Array(size * size);
  for (let y = 0; y < size; y++)
    for (let x = 0; x < size; x++) {
      const i = ((y + oy) * png.width + x + ox) * 4;
      lum[y * size + x] =
        (0.2126 * png.data[i]! + 0.7152 * png.data[i + 1]! + 0.0722 * png.data[i + 2]!) / 255;
    }
  const at = (x: number, y: number) =>
    lum[Math.min(size - 1, Math.max(0, y)) * size + Math.min(size - 1, Math.max(0, x))]!;
  const sobel = new Float64Array(size * size);
  const c = (size - 1) / 2;
  const inside = (x: number, y: number) => Math.hypot(x - c, y - c) <= size / 2 - RIM;
  for (let y = 0; y < size; y++)
    for (let x = 0; x < size; x++) {
      if (!inside(x, y)) continue;
      const gx =
        at(x + 1, y - 1) +
        2 * at(x + 1, y) +
        at(x + 1, y + 1) -
        (at(x - 1, y - 1) + 2 * at(x - 1, y) + at(x - 1, y + 1));
      const gy =
        at(x - 1, y + 1) +
        2 * at(x, y + 1) +
        at(x + 1, y + 1) -
        (at(x - 1, y - 1) + 2 * at(x, y - 1) + at(x + 1, y - 1));
      sobel[y * size + x] = Math.hypot(gx, gy);
    }
  // A blur of one pixel, so that an edge one pixel aside still counts as the same edge.
  const values = new Float64Array(size * size);
  for (let y = 0; y < size; y++)
    for (let x = 0; x < size; x++) {
      if (!inside(x, y)) continue;
      let sum = 0;
      for (let dy = -1; dy <= 1; dy++)
        for (let dx = -1; dx <= 1; dx++) {
          const xx = x + dx;
          const yy = y + dy;
          if (xx >= 0 && yy >= 0 && xx < size && yy < size) sum += sobel[yy * size + xx]!;
        }
      values[y * size + x] = sum / 9;
    }
  return { size, values };
}

/**
 * How far apart two edge images are: one minus the cosine of their angle, 0 for the same
 * edges at any contrast, 1 for edges in wholly different places.
 */
export function edgeDistance(a: EdgeImage, b: EdgeImage): number {
  if (a.size !== b.size) throw new Error(`edge images of ${a.size} and ${b.size} px`);
  let ab = 0;
  let aa = 0;
  let bb = 0;
  for (let i = 0; i < a.values.length; i++) {
    ab += a.values[i]! * b.values[i]!;
    aa += a.values[i]! ** 2;
    bb += b.values[i]! ** 2;
  }
  return aa === 0 || bb === 0 ? (aa === bb ? 0 : 1) : 1 - ab / Math.sqrt(aa * bb);
}
