import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { SatelliteAdapter } from '../../../src/lib/mapview/adapters';
import { lnglat_to_mercator } from '../../../src/lib/mission/model/projection';
import { fitCamera, pixelOf, viewBounds } from '../../../src/lib/maps/framed/camera';
import {
  FRAME_CLOSED,
  FRAME_TIMED_OUT,
  MAPS_FRAME_ORIGIN,
  MapsFrameChannel,
  type MessageHost
} from '../../../src/lib/maps/framed/channel';
import { readChosenPlace } from '../../../src/lib/maps/framed/placeSearch.svelte';
import { FramedSatelliteMap, framedSatelliteAdapter } from '../../../src/lib/maps/framed/satellite';

/** The app's window: delivers the messages a test posts as if from a window and origin. */
class Host implements MessageHost {
  listeners = new Set<(e: MessageEvent) => void>();
  addEventListener(_: 'message', l: (e: MessageEvent) => void) {
    this.listeners.add(l);
  }
  removeEventListener(_: 'message', l: (e: MessageEvent) => void) {
    this.listeners.delete(l);
  }
  deliver(data: unknown, source: unknown, origin = MAPS_FRAME_ORIGIN) {
    for (const l of [...this.listeners]) l({ data, source, origin } as MessageEvent);
  }
}

/** The frame's window: records what the app posts to it. */
class Frame {
  posted: { message: Record<string, unknown>; origin: string }[] = [];
  postMessage(message: unknown, origin: string) {
    this.posted.push({ message: message as Record<string, unknown>, origin });
  }
}

function channel(timeoutMs = 1000) {
  const host = new Host();
  const frame = new Frame();
  const c = new MapsFrameChannel({ target: () => frame, host, timeoutMs });
  return { host, frame, c };
}

describe('maps frame channel', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('holds messages until the frame is ready, then posts them in order to its origin only', () => {
    const { host, frame, c } = channel();
    c.command('camera', { seq: 1 });
    void c.request('geocode', { location: { lat: 1, lng: 2 } });
    expect(frame.posted).toEqual([]);
    host.deliver({ event: 'ready' }, frame);
    expect(frame.posted.map((p) => [p.message.kind, p.origin])).toEqual([
      ['camera', MAPS_FRAME_ORIGIN],
      ['geocode', MAPS_FRAME_ORIGIN]
    ]);
    c.command('pan', { seq: 2 });
    expect(frame.posted).toHaveLength(3);
  });

  it('reads answers only from the frame window and origin, each id once', async () => {
    const { host, frame, c } = channel();
    host.deliver({ event: 'ready' }, frame);
    const first = c.request<string>('geocode');
    const second = c.request<string>('suggest');
    const [a, b] = frame.posted.map((p) => p.message.id as number);
    expect(a).not.toBe(b);
    const cases: [unknown, unknown, string][] = [
      [{ id: a, ok: true, value: 'other window' }, {}, MAPS_FRAME_ORIGIN],
      [{ id: a, ok: true, value: 'other origin' }, frame, 'quorbel://app.localhost'],
      [{ id: a, ok: true, value: 'look-alike' }, frame, 'quorbel://maps.localhost.evil'],
      [{ id: a, value: 'no verdict' }, frame, MAPS_FRAME_ORIGIN]
    ];
    for (const [data, source, origin] of cases) host.deliver(data, source, origin);
    host.deliver({ id: b, ok: false, error: 'ZERO_RESULTS' }, frame);
    host.deliver({ id: a, ok: true, value: 'Oslo' }, frame);
    host.deliver({ id: a, ok: true, value: 'twice' }, frame);
    expect(await first).toEqual({ ok: true, value: 'Oslo' });
    expect(await second).toEqual({ ok: false, error: 'ZERO_RESULTS' });
  });

  it('a request the frame leaves unanswered times out; closing answers the rest', async () => {
    const { host, frame, c } = channel(500);
    host.deliver({ event: 'ready' }, frame);
    const slow = c.request('geocode');
    const open = c.request('suggest', {}, 5000);
    vi.advanceTimersByTime(500);
    expect(await slow).toEqual({ ok: false, error: FRAME_TIMED_OUT });
    c.close();
    expect(await open).toEqual({ ok: false, error: FRAME_CLOSED });
    expect(await c.request('geocode')).toEqual({ ok: false, error: FRAME_CLOSED });
    expect(host.listeners.size).toBe(0);
  });

  it('camera events reach listeners only when whole', () => {
    const { host, frame, c } = channel();
    const heard: unknown[] = [];
    c.onEvent((e) => heard.push(e));
    host.deliver({ event: 'camera', seq: 1, center: { lat: 'x', lng: 1 }, zoom: 3 }, frame);
    host.deliver({ event: 'camera', seq: 1, center: { lat: 1, lng: 2 } }, frame);
    host.deliver(
      { event: 'camera', seq: 1, center: { lat: 1, lng: 2 }, zoom: 3, draw: true },
      frame
    );
    expect(heard).toEqual([
      { event: 'camera', seq: 1, center: { lat: 1, lng: 2 }, zoom: 3, draw: true }
    ]);
  });
});

