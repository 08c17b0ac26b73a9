import { SphericalMercator } from '@mapbox/sphericalmercator';
import proj4 from 'proj4';
import { describe, expect, it, vi } from 'vitest';
import {
  CACHED_TIME_HEADER,
  KartverketTiles,
  kartverket_wms_image_url,
  parseTileUrl,
  TILE_FRESH_MS,
  upstreamTileUrl,
  type TileEnvironment
} from '../../src/lib/maps/kartverket';
import { tileCacheSize, wheelStep, wheelZoom } from '../../src/lib/maps/wheel';
import { lnglat_to_mercator, resolution_for_zoom } from '../../src/lib/mission/model/projection';

const hosts = {
  kartverketWmtsOrigin: 'https://wmts.test',
  kartverketWmsOrigin: 'https://wms.test'
};

function bboxOf(url: string): [number, number, number, number] {
  return new URL(url).searchParams.get('BBOX')!.split(',').map(Number) as [
    number,
    number,
    number,
    number
  ];
}

describe('tile addresses', () => {
  it.each([
    [0, 0, 0],
    [18, 138000, 70000],
    [18, 262143, 0]
  ])('tile (%i, %i, %i) comes from the WMTS path, row before column', (z, x, y) => {
    expect(upstreamTileUrl({ z, x, y }, hosts)).toBe(
      `https://wmts.test/v1/wmts/1.0.0/topo/default/webmercator/${z}/${y}/${x}.png`
    );
  });

  it.each([
    [276000, 140000],
    [0, 0],
    [524287, 524287]
  ])('tile (19, %i, %i) is one tile box of the WMS', (x, y) => {
    const url = upstreamTileUrl({ z: 19, x, y }, hosts);
    expect(url.startsWith('https://wms.test/skwms1/wms.topo?')).toBe(true);
    expect(
      url
        .split('?')[1]!
        .split('&')
        .map((p) => p.split('=')[0])
    ).toEqual([
      'SERVICE',
      'VERSION',
      'REQUEST',
      'LAYERS',
      'STYLES',
      'FORMAT',
      'CRS',
      'BBOX',
      'WIDTH',
      'HEIGHT'
    ]);
    expect(url).toContain('STYLES=&FORMAT=image%2Fpng&CRS=EPSG%3A3857');
    expect(url).toContain('WIDTH=256&HEIGHT=256');
    const oracle = new SphericalMercator({ size: 256 }).bbox(x, y, 19, false, '900913');
    bboxOf(url).forEach((v, i) => expect(Math.abs(v - oracle[i]!)).toBeLessThan(1e-6));
  });

  it.each([
    'kartverket://tiles/1/2/x.png',
    'kartverket://tiles/1/2.png',
    'https://a/tiles/1/2/3.png',
    'kartverket://tiles/-1/2/3.png'
  ])('refuses %s with its text', (url) => {
    expect(() => parseTileUrl(url)).toThrow(`Invalid kartverket tile URL: ${url}`);
  });
});

describe('area image', () => {
  const merc = proj4('EPSG:4326', 'EPSG:3857');

  it('grows a 50 m area to the image ratio about its centre', () => {
    const [cx, cy] = lnglat_to_mercator(10.75, 59.91);
    const [west, south] = merc.inverse([cx - 25, cy - 25]);
    const [east, north] = merc.inverse([cx + 25, cy + 25]);
    const b = bboxOf(kartverket_wms_image_url({ west, south, east, north }, 400, 200, hosts));
    expect(b[2] - b[0]).toBeCloseTo(400, 1);
    expect(b[3] - b[1]).toBeCloseTo(200, 1);
    expect((b[0] + b[2]) / 2).toBeCloseTo(cx, 1);
    expect((b[1] + b[3]) / 2).toBeCloseTo(cy, 1);
  });

  it.each([
    [{ west: 5, south: 58, east: 11, north: 62 }, 600, 400],
    [{ west: 5, south: 58, east: 6, north: 62 }, 300, 300]
  ])('corners against proj4 for %o at %i x %i', (bounds, w, h) => {
    const url = kartverket_wms_image_url(bounds, w, h, hosts);
    const [x0, y0] = merc.forward([bounds.west, bounds.south]);
    const [x1, y1] = merc.forward([bounds.east, bounds.north]);
    const b = bboxOf(url);
    expect((b[2] - b[0]) / (b[3] - b[1])).toBeCloseTo(w / h, 3);
    expect(b[0]).toBeLessThanOrEqual(x0 + 0.01);
    expect(b[2]).toBeGreaterThanOrEqual(x1 - 0.01);
    expect(b[1]).toBeLessThanOrEqual(y0 + 0.01);
    expect(b[3]).toBeGreaterThanOrEqual(y1 - 0.01);
    expect(Math.max(b[0] - x0, x1 - b[2], b[1] - y0, y1 - b[3])).toBeGreaterThan(-0.01);
    expect(new URL(url).searchParams.get('WIDTH')).toBe(String(w));
    for (const n of new URL(url).searchParams.get('BBOX')!.split(','))
      expect(n).toMatch(/^-?\d+(\.\d{1,2})?$/);
  });
});

