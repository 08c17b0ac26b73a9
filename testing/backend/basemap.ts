// A stand-in for the map services in the local run: the land of a region (a GeoJSON
// file cut from open coastline data) drawn as PNG images at the topographic tile
// cache's path ("/basemap/v1/wmts/1.0.0/topo/default/webmercator/{z}/{y}/{x}.png"),
// its image service ("/basemap/skwms1/wms.topo?BBOX=...", EPSG:3857), and as the
// vector tile service's style and static images ("/basemap/maps/{id}/style.json",
// "/basemap/maps/{id}/static/{w,s,e,n}/{W}x{H}.png"). Outside the region it has no
// tiles (404), as a tile service that does not cover a place.
import { readFileSync } from 'node:fs';
import type { ServerResponse } from 'node:http';
import { sendJson } from './http.ts';
import { edgesOf, overlaps, renderLand, type Box } from './raster.ts';
import type { BackendRequest, Route, RouteModule } from './routes.ts';

export const BASEMAP_PREFIX = '/basemap';
export const BASEMAP_ATTRIBUTION = '© OpenStreetMap contributors';
const HALF = 20037508.342789244;
const TILE_PATH =
  /^\/basemap\/v1\/wmts\/1\.0\.0\/topo\/default\/webmercator\/(\d+)\/(\d+)\/(\d+)\.png$/;
const STATIC_PATH = /^\/basemap\/maps\/[^/]+\/static\/([^/]+)\/(\d+)x(\d+)\.png$/;
const STYLE_PATH = /^\/basemap\/maps\/[^/]+\/style\.json$/;
const MAX_SIDE = 2048;
const CACHED_TILES = 4096;

export const mercator = (lng: number, lat: number): [number, number] => [
  (lng * Math.PI * 6378137) / 180,
  Math.log(Math.tan(Math.PI / 4 + (lat * Math.PI) / 360)) * 6378137
];

export type Basemap = { edges: Float64Array; covered: Box };

// The region of a file written by testing/basemap/cut.ts: its "bbox" and land rings.
export function loadBasemap(file: string): Basemap {
  const region = JSON.parse(readFileSync(file, 'utf8'));
  const [west, south, east, north] = region.bbox as number[];
  const rings: [number, number][][] = [];
  for (const feature of region.features)
    for (const polygon of feature.geometry.coordinates)
      for (const ring of polygon)
        rings.push(ring.map(([lng, lat]: [number, number]) => mercator(lng, lat)));
  const [minx, miny] = mercator(west!, south!);
  const [maxx, maxy] = mercator(east!, north!);
  return { edges: edgesOf(rings), covered: { minx, miny, maxx, maxy } };
}

export function tileBox(z: number, x: number, y: number): Box {
  const size = (2 * HALF) / 2 ** z;
  return {
    minx: -HALF + x * size,
    maxx: -HALF + (x + 1) * size,
    maxy: HALF - y * size,
    miny: HALF - (y + 1) * size
  };
}

function sendPng(res: ServerResponse, png: Buffer): void {
  res.writeHead(200, {
    'Content-Type': 'image/png',
    'Content-Length': String(png.length),
    'Cache-Control': 'max-age=3600'
  });
  res.end(png);
}

const numbers = (text: string | null) => (text ?? '').split(',').map(Number);
const sizeOk = (w: number, h: number) => w >= 1 && h >= 1 && w <= MAX_SIDE && h <= MAX_SIDE;

export function basemapRoutes(basemap: Basemap | null): RouteModule {
  const tiles = new Map<string, Buffer>();
  const render = (res: ServerResponse, box: Box, width: number, height: number, key?: string) => {
    if (!basemap || !overlaps(box, basemap.covered))
      return sendJson(res, 404, { error: 'no map here' });
    const cached = key ? tiles.get(key) : undefined;
    const png = cached ?? renderLand(basemap.edges, basemap.covered, box, width, height);
    if (key && !cached) {
      if (tiles.size >= CACHED_TILES) tiles.delete(tiles.keys().next().value!);
      tiles.set(key, png);
    }
    sendPng(res, png);
  };
  const get = (path: Route['path'], handle: (r: BackendRequest) => void): Route => ({
    method: 'GET',
    path,
    access: 'open',
    handle
  });
  return {
    name: 'basemap',
    routes: [
      get(
        (path) => TILE_PATH.test(path),
        ({ path, res }) => {
          const [z, y, x] = TILE_PATH.exec(path)!.slice(1).map(Number) as [number, number, number];
          if (z > 24 || x >= 2 ** z || y >= 2 ** z) return sendJson(res, 404, { error: 'no tile' });
          render(res, tileBox(z, x, y), 256, 256, `${z}/${x}/${y}`);
        }
      ),
      get('/basemap/skwms1/wms.topo', ({ url, res }) => {
        const [minx, miny, maxx, maxy] = numbers(url.searchParams.get('BBOX'));
        const width = Number(url.searchParams.get('WIDTH'));
        const height = Number(url.searchParams.get('HEIGHT'));
        if (![minx, miny, maxx, maxy].every(Number.isFinite) || !sizeOk(width, height))
          return sendJson(res, 400, { error: 'BBOX, WIDTH and HEIGHT are required' });
        render(res, { minx: minx!, miny: miny!, maxx: maxx!, maxy: maxy! }, width, height);
      }),
      get(
        (path) => STATIC_PATH.test(path),
        ({ path, res }) => {
          const [box, w, h] = STATIC_PATH.exec(path)!.slice(1);
          const [west, south, east, north] = numbers(decodeURIComponent(box!));
          const [width, height] = [Number(w), Number(h)];
          if (![west, south, east, north].every(Number.isFinite) || !sizeOk(width, height))
            return sendJson(res, 400, { error: 'bad static image' });
          const [minx, miny] = mercator(west!, south!);
          const [maxx, maxy] = mercator(east!, north!);
          render(res, { minx, miny, maxx, maxy }, width, height);
        }
      ),
      get(
        (path) => STYLE_PATH.test(path),
        ({ origin, res }) =>
          sendJson(res, 200, {
            version: 8,
            sources: {
              basemap: {
                type: 'raster',
                tiles: [
                  `${origin}${BASEMAP_PREFIX}/v1/wmts/1.0.0/topo/default/webmercator/{z}/{y}/{x}.png`
                ],
                tileSize: 256,
                attribution: BASEMAP_ATTRIBUTION
              }
            },
            layers: [{ id: 'basemap', type: 'raster', source: 'basemap' }]
          })
      )
    ]
  };
}
