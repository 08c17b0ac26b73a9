import { createHash } from 'node:crypto';
import { describe, expect, it, vi } from 'vitest';
import { mediumSize, thumbnailSize } from '../../../src/lib/photos/sizes';
import { photoTime } from '../../../src/lib/photos/photoTime';
import { photoPosition, TapGuard } from '../../../src/lib/photos/tapGuard';
import { BlobUrlCache } from '../../../src/lib/photos/blobUrlCache';
import { MissionApi } from '../../../src/lib/mission/sync/missionApi';

describe('photo sizes', () => {
  it.each([
    [4000, 3000, 1200, 900, 200, 150],
    [150, 100, 150, 100, 200, 133],
    [3000, 4000, 900, 1200, 150, 200],
    [1200, 1200, 1200, 1200, 200, 200]
  ])('%i × %i → medium %i × %i, thumbnail %i × %i', (w, h, mw, mh, tw, th) => {
    expect(mediumSize({ width: w, height: h })).toEqual({ width: mw, height: mh });
    expect(thumbnailSize({ width: w, height: h })).toEqual({ width: tw, height: th });
  });
});

describe('blob names', () => {
  const api = (time: string) =>
    new MissionApi({
      fetch: () => Promise.reject(new Error('no network')),
      apiUrl: () => 'http://127.0.0.1',
      now: () => new Date(time)
    } as never);

  it('uses the first 56 hex digits of the SHA-256 (FIPS 180 "abc") and the UTC stamp', async () => {
    const hex = createHash('sha256').update('abc').digest('hex');
    expect(hex).toBe('ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad');
    const names = await api('2024-01-31T23:59:59.250Z').blobNamesFor('photo', new Blob(['abc']));
    const stem = `20240131-235959-${hex.slice(0, 56)}`;
    expect(names).toEqual({
      original: `photo/${stem}`,
      medium: `photo/medium-${stem}`,
      thumbnail: `photo/thumb-${stem}`
    });
  });

  it('gives the same picture the same names within one second', async () => {
    const a = await api('2024-05-01T10:00:00.100Z').blobNamesFor('photo', new Blob(['x']));
    const b = await api('2024-05-01T10:00:00.900Z').blobNamesFor('photo', new Blob(['x']));
    expect(a).toEqual(b);
  });
});

describe('photoTime', () => {
  const now = () => 42;
  it.each([
    [{ timestamp: '2024-03-01T12:00:00.000Z' }, Date.UTC(2024, 2, 1, 12)],
    [{ blobName: 'photo/20240131-235959-abcd' }, Date.UTC(2024, 0, 31, 23, 59, 59)],
    [{ blobName: 'photo/20241331-235959-abcd' }, 42],
    [{ blobName: 'floorplan/20240131-235959-abcd' }, 42],
    [
      { timestamp: 'not a time', blobName: 'photo/20240131-235959-x' },
      Date.UTC(2024, 0, 31, 23, 59, 59)
    ],
    [{}, 42]
  ])('%j', (properties, expected) => {
    expect(photoTime(properties, now)).toBe(expected);
  });
});

describe('tap guard and own-position snap', () => {
  it('lets one tap through per second', () => {
    let t = 0;
    const guard = new TapGuard(() => t);
    expect(guard.accept()).toBe(true);
    t = 400;
    expect(guard.accept()).toBe(false);
    t = 1000;
    expect(guard.accept()).toBe(true);
  });

  const own = { screen: { x: 100, y: 100 }, position: 'own' };
  it.each([
    [{ x: 115, y: 100 }, 'own'],
    [{ x: 100, y: 120 }, 'own'],
    [{ x: 125, y: 100 }, 'tapped']
  ])('a tap at %j goes to %s', (tap, expected) => {
    expect(photoPosition(tap, 'tapped', own)).toBe(expected);
  });
  it('stays where tapped without a marker', () => {
    expect(photoPosition({ x: 100, y: 100 }, 'tapped', undefined)).toBe('tapped');
  });
});

describe('object-URL cache', () => {
  function cache(failing = new Set<string>()) {
    const revoked: string[] = [];
    const c = new BlobUrlCache({
      fetch: async (url) =>
        failing.has(url) ? new Response('no', { status: 404 }) : new Response(url),
      createObjectURL: (blob) => `blob:${(blob as Blob).size}:${Math.random()}`,
      revokeObjectURL: (url) => revoked.push(url)
    });
    const source = { getBlobUrl: vi.fn(async (name: string) => name) };
    return { c, source, revoked };
  }

  it('evicts the oldest unpinned name at the 21st and keeps pinned thumbnails', async () => {
    const { c, source, revoked } = cache();
    const thumb = await c.load(source, 'photo/thumb-1', { pinned: true });
    const first = await c.load(source, 'n0');
    for (let i = 1; i < 20; i++) await c.load(source, `n${i}`);
    expect(c.unpinnedNames()).toHaveLength(20);
    expect(revoked).toEqual([]);
    await c.load(source, 'n20');
    expect(c.unpinnedNames()).toHaveLength(20);
    expect(c.unpinnedNames()[0]).toBe('n1');
    expect(revoked).toEqual([first]);
    expect(c.cached('n0')).toBeUndefined();
    expect(c.cached('photo/thumb-1')).toBe(thumb);
  });

  it('returns the existing promise and moves the name to the newest end', async () => {
    const { c, source } = cache();
    const a = c.load(source, 'a');
    c.load(source, 'b');
    expect(c.load(source, 'a')).toBe(a);
    expect(c.unpinnedNames()).toEqual(['b', 'a']);
    await a;
    expect(source.getBlobUrl).toHaveBeenCalledTimes(2);
  });

  it('forgets a failed load so that the next request tries again', async () => {
    const failing = new Set(['bad']);
    const { c, source } = cache(failing);
    await expect(c.load(source, 'bad')).rejects.toThrow('Failed to load blob bad: 404');
    expect(c.unpinnedNames()).toEqual([]);
    failing.clear();
    await expect(c.load(source, 'bad')).resolves.toMatch(/^blob:/);
    expect(source.getBlobUrl).toHaveBeenCalledTimes(2);
  });
});
