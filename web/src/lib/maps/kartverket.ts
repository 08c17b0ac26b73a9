// The Kartverket topographic base map: tile addresses of its WMTS tile cache (up to
// zoom 18) and its WMS (above), the area image of the mission workspace, and the
// "kartverket" tile protocol with its week-long tile cache.
import { settings } from '../app/settings';
import { lnglat_to_mercator } from '../mission/model/projection';
import type { MapBounds } from './bounds';

/** Half the Web-Mercator extent in metres, as the tile grid uses it. */
const ORIGIN = 20037508.342789244;
export const TILE_CACHE_NAME = 'kartverket-tiles';
export const CACHED_TIME_HEADER = 'x-cached-time';
export const TILE_FRESH_MS = 604_800_000;
export const PRUNE_INTERVAL_MS = 3_600_000;
const PRUNE_PAUSE_MS = 100;
const WMTS_MAX_ZOOM = 18;

export interface Tile {
  z: number;
  x: number;
  y: number;
}

export interface KartverketHosts {
  kartverketWmtsOrigin: string;
  kartverketWmsOrigin: string;
}

/** The tile of a "kartverket://tiles/{z}/{x}/{y}.png" address. */
export function parseTileUrl(url: string): Tile {
  const m = /^kartverket:\/\/tiles\/(\d+)\/(\d+)\/(\d+)\.png$/.exec(url);
  if (!m) throw new Error(`Invalid kartverket tile URL: ${url}`);
  return { z: Number(m[1]), x: Number(m[2]), y: Number(m[3]) };
}

/** The EPSG:3857 box of a tile: minx, miny, maxx, maxy. */
export function tileBox({ z, x, y }: Tile): [number, number, number, number] {
  const size = (2 * ORIGIN) / 2 ** z;
  const minx = -ORIGIN + x * size;
  const maxy = ORIGIN - y * size;
  return [minx, maxy - size, minx + size, maxy];
}

function wmsUrl(host: string, bbox: string, width: number, height: number): string {
  const query: [string, string][] = [
    ['SERVICE', 'WMS'],
    ['VERSION', '1.3.0'],
    ['REQUEST', 'GetMap'],
    ['LAYERS', 'topo'],
    ['STYLES', ''],
    ['FORMAT', 'image/png'],
    ['CRS', 'EPSG:3857'],
    ['BBOX', bbox],
    ['WIDTH', String(width)],
    ['HEIGHT', String(height)]
  ];
  return `${host}/skwms1/wms.topo?${query.map(([k, v]) => `${k}=${encodeURIComponent(v)}`).join('&')}`;
}

/** Where a tile comes from: the WMTS path (row before column) or a 256-pixel WMS image. */
export function upstreamTileUrl(tile: Tile, hosts: KartverketHosts = settings): string {
  if (tile.z <= WMTS_MAX_ZOOM)
    return `${hosts.kartverketWmtsOrigin}/v1/wmts/1.0.0/topo/default/webmercator/${tile.z}/${tile.y}/${tile.x}.png`;
  return wmsUrl(hosts.kartverketWmsOrigin, tileBox(tile).join(','), 256, 256);
}

const twoDecimals = (n: number): string => String(Number(n.toFixed(2)) || 0);

/** The URL of a Kartverket topographic image of an area at a pixel size. */
export function kartverket_wms_image_url(
  bounds: MapBounds,
  width: number,
  height: number,
  hosts: KartverketHosts = settings
): string {
  let [minx, miny] = lnglat_to_mercator(bounds.west, bounds.south);
  let [maxx, maxy] = lnglat_to_mercator(bounds.east, bounds.north);
  const grow = (lo: number, hi: number, size: number): [number, number] => {
    const mid = (lo + hi) / 2;
    return [mid - size / 2, mid + size / 2];
  };
  if (maxx - minx < 200) [minx, maxx] = grow(minx, maxx, 200);
  if (maxy - miny < 200) [miny, maxy] = grow(miny, maxy, 200);
  const boxRatio = (maxx - minx) / (maxy - miny);
  const imageRatio = width / height;
  if (Math.abs(boxRatio - imageRatio) > 0.001) {
    if (imageRatio > boxRatio) [minx, maxx] = grow(minx, maxx, (maxy - miny) * imageRatio);
    else [miny, maxy] = grow(miny, maxy, (maxx - minx) / imageRatio);
  }
  const bbox = [minx, miny, maxx, maxy].map(twoDecimals).join(',');
  return wmsUrl(hosts.kartverketWmsOrigin, bbox, width, height);
}

/** What the tile protocol and the pruning need of the browser. */
export interface TileEnvironment {
  /** The cache storage, or nothing where the browser has none. */
  caches: () => CacheStorage | undefined;
  fetch: (url: string, init?: RequestInit) => Promise<Response>;
  now: () => number;
  sleep: (ms: number) => Promise<void>;
  hosts: KartverketHosts;
}

