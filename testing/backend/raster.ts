// Draws land polygons on the sea into a PNG: even-odd filling of rings in
// Web-Mercator metres, four samples per pixel row for smooth coasts, and the
// pixels outside the covered area left transparent.
import { crc32, deflateSync } from 'node:zlib';

export type Box = { minx: number; miny: number; maxx: number; maxy: number };
export type Rgb = [number, number, number];

export const SEA: Rgb = [170, 211, 223];
export const LAND: Rgb = [242, 239, 233];
const SAMPLES = 4;

// Edges as flat [x0, y0, x1, y1] quadruples.
export function edgesOf(rings: [number, number][][]): Float64Array {
  const list: number[] = [];
  for (const ring of rings)
    for (let i = 1; i < ring.length; i++) list.push(...ring[i - 1]!, ...ring[i]!);
  return Float64Array.from(list);
}

export const overlaps = (a: Box, b: Box): boolean =>
  a.minx < b.maxx && b.minx < a.maxx && a.miny < b.maxy && b.miny < a.maxy;

// The land's share of each pixel of the box, row by row.
function landCoverage(edges: Float64Array, box: Box, width: number, height: number): Float32Array {
  const cover = new Float32Array(width * height);
  const sx = (box.maxx - box.minx) / width;
  const sy = (box.maxy - box.miny) / height;
  const near: number[] = [];
  for (let e = 0; e < edges.length; e += 4) {
    const lo = Math.min(edges[e + 1]!, edges[e + 3]!);
    const hi = Math.max(edges[e + 1]!, edges[e + 3]!);
    // Edges left and right of the box count too: they pair the crossings.
    if (hi >= box.miny && lo <= box.maxy) near.push(e);
  }
  const crossings: number[] = [];
  for (let row = 0; row < height; row++) {
    for (let s = 0; s < SAMPLES; s++) {
      const y = box.maxy - (row + (s + 0.5) / SAMPLES) * sy;
      crossings.length = 0;
      for (const e of near) {
        const y0 = edges[e + 1]!;
        const y1 = edges[e + 3]!;
        if (y0 <= y === y1 <= y) continue;
        const x = edges[e]! + ((edges[e + 2]! - edges[e]!) * (y - y0)) / (y1 - y0);
        crossings.push((x - box.minx) / sx);
      }
      crossings.sort((a, b) => a - b);
      for (let i = 0; i + 1 < crossings.length; i += 2) {
        const a = Math.max(0, crossings[i]!);
        const b = Math.min(width, crossings[i + 1]!);
        for (let px = Math.floor(a); px < b; px++) {
          const share = Math.min(b, px + 1) - Math.max(a, px);
          cover[row * width + px]! += share / SAMPLES;
        }
      }
    }
  }
  return cover;
}

function chunk(type: string, data: Buffer): Buffer {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'latin1');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])) >>> 0);
  return Buffer.concat([head, data, crc]);
}

export function encodePng(rgba: Uint8Array, width: number, height: number): Buffer {
  const rows = Buffer.alloc((width * 4 + 1) * height);
  for (let y = 0; y < height; y++)
    rows.set(rgba.subarray(y * width * 4, (y + 1) * width * 4), y * (width * 4 + 1) + 1);
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 6, 0, 0, 0], 8); // 8 bits, RGBA
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(rows)),
    chunk('IEND', Buffer.alloc(0))
  ]);
}

// The box drawn at width x height: land on sea where `covered`, transparent elsewhere.
export function renderLand(
  edges: Float64Array,
  covered: Box,
  box: Box,
  width: number,
  height: number
): Buffer {
  const cover = landCoverage(edges, box, width, height);
  const rgba = new Uint8Array(width * height * 4);
  const sx = (box.maxx - box.minx) / width;
  const sy = (box.maxy - box.miny) / height;
  for (let row = 0; row < height; row++) {
    const y = box.maxy - (row + 0.5) * sy;
    for (let col = 0; col < width; col++) {
      const x = box.minx + (col + 0.5) * sx;
      if (x < covered.minx || x > covered.maxx || y < covered.miny || y > covered.maxy) continue;
      const land = Math.min(1, cover[row * width + col]!);
      const at = (row * width + col) * 4;
      for (let c = 0; c < 3; c++) rgba[at + c] = Math.round(SEA[c]! + (LAND[c]! - SEA[c]!) * land);
      rgba[at + 3] = 255;
    }
  }
  return encodePng(rgba, width, height);
}
