import turfArea from '@turf/area';
import { lineString, polygon } from '@turf/helpers';
import turfLength from '@turf/length';
import { describe, expect, it } from 'vitest';
import { analyzeDrawing } from '../../../src/lib/drawing/graph';
import {
  deltaArrowSide,
  formatArea,
  formatElevation,
  formatElevationDelta,
  formatLength,
  measureDrawing,
  placeRunLabel,
  scaleBar
} from '../../../src/lib/drawing/measure';
import type { DrawingProperties } from '../../../src/lib/drawing/types';
import {
  latlng_to_xy,
  mercator_scale_at_y,
  xy_to_latlng
} from '../../../src/lib/mission/model/projection';
import { drawingOf } from './fixtures';

const flat = { unitsPerMetre: () => 1 };

describe('texts', () => {
  it.each([
    [1234, 'nb', '1,2 km'],
    [1234, 'en', '1.2 km'],
    [1234, 'da', '1,2 km'],
    [999.6, 'en', '1000 m'],
    [9960, 'en', '10 km'],
    [12345, 'nb', '12 km'],
    [12.4, 'da', '12 m']
  ] as const)('length %d in %s reads %s', (m, locale, text) =>
    expect(formatLength(m, locale)).toBe(text)
  );

  it.each([
    [10000, 'nb', '10,00 mål'],
    [10000, 'en', '1.0 ha'],
    [10000, 'da', '1,0 ha'],
    [3_500_000, 'da', '3,5 km²'],
    [999, 'nb', '999 m²'],
    [150000, 'nb', '150 mål'],
    [9999, 'en', '9999 m²'],
    [250000, 'en', '25 ha'],
    [3_500_000, 'en', '3.5 km²'],
    [25_000_000, 'en', '25 km²']
  ] as const)('area %d in %s reads %s', (m2, locale, text) =>
    expect(formatArea(m2, locale)).toBe(text)
  );

  it.each([
    [12.4, 'en', '{meters} masl', '12 masl'],
    [47.6, 'nb', '{meters} moh.', '48 moh.'],
    [1047.6, 'da', '{meters} m o.h.', '1048 m o.h.']
  ] as const)('elevation %d in %s with the template %s reads %s', (m, locale, template, text) => {
    const t = (key: string, p?: Record<string, string>) =>
      key === 'elevation_label' ? template.replace('{meters}', p!['meters']!) : key;
    expect(formatElevation(m, locale, t)).toBe(text);
  });

  it('a rise carries "+" and an arrow to the higher end', () => {
    expect(formatElevationDelta(35.2, 'right', 'en')).toBe('+35 m →');
    expect(formatElevationDelta(-35.2, 'left', 'en')).toBe('← +35 m');
    expect(formatElevationDelta(0.3, 'left', 'en')).toBe('+0 m');
  });
});