const W = 800;
const H = 600;
const element = {
  clientWidth: W,
  clientHeight: H,
  getBoundingClientRect: () => ({ left: 0, top: 0, width: W, height: H })
} as unknown as HTMLElement;

describe('framed satellite camera', () => {
  beforeEach(() => {
    vi.stubGlobal('requestAnimationFrame', (run: () => void) => setTimeout(run, 0));
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  it('the bounds it computes span the resolution the adapter reads, at any zoom', () => {
    for (const zoom of [10, 15.5, 19, 21.25]) {
      const map = new FramedSatelliteMap(
        element,
        { channel: channel().c },
        { center: { lat: 59.91, lng: 10.75 }, zoom },
        0
      );
      const a = new SatelliteAdapter(map);
      const { centerX, centerY, resolution } = a.getViewState();
      const b = a.getBounds();
      expect((b.right - b.left) / resolution).toBeCloseTo(W, 3);
      expect((b.top - b.bottom) / resolution).toBeCloseTo(H, 3);
      expect((b.left + b.right) / 2).toBeCloseTo(centerX, 3);
      expect((b.bottom + b.top) / 2).toBeCloseTo(centerY, 0);
    }
  });

  it('a fitted box fills the view along its tighter side, its corners on the edges', () => {
    const box = { west: 10.7, east: 10.8, south: 59.88, north: 59.93 };
    const camera = fitCamera(box, W, H, 5);
    const nw = pixelOf(camera, W, H, { lat: box.north, lng: box.west });
    const se = pixelOf(camera, W, H, { lat: box.south, lng: box.east });
    const fitsWidth = Math.abs(se.x - nw.x - W) < 1e-6;
    const fitsHeight = Math.abs(se.y - nw.y - H) < 1e-6;
    expect(fitsWidth || fitsHeight).toBe(true);
    expect(se.x - nw.x).toBeLessThanOrEqual(W + 1e-6);
    expect(se.y - nw.y).toBeLessThanOrEqual(H + 1e-6);
    const shown = viewBounds(camera, W, H);
    expect(shown.west).toBeLessThanOrEqual(box.west + 1e-9);
    expect(shown.north).toBeGreaterThanOrEqual(box.north - 1e-9);
    expect(fitCamera(box, 0, 0, 5).zoom).toBe(5);
  });

  it('the adapter drives the frame by commands; the frame camera counts once it caught up', () => {
    const { host, frame, c } = channel();
    host.deliver({ event: 'ready' }, frame);
    const map = new FramedSatelliteMap(
      element,
      { channel: c },
      { center: { lat: 60, lng: 10 }, zoom: 15 },
      10
    );
    const a = framedSatelliteAdapter(map, 10);
    const changed = vi.fn();
    const stop = a.onViewChange(changed);
    const [x, y] = lnglat_to_mercator(10.5, 60.5);
    a.setViewState(x, y, 40075016.686 / (256 * 2 ** 17));
    a.applyWheelZoom(1, W / 2, H / 2);
    const sent = frame.posted.map((p) => p.message);
    expect(sent.map((m) => [m.kind, m.seq])).toEqual([
      ['camera', 1],
      ['camera', 2]
    ]);
    expect(map.getZoom()).toBeCloseTo(18, 10);
    // The frame reports the first move after the second was sent: not taken.
    host.deliver(
      { event: 'camera', seq: 1, center: { lat: 60.5, lng: 10.5 }, zoom: 17, draw: true },
      frame
    );
    expect(map.getZoom()).toBeCloseTo(18, 10);
    expect(changed).toHaveBeenCalledTimes(1);
    // Its limits held it at 17.5 when it applied the last one.
    host.deliver(
      { event: 'camera', seq: 2, center: { lat: 60.5, lng: 10.5 }, zoom: 17.5, draw: false },
      frame
    );
    expect(map.getZoom()).toBe(17.5);
    vi.runAllTimers();
    expect(changed).toHaveBeenCalledTimes(2);
    stop();
    a.setLimitBounds({ left: x - 1000, right: x + 1000, bottom: y - 1000, top: y + 1000 });
    expect(frame.posted.at(-1)!.message).toMatchObject({ kind: 'restrict', seq: 3 });
    // Below the minimum zoom nothing is sent lower than it.
    map.moveCamera({ center: { lat: 60, lng: 10 }, zoom: 3 });
    expect(frame.posted.at(-1)!.message).toMatchObject({ kind: 'camera', zoom: 10 });
  });
});

describe('framed answers', () => {
  it('a chosen place keeps only whole viewports and locations', () => {
    const cases: [unknown, object][] = [
      [
        { viewport: { west: 1, south: 2, east: 3, north: 4 }, location: { lat: 5, lng: 6 } },
        { viewport: { west: 1, south: 2, east: 3, north: 4 }, location: { lat: 5, lng: 6 } }
      ],
      [{ viewport: { west: 1, south: 2, east: 3 }, location: { lat: 5 } }, {}],
      [
        { viewport: { west: 1, south: 2, east: 3, north: NaN }, location: { lat: '5', lng: 6 } },
        {}
      ],
      [null, {}],
      ['Oslo', {}]
    ];
    for (const [value, expected] of cases)
      expect(JSON.parse(JSON.stringify(readChosenPlace(value)))).toEqual(expected);
  });
});
