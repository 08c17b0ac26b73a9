import { MercatorCoordinate } from 'maplibre-gl';
import { describe, expect, it, vi } from 'vitest';
import {
  SatelliteAdapter,
  VectorAdapter,
  type MapAdapter,
  type SatelliteMap,
  type VectorMap
} from '../../../src/lib/mapview/adapters';
import { ViewSync } from '../../../src/lib/mapview/viewSync';
import {
  CIRCUMFERENCE,
  lnglat_to_mercator,
  mercator_to_lnglat,
  type MapRect
} from '../../../src/lib/mission/model/projection';

const W = 800;
const H = 600;
const BOX = { left: 100, top: 50 };

/** A map whose camera is a centre and zoom; pixels follow maplibre's 512 px world. */
class FakeVectorMap implements VectorMap {
  center = { lng: 10.75, lat: 59.91 };
  zoom = 14;
  listeners = new Map<string, Set<() => void>>();
  fits: unknown[] = [];
  maxBounds: unknown;
  pans: [number, number][] = [];
  getCenter = () => this.center;
  getZoom = () => this.zoom;
  jumpTo(o: { center: [number, number]; zoom?: number }) {
    this.center = { lng: o.center[0], lat: o.center[1] };
    if (o.zoom !== undefined) this.zoom = o.zoom;
    this.emit('move');
  }
  panBy(offset: [number, number]) {
    this.pans.push(offset);
  }
  fitBounds(b: unknown) {
    this.fits.push(b);
  }
  resize() {}
  setMaxBounds(b: unknown) {
    this.maxBounds = b;
  }
  getContainer = () => ({ clientWidth: W, clientHeight: H, getBoundingClientRect: () => BOX });
  on(t: string, l: () => void) {
    if (!this.listeners.has(t)) this.listeners.set(t, new Set());
    this.listeners.get(t)!.add(l);
  }
  off(t: string, l: () => void) {
    this.listeners.get(t)?.delete(l);
  }
  emit(t: string) {
    for (const l of this.listeners.get(t) ?? []) l();
  }
}

/** maplibre's own unproject of a container pixel: world size 512·2^z in mercator units. */
function unproject(map: FakeVectorMap, px: number, py: number) {
  const c = MercatorCoordinate.fromLngLat(map.center);
  const world = 512 * 2 ** map.zoom;
  return new MercatorCoordinate(c.x + (px - W / 2) / world, c.y + (py - H / 2) / world).toLngLat();
}