describe('measuring', () => {
  const turn = (deg: number): DrawingProperties => {
    const r = (deg * Math.PI) / 180;
    return drawingOf([
      [
        [0, 0],
        [100, 0],
        [100 + 100 * Math.cos(r), 100 * Math.sin(r)]
      ]
    ]);
  };
  it.each([
    { deg: 60, runs: 2, ticks: 1 },
    { deg: 90, runs: 2, ticks: 0 },
    { deg: 20, runs: 1, ticks: 0 },
    // Either side of 30°, far off and within a hair of it.
    { deg: 29.99, runs: 1, ticks: 0 },
    { deg: 30.01, runs: 2, ticks: 1 },
    { deg: 30 - 1e-8, runs: 1, ticks: 0 },
    { deg: 30 + 1e-8, runs: 2, ticks: 1 }
  ])('a polyline turning by $deg° gives $runs runs and $ticks ticks', ({ deg, runs, ticks }) => {
    const m = measureDrawing(analyzeDrawing(turn(deg)), flat);
    expect(m.runs).toHaveLength(runs);
    expect(m.ticks).toHaveLength(ticks);
    if (runs === 1) expect(m.runs[0]!.metres).toBeCloseTo(200);
  });

  it('hoses split only at junctions', () => {
    expect(
      measureDrawing(analyzeDrawing(turn(60)), { ...flat, junctionsOnly: true }).runs
    ).toHaveLength(1);
  });

  it('a hose run from 12.4 to 47.6 m: +35 m towards the upper end, ends at 12 and 48 masl', () => {
    const d = drawingOf([
      [
        [0, 0],
        [100, 0]
      ]
    ]);
    d.nodes!['00000']!.elevation = 12.4;
    d.nodes!['00001']!.elevation = 47.6;
    const m = measureDrawing(analyzeDrawing(d), { ...flat, junctionsOnly: true, elevations: true });
    expect(m.segmentDeltas).toEqual([{ runIndex: 0, metres: expect.closeTo(35.2) }]);
    const side = deltaArrowSide(m.runs[0]!, m.segmentDeltas[0]!.metres > 0);
    expect(formatElevationDelta(m.segmentDeltas[0]!.metres, side, 'en')).toBe('+35 m →');
    expect(m.endpointElevations.map((e) => formatElevation(e.metres, 'en')).sort()).toEqual([
      '12 masl',
      '48 masl'
    ]);
  });

  it('curved edges are measured along the curve', () => {
    const d: DrawingProperties = {
      nodes: { '00000': { x: 0, y: 0 }, '00001': { x: 100, y: 0 } },
      edges: { '00000>00001': { cp1: { dx: 0, dy: 50 }, cp2: { dx: 0, dy: 50 } } }
    };
    const [run] = measureDrawing(analyzeDrawing(d), flat).runs;
    expect(run!.metres).toBeGreaterThan(120);
    expect(run!.anchor.y).toBeCloseTo(37.5);
  });

  it('areas: a 0.5 m² face gets none, a square its pole and inscribed radius', () => {
    const sq = (s: number): [number, number][] => [
      [0, 0],
      [s, 0],
      [s, s],
      [0, s],
      [0, 0]
    ];
    expect(measureDrawing(analyzeDrawing(drawingOf([sq(Math.SQRT1_2)])), flat).areas).toEqual([]);
    const [a] = measureDrawing(analyzeDrawing(drawingOf([sq(100)])), flat).areas;
    expect(a!.squareMetres).toBeCloseTo(10000);
    expect(a!.centre.x).toBeCloseTo(50, 0);
    expect(a!.inscribedRadius).toBeCloseTo(50, 0);
  });

  it('the run label of a face edge goes inside; a long label on a short run is hidden', () => {
    const sq = drawingOf([
      [
        [0, 0],
        [100, 0],
        [100, 100],
        [0, 100],
        [0, 0]
      ]
    ]);
    const m = measureDrawing(analyzeDrawing(sq), flat);
    const bottom = m.runs.find((r) => Math.abs(r.anchor.y) < 1e-9)!;
    expect(bottom.outsideNormal!.y).toBeLessThan(0);
    // the bottom edge runs east; inside is up, to its left
    const placed = placeRunLabel(bottom, 4, ['100 m'], 1);
    expect(placed.perpendicularOffset).toBeCloseTo(2 + 6.5 + 4);
    expect(placed.hidden).toBe(false);
    expect(placeRunLabel(bottom, 4, ['100 m'], 0.1).hidden).toBe(true);
  });

  it('lengths and areas at 60° N agree with @turf/length and @turf/area within 0.3 %', () => {
    const corners = [
      [60, 10],
      [60, 10.02],
      [60.01, 10.02],
      [60.01, 10]
    ].map(([lat, lng]) => latlng_to_xy(lat!, lng!));
    const ring = [...corners, corners[0]!];
    const d = drawingOf([ring.map((p) => [p.x, p.y] as [number, number])]);
    const m = measureDrawing(analyzeDrawing(d), {
      unitsPerMetre: (p) => mercator_scale_at_y(p.y),
      junctionsOnly: true
    });
    const ll = ring.map((p) => xy_to_latlng(p.x, p.y)).map((q) => [q.lng, q.lat]);
    const km = turfLength(lineString(ll), { units: 'kilometers' });
    const ours = m.runs.reduce((s, r) => s + r.metres, 0);
    expect(Math.abs(ours / 1000 - km) / km).toBeLessThan(0.003);
    const area = turfArea(polygon([ll]));
    expect(Math.abs(m.areas[0]!.squareMetres - area) / area).toBeLessThan(0.003);
  });
});

describe('scale bar', () => {
  it.each([
    { mpp: 1, length: 100, ticks: [0, 100], label: '100 m' },
    { mpp: 2, length: 100, ticks: [0, 100, 200], label: '200 m' }
  ])('a 700 px window at $mpp m per pixel', ({ mpp, length, ticks, label }) => {
    const bar = scaleBar(700, true, mpp)!;
    expect(bar.lengthPx).toBe(length);
    expect(bar.ticks).toEqual(ticks);
    expect(bar.labels).toEqual(['0', label]);
  });

  it('shows "?" without units and nothing below 30 px', () => {
    expect(scaleBar(700, true, undefined)).toEqual({
      lengthPx: 200,
      ticks: [],
      labels: ['0', '?']
    });
    expect(scaleBar(280, false, 1)).toBeUndefined();
    expect(scaleBar(800, false, 20)!.labels[1]).toBe('10 km');
  });
});
