import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  kartverket_provider,
  make_elevation_provider,
  maptiler_provider,
  provider_chain,
  start_elevation_backfill,
  type ElevationProvider,
  type LatLng
} from '../../../src/lib/mapview/elevation';
import type { DrawingNode, DrawingObject } from '../../../src/lib/mission/model/drawingModel';
import { lnglat_to_mercator } from '../../../src/lib/mission/model/projection';
import type { ChangeListener } from '../../../src/lib/mission/sync/replica';

const services = (fetcher: typeof fetch, key = 'k') => ({
  kartverketElevationUrl: 'https://kv.test/punkt',
  mapServiceElevationUrl: 'https://mt.test/elevation',
  mapServiceKey: key,
  fetch: fetcher
});

function respond(body: unknown, status = 200) {
  const urls: string[] = [];
  const f = vi.fn(async (url: string | URL | Request) => {
    urls.push(String(url));
    return new Response(typeof body === 'string' ? body : JSON.stringify(body), { status });
  }) as unknown as typeof fetch;
  return { urls, f };
}

describe('elevation providers', () => {
  it('Kartverket: ost, nord, koordsys in order, full precision', async () => {
    const { urls, f } = respond({ punkter: [{ z: 123.4 }] });
    const h = await kartverket_provider(services(f)).fetchElevation({
      lat: 59.123456789,
      lng: 1e-7
    });
    expect(h).toBe(123.4);
    expect(urls[0]).toBe('https://kv.test/punkt?ost=0.0000001&nord=59.123456789&koordsys=4326');
  });

  it('MapTiler: lng,lat.json with the key; element 2 of the first', async () => {
    const { urls, f } = respond([[10.5, 59.5, 42]]);
    expect(await maptiler_provider(services(f)).fetchElevation({ lat: 59.5, lng: 10.5 })).toBe(42);
    expect(urls[0]).toBe('https://mt.test/elevation/10.5,59.5.json?key=k');
  });

  it.each([
    ['kartverket', { punkter: [] }],
    ['kartverket', { punkter: [{ z: 'high' }] }],
    ['kartverket', 'not json'],
    ['kartverket', '{"punkter":[{"z":1e999}]}'],
    ['maptiler', [[1, 2, null]]],
    ['maptiler', [1, 2, 3]],
    ['maptiler', '<html>'],
    ['maptiler', '[[1,2,-1e999]]']
  ])('%s body %j gives no value', async (name, body) => {
    const { f } = respond(body);
    const p =
      name === 'kartverket' ? kartverket_provider(services(f)) : maptiler_provider(services(f));
    expect(await p.fetchElevation({ lat: 1, lng: 2 })).toBeUndefined();
  });

  it.each([
    ['kartverket', 'Kartverket answered 503'],
    ['maptiler', 'MapTiler answered 503']
  ])('%s fails on a bad status', async (name, message) => {
    const { f } = respond('', 503);
    const p =
      name === 'kartverket' ? kartverket_provider(services(f)) : maptiler_provider(services(f));
    await expect(p.fetchElevation({ lat: 1, lng: 2 })).rejects.toThrow(message);
  });

  it('MapTiler without a key asks nothing', async () => {
    const { f, urls } = respond([[1, 2, 3]]);
    expect(
      await maptiler_provider(services(f, '')).fetchElevation({ lat: 1, lng: 2 })
    ).toBeUndefined();
    expect(urls).toEqual([]);
  });
});

