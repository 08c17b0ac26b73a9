// Cuts the local run's base map out of a world coastline GeoJSON file:
//   node testing/basemap/cut.ts WORLD.geo.json OUT.geo.json
// Every ring of every country polygon is clipped to the demo region (the Oslo
// harbour), and the rest is left out, so the run serves a small file. Even-odd
// filling of the clipped rings gives the same land and sea inside the region.
import { readFileSync, renameSync, writeFileSync } from 'node:fs';

export type Bounds = { west: number; south: number; east: number; north: number };
type Point = [number, number];

export const DEMO_REGION: Bounds = { west: 10.55, south: 59.8, east: 10.9, north: 59.95 };

// Sutherland-Hodgman against one side of the rectangle.
function clipSide(
  ring: Point[],
  inside: (p: Point) => boolean,
  cut: (a: Point, b: Point) => Point
) {
  const out: Point[] = [];
  for (let i = 0; i < ring.length; i++) {
    const a = ring[(i + ring.length - 1) % ring.length]!;
    const b = ring[i]!;
    if (inside(b)) {
      if (!inside(a)) out.push(cut(a, b));
      out.push(b);
    } else if (inside(a)) out.push(cut(a, b));
  }
  return out;
}

const atX =
  (x: number) =>
  (a: Point, b: Point): Point => [x, a[1] + ((b[1] - a[1]) * (x - a[0])) / (b[0] - a[0])];
const atY =
  (y: number) =>
  (a: Point, b: Point): Point => [a[0] + ((b[0] - a[0]) * (y - a[1])) / (b[1] - a[1]), y];

export function clipRing(ring: Point[], b: Bounds): Point[] {
  let r = ring.slice(
    0,
    ring.length > 1 && ring[0]![0] === ring.at(-1)![0] && ring[0]![1] === ring.at(-1)![1]
      ? -1
      : undefined
  );
  r = clipSide(r, (p) => p[0] >= b.west, atX(b.west));
  r = clipSide(r, (p) => p[0] <= b.east, atX(b.east));
  r = clipSide(r, (p) => p[1] >= b.south, atY(b.south));
  r = clipSide(r, (p) => p[1] <= b.north, atY(b.north));
  return r.map(([x, y]) => [Number(x.toFixed(6)), Number(y.toFixed(6))]);
}

export function cutRegion(world: any, b: Bounds): object {
  const rings: Point[][] = [];
  for (const feature of world.features ?? []) {
    const g = feature.geometry;
    if (!g) continue;
    const polygons =
      g.type === 'Polygon' ? [g.coordinates] : g.type === 'MultiPolygon' ? g.coordinates : [];
    for (const polygon of polygons)
      for (const ring of polygon) {
        const clipped = clipRing(ring, b);
        if (clipped.length >= 3) rings.push([...clipped, clipped[0]!]);
      }
  }
  return {
    type: 'FeatureCollection',
    bbox: [b.west, b.south, b.east, b.north],
    features: [
      {
        type: 'Feature',
        properties: { land: true },
        // One polygon per ring: the map fills them even-odd.
        geometry: { type: 'MultiPolygon', coordinates: rings.map((r) => [r]) }
      }
    ]
  };
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const [input, output] = process.argv.slice(2);
  if (!input || !output) {
    console.error('usage: node testing/basemap/cut.ts WORLD.geo.json OUT.geo.json');
    process.exit(2);
  }
  const region = cutRegion(JSON.parse(readFileSync(input, 'utf8')), DEMO_REGION);
  writeFileSync(`${output}.tmp`, JSON.stringify(region));
  renameSync(`${output}.tmp`, output);
}