describe('vector adapter', () => {
  it.each([
    [0, 0, 1.7, 300, 200],
    [12, -7, 0.6, 700, 500],
    [0, 0, 2, 400, 300]
  ])('a pinch (%f, %f, ×%f at %i,%i) keeps the place under the fingers', (dx, dy, s, cx, cy) => {
    const map = new FakeVectorMap();
    const a = new VectorAdapter(map);
    // the place under the gesture point is zoomed about, then carried along by the step
    const before = unproject(map, cx - BOX.left, cy - BOX.top);
    a.applyPanZoom(dx, dy, s, cx, cy);
    const after = unproject(map, cx - BOX.left + dx, cy - BOX.top + dy);
    expect(after.lng).toBeCloseTo(before.lng, 9);
    expect(after.lat).toBeCloseTo(before.lat, 9);
    expect(map.zoom).toBeCloseTo(14 + Math.log2(s), 10);
  });

  it('a pan moves by the fingers at the current resolution', () => {
    const map = new FakeVectorMap();
    const a = new VectorAdapter(map);
    const before = unproject(map, 200, 200);
    a.applyPanZoom(30, -20, 1, 500, 500);
    const after = unproject(map, 230, 180);
    expect(after.lng).toBeCloseTo(before.lng, 9);
    expect(after.lat).toBeCloseTo(before.lat, 9);
  });

  it('a wheel step keeps the place under the pointer and stops at 10 and 23', () => {
    const map = new FakeVectorMap();
    const a = new VectorAdapter(map);
    const before = unproject(map, 123, 456);
    a.applyWheelZoom(1.5, 123, 456);
    const after = unproject(map, 123, 456);
    expect(after.lng).toBeCloseTo(before.lng, 9);
    expect(after.lat).toBeCloseTo(before.lat, 9);
    map.zoom = 22.5;
    a.applyWheelZoom(1.5, 0, 0);
    expect(map.zoom).toBe(23);
    const moves = vi.fn();
    map.on('move', moves);
    a.applyWheelZoom(1, 0, 0);
    expect(moves).not.toHaveBeenCalled(); // unchanged zoom does nothing
    a.applyPanZoom(0, 0, 2, 0, 0);
    expect(map.zoom).toBe(23);
    map.zoom = 10.2;
    a.applyPanZoom(0, 0, 0.5, 0, 0);
    expect(map.zoom).toBe(10);
  });

  it('refits on resize until a user move', () => {
    const map = new FakeVectorMap();
    const rect: MapRect = { left: 0, bottom: 0, right: 1000, top: 1000 };
    const a = new VectorAdapter(map, 10, rect);
    map.emit('resize');
    expect(map.fits).toHaveLength(1);
    a.setBounds(rect);
    map.emit('resize');
    expect(map.fits).toHaveLength(3);
    a.applyPanZoom(5, 5, 1, 0, 0);
    map.emit('resize');
    expect(map.fits).toHaveLength(3);
    a.setBounds(rect);
    a.setViewState(0, 0, 1);
    map.emit('resize');
    expect(map.fits).toHaveLength(4);
  });

  it('view state and bounds agree with the resolution of the zoom', () => {
    const map = new FakeVectorMap();
    const a = new VectorAdapter(map);
    const v = a.getViewState();
    expect(v.resolution).toBeCloseTo(CIRCUMFERENCE / (512 * 2 ** 14), 12);
    const b = a.getBounds();
    expect(b.right - b.left).toBeCloseTo(W * v.resolution, 6);
    a.setViewState(v.centerX, v.centerY, v.resolution / 2);
    expect(map.zoom).toBeCloseTo(15, 10);
  });

  it('bounds span the size the map last resized to, read once per resize', () => {
    const map = new FakeVectorMap();
    let width = W;
    let reads = 0;
    map.getContainer = () => ({
      get clientWidth() {
        reads++;
        return width;
      },
      clientHeight: H,
      getBoundingClientRect: () => BOX
    });
    const a = new VectorAdapter(map);
    const r = a.getViewState().resolution;
    width = 1000;
    // The map has not resized yet: it still draws and limits at the old width.
    for (let i = 0; i < 5; i++) a.getBounds();
    expect(reads).toBe(1);
    expect(a.getBounds().right - a.getBounds().left).toBeCloseTo(W * r, 6);
    map.emit('resize');
    expect(a.getBounds().right - a.getBounds().left).toBeCloseTo(1000 * r, 6);
    expect(reads).toBe(2);
  });

  it('panToShowAt pans by the offset of the point, and not at all when it is there', () => {
    const map = new FakeVectorMap();
    const a = new VectorAdapter(map);
    const { centerX, centerY, resolution } = a.getViewState();
    a.panToShowAt(centerX, centerY, W / 2, H / 2);
    expect(map.pans).toEqual([]);
    a.panToShowAt(centerX + 10 * resolution, centerY, W / 2, H / 2);
    expect(map.pans[0]![0]).toBeCloseTo(10, 6);
    expect(map.pans[0]![1]).toBeCloseTo(0, 6);
  });
});

class FakeGoogle implements SatelliteMap {
  lat = 59.91;
  lng = 10.75;
  zoom: number | undefined = 15;
  moves: { center: { lat: number; lng: number }; zoom: number }[] = [];
  options: unknown;
  throwOnMove = false;
  getCenter = () => ({ lat: () => this.lat, lng: () => this.lng });
  getZoom = () => this.zoom;
  getBounds = () => undefined;
  moveCamera(o: { center: { lat: number; lng: number }; zoom: number }) {
    if (this.throwOnMove) throw new Error('no');
    this.moves.push(o);
    this.lat = o.center.lat;
    this.lng = o.center.lng;
    this.zoom = o.zoom;
  }
  fitBounds() {}
  panTo() {}
  setOptions(o: unknown) {
    this.options = o;
  }
  getDiv = () => ({ clientWidth: W, clientHeight: H, getBoundingClientRect: () => BOX });
  addListener() {
    return { remove() {} };
  }
}