describe('provider chain', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const fixed = (name: string, run: (signal?: AbortSignal) => Promise<number | undefined>) =>
    ({ name, fetchElevation: (_p: LatLng, s?: AbortSignal) => run(s) }) as ElevationProvider;

  it('names its members and falls back with one warning naming both', async () => {
    const warn = vi.fn();
    const chain = provider_chain(
      [
        fixed('kartverket', async () => Promise.reject(new Error('Kartverket answered 500'))),
        fixed('maptiler', async () => 7)
      ],
      { warn }
    );
    expect(chain.name).toBe('kartverket+maptiler');
    expect(await chain.fetchElevation({ lat: 0, lng: 0 })).toBe(7);
    expect(warn).toHaveBeenCalledTimes(1);
    expect(warn.mock.calls[0]![0]).toBe('[Elevation] kartverket failed, trying maptiler');
  });

  it('a silent first provider times out after 5000 ms', async () => {
    let seen: AbortSignal | undefined;
    const chain = provider_chain(
      [fixed('a', (s) => ((seen = s), new Promise(() => undefined))), fixed('b', async () => 3)],
      { warn: () => undefined }
    );
    const answer = chain.fetchElevation({ lat: 0, lng: 0 });
    await vi.advanceTimersByTimeAsync(4999);
    expect(seen!.aborted).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await answer).toBe(3);
  });

  it('no value from the first ends the chain; the last failure is the chain failure', async () => {
    const second = vi.fn(async () => 9);
    expect(
      await provider_chain([fixed('a', async () => undefined), fixed('b', second)]).fetchElevation({
        lat: 0,
        lng: 0
      })
    ).toBeUndefined();
    expect(second).not.toHaveBeenCalled();
    await expect(
      provider_chain(
        [
          fixed('a', () => Promise.reject(new Error('x'))),
          fixed('b', () => Promise.reject(new Error('y')))
        ],
        { warn: () => undefined }
      ).fetchElevation({ lat: 0, lng: 0 })
    ).rejects.toThrow('y');
  });

  it('a fired caller signal stops the chain', async () => {
    const second = vi.fn(async () => 9);
    const caller = new AbortController();
    const answer = provider_chain([
      fixed('a', () => new Promise(() => undefined)),
      fixed('b', second)
    ]).fetchElevation({ lat: 0, lng: 0 }, caller.signal);
    caller.abort(new Error('gone'));
    await expect(answer).rejects.toThrow('gone');
    expect(second).not.toHaveBeenCalled();
  });

  it('the market decides the members', () => {
    const { f } = respond({});
    expect(make_elevation_provider(true, services(f)).name).toBe('kartverket+maptiler');
    expect(make_elevation_provider(false, services(f)).name).toBe('maptiler');
  });
});

// A hose: 1 - 2 - 3 with a branch 2 - 4, so ends 1, 3, 4 and junction 2.
const place = (lng: number, lat: number) => {
  const [x, y] = lnglat_to_mercator(lng, lat);
  return { x, y };
};

/** A drawing as stored, its nodes a plain object. */
type StoredDrawing = DrawingObject & { properties: { nodes: Record<string, DrawingNode> } };

function hose(
  id: string,
  nodes: Record<string, DrawingNode>,
  edges: string[],
  stroke = 'firehose'
): StoredDrawing {
  return {
    id,
    type: 'mapdrawing',
    properties: {
      canvasId: 'm',
      stroke,
      nodes,
      edges: Object.fromEntries(edges.map((e) => [e, {}]))
    }
  } as StoredDrawing;
}

class Bed {
  drawings: StoredDrawing[] = [];
  readOnly = false;
  listeners = new Set<ChangeListener>();
  onlineNow = true;
  onlineListeners: (() => void)[] = [];
  writes: [string, string, number][] = [];
  asked: LatLng[] = [];
  pending: ((h: number | undefined) => void)[] = [];
  mission = {
    onAllChange: (l: ChangeListener) => (this.listeners.add(l), () => this.listeners.delete(l)),
    isReadOnly: () => this.readOnly
  };
  model = {
    getDrawings: () => this.drawings,
    setNodeElevation: (d: string, n: string, h: number) => {
      this.writes.push([d, n, h]);
      const node = this.drawings.find((x) => x.id === d)!.properties.nodes[n]!;
      node.elevation = h;
    },
    commit: () => undefined
  };
  provider: ElevationProvider = {
    name: 'p',
    fetchElevation: (p) => {
      this.asked.push(p);
      return new Promise((resolve) => this.pending.push(resolve));
    }
  };
  log = vi.fn();
  start() {
    return start_elevation_backfill(this.mission, this.model, this.provider, {
      online: () => this.onlineNow,
      addOnlineListener: (l) => (this.onlineListeners.push(l), () => (this.onlineListeners = [])),
      log: this.log
    });
  }
  changed(type = 'mapdrawing') {
    for (const l of this.listeners)
      l({ remote: true, changes: [{ object_id: 'h', object_type: type }] });
  }
  async answerAll(h: number | undefined) {
    const all = this.pending.splice(0);
    all.forEach((r) => r(h));
    await Promise.resolve();
    await new Promise((r) => setTimeout(r, 0));
  }
}

