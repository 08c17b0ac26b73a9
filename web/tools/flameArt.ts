// Draws the flame palette entry's pictures: the 100 × 100 palette icon and the
// 1024 × 1024 fill texture (tongues of flame over transparent gaps, so the black
// under-fill shows between them; it tiles seamlessly). Run by hand when the look
// changes (`node tools/flameArt.ts`); the PNGs in static/drawing/ are committed.
// The drawing is fixed, so a run writes the same pictures every time.
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { PNG } from 'pngjs';

type RGB = [number, number, number];

/** Outer to inner: the flame's edge, body and core. */
const LEVELS: RGB[] = [
  [0xd3, 0x22, 0x1c],
  [0xf5, 0x7a, 0x0a],
  [0xff, 0xd2, 0x3f]
];
/** Each inner level is the same shape, narrower and lower. */
const INNER = [
  { width: 1, height: 1 },
  { width: 0.62, height: 0.74 },
  { width: 0.34, height: 0.46 }
];

interface Tongue {
  /** Base centre in picture pixels (y grows downwards); the tongue rises from it. */
  x: number;
  y: number;
  halfWidth: number;
  height: number;
  /** Sideways bend of the tip, in half widths. */
  sway: number;
  /** Phase of the edge's flicker. */
  phase: number;
}

/** Half width of a tongue at relative height q (0 at the base, 1 at the tip), before flicker. */
function halfWidthAt(q: number, phase: number): number {
  if (q < 0 || q > 1) return 0;
  const rounded = Math.sqrt(Math.min(1, (q + 0.04) / 0.3));
  const flicker = 1 + 0.1 * Math.sin(2 * Math.PI * (q * 2.5 + phase));
  return Math.pow(1 - q, 1.25) * rounded * flicker;
}

/** The level (1 edge, 2 body, 3 core) of a tongue at offset (dx, up) from its base, or 0. */
function levelAt(t: Tongue, dx: number, up: number): number {
  let level = 0;
  for (let i = 0; i < INNER.length; i++) {
    const h = t.height * INNER[i]!.height;
    const q = up / h;
    const bent = dx - t.sway * t.halfWidth * q * q;
    const half = t.halfWidth * INNER[i]!.width * halfWidthAt(q, t.phase);
    if (Math.abs(bent) < half) level = i + 1;
    else break;
  }
  return level;
}

/** A fixed sequence of numbers in [0, 1) that looks random: the pictures stay the same. */
function sequence(): () => number {
  let i = 0;
  return () => {
    const v = Math.sin(++i * 12.9898 + 78.233) * 43758.5453;
    return v - Math.floor(v);
  };
}

/**
 * Paints the tongues in order (later ones in front) on a grid `ss` times finer than the
 * picture and averages each pixel's samples. With `wrap` the picture is a tile: tongues
 * that cross an edge come back on the opposite one.
 */
function render(size: number, tongues: Tongue[], ss: number, wrap: boolean): PNG {
  const n = size * ss;
  const samples = new Uint8Array(n * n);
  for (const t of tongues) {
    const reach = t.halfWidth * (1 + Math.abs(t.sway)) * 1.2;
    const x0 = Math.floor((t.x - reach) * ss);
    const x1 = Math.ceil((t.x + reach) * ss);
    const y0 = Math.floor((t.y - t.height) * ss);
    const y1 = Math.ceil(t.y * ss);
    for (let sy = y0; sy <= y1; sy++) {
      const py = wrap ? ((sy % n) + n) % n : sy;
      if (py < 0 || py >= n) continue;
      const up = t.y - (sy + 0.5) / ss;
      for (let sx = x0; sx <= x1; sx++) {
        const px = wrap ? ((sx % n) + n) % n : sx;
        if (px < 0 || px >= n) continue;
        const level = levelAt(t, (sx + 0.5) / ss - t.x, up);
        if (level > 0) samples[py * n + px] = level;
      }
    }
  }
  const png = new PNG({ width: size, height: size });
  const per = ss * ss;
  for (let y = 0; y < size; y++)
    for (let x = 0; x < size; x++) {
      let r = 0;
      let g = 0;
      let b = 0;
      let covered = 0;
      for (let j = 0; j < ss; j++)
        for (let i = 0; i < ss; i++) {
          const level = samples[(y * ss + j) * n + x * ss + i]!;
          if (!level) continue;
          const c = LEVELS[level - 1]!;
          r += c[0];
          g += c[1];
          b += c[2];
          covered++;
        }
      const o = (y * size + x) * 4;
      // colours of the covered samples only, so edges do not darken towards black
      png.data[o] = covered ? Math.round(r / covered) : 0;
      png.data[o + 1] = covered ? Math.round(g / covered) : 0;
      png.data[o + 2] = covered ? Math.round(b / covered) : 0;
      png.data[o + 3] = Math.round((255 * covered) / per);
    }
  return png;
}

/** Four staggered rows of tongues; their tips reach into the row above. */
function textureTongues(size: number): Tongue[] {
  const random = sequence();
  const rows = 4;
  const perRow = 7;
  const rowHeight = size / rows;
  const spacing = size / perRow;
  const tongues: Tongue[] = [];
  // top row first, so each row stands in front of the tips of the row behind it
  for (let r = 0; r < rows; r++) {
    const base = (r + 1) * rowHeight - rowHeight * 0.08;
    const shift = (r % 2) * spacing * 0.5 + random() * spacing * 0.3;
    for (let k = 0; k < perRow; k++)
      tongues.push({
        x: shift + k * spacing + (random() - 0.5) * spacing * 0.35,
        y: base + (random() - 0.5) * rowHeight * 0.12,
        halfWidth: spacing * (0.5 + random() * 0.18),
        height: rowHeight * (1.05 + random() * 0.45),
        // a small bend: a larger one turns the tip's edge straight up
        sway: (random() - 0.5) * 0.6,
        phase: random()
      });
  }
  return tongues;
}

/** One tall flame between two low side tongues, standing on the picture's bottom. */
const ICON_TONGUES: Tongue[] = [
  { x: 30, y: 95, halfWidth: 15, height: 46, sway: 0.5, phase: 0.3 },
  { x: 71, y: 95, halfWidth: 15, height: 52, sway: -0.5, phase: 0.7 },
  { x: 50, y: 96, halfWidth: 25, height: 90, sway: 0.25, phase: 0.1 }
];

const out = join(dirname(fileURLToPath(import.meta.url)), '..', 'static', 'drawing');
mkdirSync(out, { recursive: true });
const write = (name: string, png: PNG) =>
  writeFileSync(join(out, name), PNG.sync.write(png, { colorType: 6 }));
write('flame-texture.png', render(1024, textureTongues(1024), 2, true));
write('flame-icon.png', render(100, ICON_TONGUES, 4, false));
console.log(`flame art: ${out}/flame-texture.png, flame-icon.png`);