describe('wheel zoom', () => {
  const size = { width: 800, height: 600 };
  it.each([
    [{ deltaY: -100, deltaMode: 0, ctrlKey: false }, 0.15],
    [{ deltaY: -3, deltaMode: 1, ctrlKey: false }, 0.072],
    [{ deltaY: 1, deltaMode: 2, ctrlKey: false }, -0.9],
    [{ deltaY: -10, deltaMode: 0, ctrlKey: true }, 0.09],
    [{ deltaY: -1000, deltaMode: 0, ctrlKey: false }, 1.5],
    [{ deltaY: 5000, deltaMode: 0, ctrlKey: true }, -1.5],
    [{ deltaY: 0, deltaMode: 0, ctrlKey: false }, 0]
  ])('%o steps %f', (e, step) => {
    expect(wheelStep(e, 600, 900)).toBeCloseTo(step, 10);
  });

  it('a page step on a container of height 0 uses the window height', () => {
    expect(wheelStep({ deltaY: 1, deltaMode: 2, ctrlKey: false }, 0, 1000)).toBe(-1.5);
  });

  it.each([
    [{ x: 100, y: 80 }, 0.7],
    [{ x: 700, y: 550 }, -1.2],
    [{ x: 400, y: 300 }, 1.5]
  ])('keeps the point under %o within 1 px', (pointer, step) => {
    const camera = { lng: 10.7, lat: 59.9, zoom: 11.3 };
    const under = (c: typeof camera, p: { x: number; y: number }) => {
      const [x, y] = lnglat_to_mercator(c.lng, c.lat);
      const r = resolution_for_zoom(c.zoom);
      return [x + (p.x - size.width / 2) * r, y + (size.height / 2 - p.y) * r];
    };
    const before = under(camera, pointer) as [number, number];
    const after = wheelZoom(camera, step, pointer, size)!;
    const [ax, ay] = lnglat_to_mercator(after.lng, after.lat);
    const r = resolution_for_zoom(after.zoom);
    const screen: [number, number] = [
      (before[0] - ax) / r + size.width / 2,
      size.height / 2 - (before[1] - ay) / r
    ];
    expect(Math.abs(screen[0] - pointer.x)).toBeLessThan(1);
    expect(Math.abs(screen[1] - pointer.y)).toBeLessThan(1);
  });

  it('a 0 step does nothing; at 18 a further step keeps zoom and centre', () => {
    expect(wheelZoom({ lng: 1, lat: 2, zoom: 5 }, 0, { x: 1, y: 1 }, size)).toBeUndefined();
    const at18 = wheelZoom({ lng: 10, lat: 60, zoom: 18 }, 1, { x: 10, y: 10 }, size)!;
    expect(at18.zoom).toBe(18);
    expect(at18.lng).toBeCloseTo(10, 12);
    expect(at18.lat).toBeCloseTo(60, 12);
  });

  it.each([
    [undefined, true, 256],
    [undefined, false, 1024],
    [2, false, 128],
    [4, true, 256],
    [6, false, 512],
    [8, false, 1024]
  ])('device memory %s (coarse %s) keeps %i tiles', (mem, coarse, n) => {
    expect(tileCacheSize(mem, coarse)).toBe(n);
  });
});

class MemoryCache {
  entries = new Map<string, Response>();
  async match(key: RequestInfo) {
    const r = this.entries.get(typeof key === 'string' ? key : key.url);
    return r?.clone();
  }
  async put(key: RequestInfo, r: Response) {
    this.entries.set(typeof key === 'string' ? key : key.url, r);
  }
  async keys() {
    return [...this.entries.keys()].map((k) => new Request(k));
  }
  async delete(key: RequestInfo) {
    return this.entries.delete(typeof key === 'string' ? key : key.url);
  }
}

function environment(cache: MemoryCache | 'none' | 'broken', t = { now: 1_000_000_000_000 }) {
  const fetched: string[] = [];
  const env: TileEnvironment = {
    caches: () =>
      cache === 'none'
        ? undefined
        : ({
            open: async () => {
              if (cache === 'broken') throw new Error('SecurityError');
              return cache;
            }
          } as unknown as CacheStorage),
    fetch: async (url) => {
      fetched.push(url);
      return new Response(new Uint8Array([1, 2, 3]), {
        status: 200,
        statusText: 'OK',
        headers: { 'content-type': 'image/png' }
      });
    },
    now: () => t.now,
    sleep: async () => {},
    hosts
  };
  return { env, fetched, t };
}

