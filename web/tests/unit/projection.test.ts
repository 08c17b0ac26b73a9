import proj4 from 'proj4';
import { describe, expect, it } from 'vitest';
import {
  bounds_to_rect,
  complete_position,
  EARTH_RADIUS,
  FloorplanProjection,
  has_position,
  latitude_of_y,
  limit_bounds,
  lnglat_to_mercator,
  MapProjection,
  mercator_to_lnglat,
  mission_centre,
  rect_to_bounds,
  resolution_for_zoom,
  satellite_offset_place,
  satellite_resolution_for_zoom,
  satellite_zoom_for_resolution,
  zoom_about_point,
  zoom_for_resolution
} from '../../src/lib/mission/model/projection';

const toMercator = proj4('EPSG:4326', 'EPSG:3857');

// A fixed spread of places, poles excluded (Web-Mercator stops at about 85°).
const places: [number, number][] = [];
for (let i = 0; i < 200; i++) places.push([((i * 97) % 360) - 180, ((i * 53) % 170) - 85]);
places.push([0, 0], [10.75, 59.91], [-180, 85.05112878], [179.999, -85.05112878]);

describe('Web-Mercator against proj4', () => {
  it('agrees within 1e-6 m forward and back', () => {
    for (const [lng, lat] of places) {
      const [x, y] = lnglat_to_mercator(lng, lat);
      const [px, py] = toMercator.forward([lng, lat]);
      expect(Math.abs(x - px!)).toBeLessThan(1e-6);
      expect(Math.abs(y - py!)).toBeLessThan(1e-6);
      const [blng, blat] = mercator_to_lnglat(x, y);
      const [qlng, qlat] = toMercator.inverse([x, y]);
      expect(Math.abs(blng - qlng!)).toBeLessThan(1e-9);
      expect(Math.abs(blat - qlat!)).toBeLessThan(1e-9);
      expect(Math.abs(latitude_of_y(y) - lat)).toBeLessThan(1e-9);
    }
  });
  it('maps (0, 0) to (0, 0) and π·R to longitude 180', () => {
    const [x0, y0] = lnglat_to_mercator(0, 0);
    expect(x0).toBe(0);
    expect(Math.abs(y0)).toBeLessThan(1e-6);
    expect(mercator_to_lnglat(Math.PI * EARTH_RADIUS, 0)[0]).toBeCloseTo(180, 12);
  });
  it('converts bounds and rectangles both ways', () => {
    const b = { north: 60, south: 59, east: 11, west: 10 };
    const r = bounds_to_rect(b);
    const [px, py] = toMercator.forward([10, 59]);
    expect(Math.abs(r.left - px!)).toBeLessThan(1e-6);
    expect(Math.abs(r.bottom - py!)).toBeLessThan(1e-6);
    const back = rect_to_bounds(r);
    for (const k of ['north', 'south', 'east', 'west'] as const)
      expect(back[k]).toBeCloseTo(b[k], 9);
  });
  it('widens the limit bounds by ground metres at the middle latitude', () => {
    const r = { left: 0, bottom: 0, right: 0, top: 0 };
    expect(limit_bounds(r, 1000).right).toBeCloseTo(1000, 9);
    const north = bounds_to_rect({ north: 60, south: 60, east: 0, west: 0 });
    expect(limit_bounds(north, 1000).right).toBeCloseTo(2000, 6);
  });
});

describe('zoom scales', () => {
  it('puts the satellite zoom one step above the vector zoom', () => {
    expect(zoom_for_resolution(1)).toBeCloseTo(Math.log2((2 * Math.PI * EARTH_RADIUS) / 512), 12);
    expect(zoom_for_resolution(1)).toBeCloseTo(16.256, 3);
    expect(satellite_zoom_for_resolution(1)).toBeCloseTo(17.256, 3);
    expect(resolution_for_zoom(zoom_for_resolution(3.5))).toBeCloseTo(3.5, 12);
    expect(satellite_resolution_for_zoom(satellite_zoom_for_resolution(2))).toBeCloseTo(2, 12);
  });
  it('keeps the centre when zooming about the container centre, and the point under the cursor otherwise', () => {
    const size = { width: 800, height: 600 };
    expect(zoom_about_point({ x: 5, y: 7 }, 10, 12, { x: 400, y: 300 }, size)).toEqual([5, 7]);
    const centre = { x: 1000, y: 2000 };
    const point = { x: 100, y: 50 };
    const [nx, ny] = zoom_about_point(centre, 10, 11, point, size);
    const under = (c: { x: number; y: number }, z: number) => [
      c.x + (point.x - 400) * resolution_for_zoom(z),
      c.y + (300 - point.y) * resolution_for_zoom(z)
    ];
    const before = under(centre, 10);
    const after = under({ x: nx, y: ny }, 11);
    expect(after[0]).toBeCloseTo(before[0]!, 6);
    expect(after[1]).toBeCloseTo(before[1]!, 6);
  });
  it('moves a place by ground metres on the satellite map', () => {
    const moved = satellite_offset_place(60, 10, 111319.9 * 0.5, 111319.9);
    expect(moved.lat).toBeCloseTo(61, 12);
    expect(moved.lng).toBeCloseTo(11, 12);
  });
});