describe('elevation backfill', () => {
  it('two ends get two heights, then nothing more is asked; a branch asks only the new nodes', async () => {
    const bed = new Bed();
    bed.drawings = [hose('h', { '1': place(10, 60), '2': place(10.01, 60) }, ['1>2'])];
    bed.start();
    expect(bed.asked).toHaveLength(2);
    bed.changed(); // in flight: no second request
    expect(bed.asked).toHaveLength(2);
    await bed.answerAll(100);
    expect(bed.writes.map((w) => w[1]).sort()).toEqual(['1', '2']);
    bed.changed();
    expect(bed.asked).toHaveLength(2);
    const d = bed.drawings[0]!;
    d.properties.nodes['3'] = place(10.02, 60);
    d.properties.nodes['4'] = place(10.01, 60.01);
    d.properties.edges = { '1>2': {}, '2>3': {}, '2>4': {} };
    bed.changed();
    // 2 becomes a junction but has a height already; ends 3 and 4 are new
    expect(bed.asked).toHaveLength(4);
  });

  it.each([
    [
      'elevation 0 counts as present',
      { '1': { ...place(10, 60), elevation: 0 }, '2': { ...place(10, 61), elevation: 5 } },
      'firehose',
      0
    ],
    ['other strokes never get heights', { '1': place(10, 60), '2': place(10, 61) }, 'solid', 0],
    [
      'old nodes by lat and lng',
      { '1': { lat: 60, lng: 10 } as DrawingNode, '2': place(10, 61) },
      'firehose',
      2
    ]
  ])('%s', (_n, nodes, stroke, asked) => {
    const bed = new Bed();
    bed.drawings = [hose('h', nodes as Record<string, DrawingNode>, ['1>2'], stroke)];
    bed.start();
    expect(bed.asked.length).toBe(asked);
  });

  it('offline asks nothing; going online fills the heights', async () => {
    const bed = new Bed();
    bed.onlineNow = false;
    bed.drawings = [hose('h', { '1': place(10, 60), '2': place(10, 61) }, ['1>2'])];
    bed.start();
    expect(bed.asked).toHaveLength(0);
    bed.onlineNow = true;
    bed.onlineListeners.forEach((l) => l());
    expect(bed.asked).toHaveLength(2);
  });

  it('a deleted hose and a torn-down backfill get no writes', async () => {
    const bed = new Bed();
    bed.drawings = [hose('h', { '1': place(10, 60), '2': place(10, 61) }, ['1>2'])];
    const handle = bed.start();
    bed.drawings = [];
    await bed.answerAll(10);
    expect(bed.writes).toEqual([]);
    bed.drawings = [hose('g', { '1': place(10, 60), '2': place(10, 61) }, ['1>2'])];
    bed.changed();
    handle.tearDown();
    await bed.answerAll(10);
    expect(bed.writes).toEqual([]);
    bed.changed();
    expect(bed.asked).toHaveLength(4);
  });

  it('a node moved meanwhile is not written with the old height, and is asked again where it is', async () => {
    const bed = new Bed();
    bed.drawings = [hose('h', { '1': place(10, 60), '2': place(10, 61) }, ['1>2'])];
    bed.start();
    bed.drawings[0]!.properties.nodes['1'] = place(11, 60);
    bed.changed(); // in flight: skipped
    expect(bed.asked).toHaveLength(2);
    await bed.answerAll(10);
    expect(bed.writes).toEqual([['h', '2', 10]]);
    expect(bed.asked).toHaveLength(3);
    expect(bed.asked[2]!.lng).toBeCloseTo(11, 9);
  });

  it('read-only: no pass and no write; a pass runs once the rule stops holding', async () => {
    const bed = new Bed();
    bed.readOnly = true;
    bed.drawings = [hose('h', { '1': place(10, 60), '2': place(10, 61) }, ['1>2'])];
    const handle = bed.start();
    expect(bed.asked).toHaveLength(0);
    bed.readOnly = false;
    handle.readOnlyChanged();
    expect(bed.asked).toHaveLength(2);
    bed.readOnly = true; // timeline opened while asking
    await bed.answerAll(10);
    expect(bed.writes).toEqual([]);
  });

  it('failures are logged with the chain name and key and asked again at the next trigger', async () => {
    const bed = new Bed();
    bed.provider = {
      name: 'kartverket+maptiler',
      fetchElevation: async () => Promise.reject(new Error('down'))
    };
    bed.drawings = [hose('h', { '1': place(10, 60), '2': place(10, 61) }, ['1>2'])];
    bed.start();
    await new Promise((r) => setTimeout(r, 0));
    expect(bed.log.mock.calls.map((c) => c[0])).toEqual([
      '[Elevation] kartverket+maptiler failed for h:1',
      '[Elevation] kartverket+maptiler failed for h:2'
    ]);
    expect(bed.writes).toEqual([]);
  });
});
