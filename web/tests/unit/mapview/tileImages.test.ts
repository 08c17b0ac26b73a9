import { describe, expect, it } from 'vitest';
import {
  CACHED_TIME_HEADER,
  isImageAnswer,
  KartverketTiles,
  upstreamTileUrl,
  type TileEnvironment
} from '../../../src/lib/maps/kartverket';

const hosts = {
  kartverketWmtsOrigin: 'https://wmts.test',
  kartverketWmsOrigin: 'https://wms.test'
};
const PNG = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
const EXCEPTION = '<?xml version="1.0"?><ServiceExceptionReport/>';

function bed(answer: () => Response) {
  const entries = new Map<string, Response>();
  const fetched: string[] = [];
  const cache = {
    match: async (u: string) => entries.get(u)?.clone(),
    put: async (u: string, r: Response) => void entries.set(u, r)
  };
  const env: TileEnvironment = {
    caches: () => ({ open: async () => cache }) as unknown as CacheStorage,
    fetch: async (u) => (fetched.push(u), answer()),
    now: () => 1_000_000,
    sleep: async () => {},
    hosts
  };
  return { tiles: new KartverketTiles(env), entries, fetched };
}

describe('only images are stored and served', () => {
  it.each([
    ['image/png', new Uint8Array([1]), true],
    ['IMAGE/JPEG; q=1', new Uint8Array([1]), true],
    ['text/xml', new Uint8Array(PNG), false],
    ['application/vnd.ogc.se_xml', new Uint8Array([1]), false],
    [null, new Uint8Array(PNG), true],
    [null, new TextEncoder().encode(EXCEPTION), false],
    [null, new Uint8Array([]), false]
  ])('type %s', (type, bytes, image) => {
    const headers = new Headers(type === null ? {} : { 'content-type': type });
    expect(isImageAnswer(headers, bytes.buffer as ArrayBuffer)).toBe(image);
  });

  it('a WMS exception with status 200 fails the tile and is not cached', async () => {
    const { tiles, entries } = bed(
      () => new Response(EXCEPTION, { status: 200, headers: { 'content-type': 'text/xml' } })
    );
    await expect(tiles.tile('kartverket://tiles/19/0/0.png')).rejects.toThrow(
      'Kartverket tile is not an image: text/xml'
    );
    expect(entries.size).toBe(0);
  });

  it('a stored answer that is no image is fetched again and replaced', async () => {
    const { tiles, entries, fetched } = bed(
      () => new Response(new Uint8Array(PNG), { headers: { 'content-type': 'image/png' } })
    );
    const upstream = upstreamTileUrl({ z: 19, x: 0, y: 0 }, hosts);
    entries.set(
      upstream,
      new Response(EXCEPTION, {
        headers: { 'content-type': 'text/xml', [CACHED_TIME_HEADER]: '999999' }
      })
    );
    const bytes = await tiles.tile('kartverket://tiles/19/0/0.png');
    expect([...new Uint8Array(bytes)]).toEqual(PNG);
    expect(fetched).toEqual([upstream]);
    expect(entries.get(upstream)!.headers.get('content-type')).toBe('image/png');
  });
});