export const pageTileEnvironment: TileEnvironment = {
  caches: () => (typeof caches === 'undefined' ? undefined : caches),
  fetch: (url, init) => fetch(url, init),
  now: () => Date.now(),
  sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
  hosts: settings
};

function storedAt(response: Response): number | undefined {
  const text = response.headers.get(CACHED_TIME_HEADER);
  if (text === null || !/^\d+$/.test(text.trim())) return undefined;
  return Number(text);
}

const IMAGE_SIGNATURES = [
  [0x89, 0x50, 0x4e, 0x47], // PNG
  [0xff, 0xd8, 0xff], // JPEG
  [0x47, 0x49, 0x46, 0x38], // GIF
  [0x52, 0x49, 0x46, 0x46] // RIFF (WebP)
];

/** Whether an answer is an image: by its type, or by its first bytes when it names none.
 *  A map service answers some errors with 200 and an XML exception, which must not
 *  be kept for a week in place of the tile. */
export function isImageAnswer(headers: Headers, bytes: ArrayBuffer): boolean {
  const type = headers.get('content-type');
  if (type !== null && type.trim() !== '') return /^\s*image\//i.test(type);
  const head = new Uint8Array(bytes, 0, Math.min(4, bytes.byteLength));
  return IMAGE_SIGNATURES.some((sig) => sig.every((b, i) => head[i] === b));
}

/** The tile source and its cache; one per page, with the time of the last pruning. */
export class KartverketTiles {
  #pruning = false;
  #lastPruneStart: number | undefined;
  #opened: Promise<Cache | undefined> | undefined;

  constructor(readonly env: TileEnvironment = pageTileEnvironment) {}

  /** The tile cache, opened once per page; a failed opening is tried again next time. */
  #cache(): Promise<Cache | undefined> {
    if (this.#opened) return this.#opened;
    const storage = this.env.caches();
    if (!storage) return Promise.resolve(undefined);
    const opened = storage.open(TILE_CACHE_NAME);
    this.#opened = opened;
    opened.catch(() => {
      if (this.#opened === opened) this.#opened = undefined;
    });
    return opened;
  }

  /** The bytes of a "kartverket://" tile. The cache only saves requests: when it
   *  fails or is missing the tile is answered from upstream all the same. */
  async tile(url: string, signal?: AbortSignal): Promise<ArrayBuffer> {
    const upstream = upstreamTileUrl(parseTileUrl(url), this.env.hosts);
    let cache: Cache | undefined;
    try {
      cache = await this.#cache();
      const hit = await cache?.match(upstream);
      if (hit) {
        const at = storedAt(hit);
        if (at !== undefined && this.env.now() - at < TILE_FRESH_MS) {
          const bytes = await hit.arrayBuffer();
          if (isImageAnswer(hit.headers, bytes)) return bytes;
        }
      }
    } catch (error) {
      console.warn('[kartverket] tile cache unavailable:', error);
      cache = undefined;
    }
    const response = await this.env.fetch(upstream, { signal });
    if (response.status < 200 || response.status > 299)
      throw new Error(`Kartverket tile fetch failed: ${response.status} ${response.statusText}`);
    const bytes = await response.arrayBuffer();
    if (!isImageAnswer(response.headers, bytes))
      throw new Error(
        `Kartverket tile is not an image: ${response.headers.get('content-type') ?? 'no type'}`
      );
    if (cache) {
      const headers = new Headers(response.headers);
      headers.set(CACHED_TIME_HEADER, String(this.env.now()));
      const copy = new Response(bytes.slice(0), {
        status: response.status,
        statusText: response.statusText,
        headers
      });
      // The map gets its tile without waiting for the write.
      cache.put(upstream, copy).catch((error: unknown) => {
        console.warn('[kartverket] storing a tile failed:', error);
      });
    }
    return bytes;
  }

  /** Deletes entries 7 days old or older; at most once an hour, one walk at a time. */
  async prune(): Promise<void> {
    const now = this.env.now();
    if (this.#pruning) return;
    if (this.#lastPruneStart !== undefined && now - this.#lastPruneStart < PRUNE_INTERVAL_MS)
      return;
    this.#pruning = true;
    this.#lastPruneStart = now;
    try {
      const cache = await this.#cache();
      if (!cache) throw new Error('Cache storage is not available');
      for (const request of await cache.keys()) {
        const stored = await cache.match(request);
        const at = stored ? storedAt(stored) : undefined;
        if (at !== undefined && this.env.now() - at >= TILE_FRESH_MS) await cache.delete(request);
        await this.env.sleep(PRUNE_PAUSE_MS);
      }
    } catch (error) {
      console.error('Error cleaning up cache:', error);
    } finally {
      this.#pruning = false;
    }
  }
}

export const kartverketTiles = new KartverketTiles();

export const prune_kartverket_cache = (): Promise<void> => kartverketTiles.prune();