const stored = (at: number | undefined) =>
  new Response(new Uint8Array([9]), {
    headers:
      at === undefined
        ? { 'content-type': 'image/png' }
        : { 'content-type': 'image/png', [CACHED_TIME_HEADER]: String(at) }
  });

describe('tile protocol and its cache', () => {
  const url = 'kartverket://tiles/5/16/9.png';
  const upstream = upstreamTileUrl({ z: 5, x: 16, y: 9 }, hosts);

  it('stores a fetched tile with its time and answers the next request from the cache', async () => {
    const cache = new MemoryCache();
    const { env, fetched, t } = environment(cache);
    const tiles = new KartverketTiles(env);
    expect([...new Uint8Array(await tiles.tile(url))]).toEqual([1, 2, 3]);
    expect(cache.entries.get(upstream)!.headers.get(CACHED_TIME_HEADER)).toBe(String(t.now));
    await tiles.tile(url);
    expect(fetched).toEqual([upstream]);
  });

  it('answers a tile without waiting for its cache write, and opens the cache once', async () => {
    const cache = new MemoryCache();
    const { env, fetched } = environment(cache);
    const open = vi.fn(async () => cache);
    env.caches = () => ({ open }) as unknown as CacheStorage;
    cache.put = () => new Promise(() => {});
    const tiles = new KartverketTiles(env);
    expect((await tiles.tile(url)).byteLength).toBe(3);
    await tiles.tile('kartverket://tiles/5/16/10.png');
    expect(fetched).toHaveLength(2);
    expect(open).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['exactly 7 days old', (now: number) => now - TILE_FRESH_MS, 1],
    ['without its time', () => undefined, 1],
    ['a minute short of 7 days', (now: number) => now - TILE_FRESH_MS + 60000, 0]
  ])('a stored tile %s costs %i requests', async (_, at, requests) => {
    const cache = new MemoryCache();
    const { env, fetched, t } = environment(cache);
    cache.entries.set(upstream, stored(at(t.now)));
    await new KartverketTiles(env).tile(url);
    expect(fetched.length).toBe(requests);
  });

  it.each(['none', 'broken'] as const)(
    'cache storage %s: tiles are answered uncached',
    async (kind) => {
      const { env, fetched } = environment(kind);
      vi.spyOn(console, 'warn').mockImplementation(() => {});
      expect((await new KartverketTiles(env).tile(url)).byteLength).toBe(3);
      expect(fetched).toEqual([upstream]);
    }
  );

  it('a refused upstream fails with status and text and caches nothing', async () => {
    const cache = new MemoryCache();
    const { env } = environment(cache);
    env.fetch = async () => new Response('no', { status: 503, statusText: 'Service Unavailable' });
    await expect(new KartverketTiles(env).tile(url)).rejects.toThrow(
      'Kartverket tile fetch failed: 503 Service Unavailable'
    );
    expect(cache.entries.size).toBe(0);
  });

  it('pruning deletes stale entries, keeps fresh ones and those without a time, once an hour', async () => {
    const cache = new MemoryCache();
    const { env, t } = environment(cache);
    cache.entries.set('https://wmts.test/a', stored(t.now - TILE_FRESH_MS));
    cache.entries.set('https://wmts.test/b', stored(t.now - 1000));
    cache.entries.set('https://wmts.test/c', stored(undefined));
    const tiles = new KartverketTiles(env);
    await tiles.prune();
    expect([...cache.entries.keys()]).toEqual(['https://wmts.test/b', 'https://wmts.test/c']);
    cache.entries.set('https://wmts.test/d', stored(t.now - TILE_FRESH_MS - 1));
    t.now += 3_599_999;
    await tiles.prune();
    expect(cache.entries.has('https://wmts.test/d')).toBe(true);
    t.now += 1;
    await tiles.prune();
    expect(cache.entries.has('https://wmts.test/d')).toBe(false);
  });

  it('two prunings at once walk once; a failure is logged', async () => {
    const cache = new MemoryCache();
    const { env } = environment(cache);
    const keys = vi.spyOn(cache, 'keys');
    const tiles = new KartverketTiles(env);
    await Promise.all([tiles.prune(), tiles.prune()]);
    expect(keys).toHaveBeenCalledTimes(1);
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    await new KartverketTiles(environment('broken').env).prune();
    expect(error).toHaveBeenCalledWith('Error cleaning up cache:', expect.any(Error));
  });
});