describe('satellite adapter', () => {
  it('the wheel stops at 20 and at the minimum zoom; a pinch has no upper limit', () => {
    const g = new FakeGoogle();
    const a = new SatelliteAdapter(g);
    g.zoom = 19.5;
    a.applyWheelZoom(1.5, 10, 10);
    expect(g.zoom).toBe(20);
    a.applyWheelZoom(1, 10, 10);
    expect(g.moves).toHaveLength(1);
    a.applyPanZoom(0, 0, 2, 200, 200);
    expect(g.zoom).toBe(21);
    g.zoom = 10.3;
    a.applyPanZoom(0, 0, 0.5, 200, 200);
    expect(g.zoom).toBe(10);
  });

  it('a pan at the centre moves by the ground resolution', () => {
    const g = new FakeGoogle();
    const a = new SatelliteAdapter(g);
    a.applyPanZoom(0, 100, 1, BOX.left + W / 2, BOX.top + H / 2);
    const g1 = (40075017 / (256 * 2 ** 15)) * Math.cos((59.91 * Math.PI) / 180);
    expect(g.lat).toBeCloseTo(59.91 + (100 * g1) / 111319.9, 10);
    expect(g.lng).toBeCloseTo(10.75, 10);
  });

  it('nothing happens without a zoom; a failing move is logged', () => {
    const g = new FakeGoogle();
    const log = vi.fn();
    const a = new SatelliteAdapter(g, 10, undefined, log);
    g.zoom = undefined;
    a.applyPanZoom(5, 5, 1, 0, 0);
    expect(a.getViewState().resolution).toBe(1);
    g.zoom = 15;
    g.throwOnMove = true;
    a.applyPanZoom(5, 5, 1, 0, 0);
    expect(log.mock.calls[0]![0]).toBe('[GoogleMaps] moveCamera error:');
  });

  it('view state round-trips through its own zoom scale; limit bounds are strict', () => {
    const g = new FakeGoogle();
    const a = new SatelliteAdapter(g);
    const [x, y] = lnglat_to_mercator(10, 60);
    a.setViewState(x, y, 40075016.686 / (256 * 2 ** 17));
    expect(g.zoom).toBeCloseTo(17, 10);
    const v = a.getViewState();
    expect(v.centerX).toBeCloseTo(x, 4);
    a.setLimitBounds({ left: x - 1000, right: x + 1000, bottom: y - 1000, top: y + 1000 });
    const r = (
      g.options as { restriction: { strictBounds: boolean; latLngBounds: { west: number } } }
    ).restriction;
    expect(r.strictBounds).toBe(true);
    expect(r.latLngBounds.west).toBeCloseTo(mercator_to_lnglat(x - 1000, 0)[0], 10);
    expect(a.getBounds()).toEqual({ left: 0, bottom: 0, right: 0, top: 0 });
  });
});

function fakeAdapter(source: string) {
  let listener: (() => void) | undefined;
  const view = { centerX: 1, centerY: 2, resolution: 3 };
  return {
    source,
    view,
    setBounds: vi.fn(),
    setViewState: vi.fn(),
    setLimitBounds: vi.fn(),
    getViewState: () => view,
    getBounds: () => ({ left: 0, bottom: 0, right: 1, top: 1 }),
    onViewChange: (l: () => void) => {
      listener = l;
      return () => (listener = undefined);
    },
    fire: () => listener?.(),
    get following() {
      return listener !== undefined;
    },
    applyPanZoom: vi.fn(),
    applyWheelZoom: vi.fn(),
    panToShowAt: vi.fn()
  } satisfies MapAdapter & Record<string, unknown>;
}

describe('view sync', () => {
  it('follows the active engine only and mirrors it on the passive one', () => {
    const hooks = { onView: vi.fn(), onBoundsChange: vi.fn(), onReady: vi.fn() };
    const sync = new ViewSync(hooks);
    const vector = fakeAdapter('maplibre');
    const satellite = fakeAdapter('google-maps');
    sync.setMode('outline');
    expect(hooks.onReady).not.toHaveBeenCalled();
    sync.setVector(vector);
    sync.setSatellite(satellite);
    expect(hooks.onReady).toHaveBeenCalledTimes(1);
    vector.fire();
    expect(satellite.setViewState).toHaveBeenLastCalledWith(1, 2, 3);
    expect(hooks.onBoundsChange).toHaveBeenLastCalledWith({
      left: 0,
      bottom: 0,
      right: 1,
      top: 1,
      source: 'maplibre'
    });
    sync.setMode('satellite');
    expect(vector.following).toBe(false);
    satellite.fire();
    expect(vector.setViewState).toHaveBeenCalled();
    sync.setMode('none');
    expect(satellite.following).toBe(false);
    expect(sync.active).toBeUndefined();
  });

  it('applies bounds only from other sources; limit bounds reach both', () => {
    const sync = new ViewSync({ onView: () => {}, onBoundsChange: () => {}, onReady: () => {} });
    const vector = fakeAdapter('maplibre');
    const satellite = fakeAdapter('google-maps');
    sync.setVector(vector);
    sync.setSatellite(satellite);
    sync.setMode('outline');
    const r = { left: 0, bottom: 0, right: 5, top: 5 };
    sync.setBounds({ ...r, source: 'maplibre' });
    expect(vector.setBounds).not.toHaveBeenCalled();
    sync.setBounds({ ...r, source: 'init' });
    sync.setBounds({ ...r, source: 'google-maps' });
    expect(vector.setBounds).toHaveBeenCalledTimes(2);
    sync.setBounds({ left: 0, bottom: Number.NaN, right: 1, top: 1, source: 'init' });
    expect(vector.setBounds).toHaveBeenCalledTimes(2);
    sync.setLimitBounds(r);
    expect(vector.setLimitBounds).toHaveBeenCalledWith(r);
    expect(satellite.setLimitBounds).toHaveBeenCalledWith(r);
    // The same rectangle again (a new record) is not passed on; a changed one is.
    sync.setLimitBounds({ ...r });
    expect(vector.setLimitBounds).toHaveBeenCalledTimes(1);
    sync.setLimitBounds({ ...r, top: 6 });
    expect(vector.setLimitBounds).toHaveBeenCalledTimes(2);
    expect(satellite.setLimitBounds).toHaveBeenCalledTimes(2);
  });
});