describe('mission_centre', () => {
  it('handles the antimeridian', () => {
    expect(mission_centre({ bounds: { north: 60, south: 59, west: 170, east: -170 } })).toEqual({
      lat: 59.5,
      lon: 180
    });
    expect(mission_centre({ bounds: { north: 60, south: 59, west: 10, east: 11 } })).toEqual({
      lat: 59.5,
      lon: 10.5
    });
    expect(
      mission_centre({ bounds: { north: 1, south: 0, west: 179, east: -175 } })!.lon
    ).toBeCloseTo(-178, 12);
    expect(mission_centre({})).toBeUndefined();
  });
});

describe('position completion', () => {
  it('completes what is missing and keeps what is set', () => {
    const fromLatLng = complete_position({ lat: 59.91, lng: 10.75 });
    const [px, py] = toMercator.forward([10.75, 59.91]);
    expect(Math.abs(fromLatLng.x! - px!)).toBeLessThan(1e-6);
    expect(Math.abs(fromLatLng.y! - py!)).toBeLessThan(1e-6);
    const fromXy = complete_position({ x: px!, y: py! });
    expect(fromXy.lat).toBeCloseTo(59.91, 9);
    const all = { lat: 1, lng: 2, x: 3, y: 4 };
    expect(complete_position(all)).toBe(all);
    expect(complete_position({})).toEqual({});
    expect(has_position({})).toBe(false);
    expect(has_position(undefined)).toBe(false);
    expect(has_position({ x: 0, y: 0 })).toBe(true);
    expect(has_position({ lat: 1 })).toBe(false);
  });
});

describe('canvas projections', () => {
  const container = { clientWidth: 200, clientHeight: 100 };
  it('map: nothing before the first view state, then pixels and metres agree', () => {
    const p = new MapProjection(container, { x: 1000, y: 2000 });
    expect(p.fromScreenToDrawing(0, 0)).toBeUndefined();
    p.setViewState(1000, 2000, 2);
    expect(p.fromScreenToDrawing(0, 0)).toEqual({ x: 800, y: 2100 });
    expect(p.fromDrawingToContainer({ x: 800, y: 2100 })).toEqual({ x: 0, y: 0 });
    expect(p.fromDrawingToContainer({ x: 800 })).toBeUndefined();
    expect(p.computeDistance({ x: 0, y: 0 }, { x: 3, y: 4 })).toBe(5);
    expect(p.computeDistance({ x: 0 }, { x: 3, y: 4 })).toBe(0);
    expect(p.getScreenPixelsPerCm()).toBeCloseTo(1 / 200, 12);
    expect(p.getOffsets()).toEqual({ offsetX: -1000, offsetY: -2000 });
    expect(p.getViewTransform()).toBe('scale(0.5, -0.5) translate(200, -100)');
    expect(p.getMetersToDrawingScale({})).toBe(1);
  });
  it('floor plan: units per centimetre and the pan-and-zoom transform', () => {
    let t = { x: 10, y: 20, scale: 2 };
    const plan = new FloorplanProjection(
      0.1,
      () => t,
      (n) => (t = n),
      () => false
    );
    const d = plan.fromScreenToDrawing(30, 0);
    expect(d).toEqual({ x: 10, y: 10 });
    expect(plan.fromDrawingToContainer(d)).toEqual({ x: 30, y: 0 });
    expect(plan.computeDistance({ x: 0, y: 0 }, { x: 30, y: 40 })).toBeCloseTo(5, 12);
    expect(plan.hasPhysicalUnits()).toBe(false);
    expect(plan.getMetersToDrawingScale()).toBe(1);
    expect(
      plan.intersectLineAndCircle({ x: -100, y: 0 }, { x: 100, y: 0 }, { x: 0, y: 0 }, 0.5)
    ).toEqual([
      { x: -5, y: 0 },
      { x: 5, y: 0 }
    ]);
  });
  it('a segment that only touches the circle yields one point', () => {
    const p = new MapProjection(container, { x: 0, y: 0 });
    expect(p.intersectLineAndCircle({ x: -1, y: 1 }, { x: 1, y: 1 }, { x: 0, y: 0 }, 1)).toEqual([
      { x: 0, y: 1 }
    ]);
    expect(p.intersectLineAndCircle({ x: -1, y: 2 }, { x: 1, y: 2 }, { x: 0, y: 0 }, 1)).toEqual(
      []
    );
  });
});
