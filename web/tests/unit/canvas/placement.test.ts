// @vitest-environment happy-dom
// Card placement, the scale bar, label offsets and hiding, zones in the y-up frame.
import { describe, expect, it } from 'vitest';
import { placeCard } from '../../../src/lib/canvas/cardPlacement';
import { measure, placeLabels, labelColours } from '../../../src/lib/canvas/labels';
import { analyzeDrawing } from '../../../src/lib/drawing/graph';
import { drawingOf } from '../drawing/fixtures';
import { ZoneLayer } from '../../../src/lib/canvas/zoneLayer';
import { SVG_NS } from '../../../src/lib/canvas/keyed';
import { placeRunLabel, scaleBar, type Measurement } from '../../../src/lib/drawing/measure';
import { newDangerInfo } from '../../../src/lib/drawing/hazards';
import { formatScaleDistance } from '../../../src/lib/canvas/tools/scaleTool';

const visible = { left: 0, top: 0, right: 400, bottom: 800 };
describe('card placement', () => {
  it.each([
    [
      'room below: under the symbol',
      { anchorX: 200, symbolTop: 100, symbolBottom: 160, width: 200, height: 100 },
      { left: 100, top: 164, above: false }
    ],
    [
      'no room below, room above: above',
      { anchorX: 200, symbolTop: 600, symbolBottom: 660, width: 200, height: 100 },
      { left: 100, top: 496, above: true }
    ],
    [
      'no room below nor above: below anyway',
      { anchorX: 200, symbolTop: 120, symbolBottom: 700, width: 200, height: 100 },
      { left: 100, top: 704, above: false }
    ],
    [
      'overflowing left: shifted right',
      { anchorX: 50, symbolTop: 100, symbolBottom: 160, width: 200, height: 100 },
      { left: 0, top: 164, above: false }
    ],
    [
      'overflowing right: shifted left',
      { anchorX: 380, symbolTop: 100, symbolBottom: 160, width: 200, height: 100 },
      { left: 200, top: 164, above: false }
    ],
    [
      'wider than 1/0.7 of the view on both sides: left centred',
      { anchorX: 200, symbolTop: 100, symbolBottom: 160, width: 1400, height: 100 },
      { left: -500, top: 164, above: false }
    ]
  ])('%s', (_n, input, want) => expect(placeCard({ ...input, visible })).toEqual(want));
});

describe('scale bar', () => {
  it.each([
    [700, true, 1, 100, ['0', '100 m'], [0, 100]],
    [700, true, 2, 100, ['0', '200 m'], [0, 100, 200]],
    [1280, false, 10, 1000, ['0', '10 km'], [0, 10000]]
  ])('%i px (small %s) at %f m/px: %i px', (w, small, mpp, px, labels, ticks) => {
    const bar = scaleBar(w, small, mpp)!;
    expect(bar.lengthPx).toBeCloseTo(px, 6);
    expect(bar.labels).toEqual(labels);
    expect(bar.ticks).toEqual(ticks);
  });
  it('without physical units: 200 px with "0" and "?"', () => {
    expect(scaleBar(700, true, undefined)).toEqual({
      lengthPx: 200,
      ticks: [],
      labels: ['0', '?']
    });
  });
  it('below 30 px available: no bar', () => expect(scaleBar(250, true, 1)).toBeUndefined());
  it.each([
    [1500, 'en', '1.5 km'],
    [1500, 'da', '1,5 km'],
    [1234.5, 'nb', '1,2345 km'],
    [0.42, 'en', '42 cm'],
    [4.25, 'en', '4.3 m'],
    [4.25, 'da', '4,3 m'],
    [12.4, 'en', '12 m']
  ] as const)('scale tool label %f m in %s → %s', (m, locale, t) =>
    expect(formatScaleDistance(m, locale)).toBe(t)
  );
});

describe('label placement', () => {
  const run = (length: number, normal?: { x: number; y: number }) => ({
    anchor: { x: 0, y: 0 },
    tangent: { x: 1, y: 0 },
    metres: length,
    drawingLength: length,
    outsideNormal: normal,
    first: 'a',
    last: 'b'
  });
  const m = (runs: ReturnType<typeof run>[]): Measurement => ({
    runs,
    ticks: [],
    areas: [],
    endpointElevations: [],
    segmentDeltas: []
  });
  const place = (mm: Measurement, screenPerUnit = 1) =>
    placeLabels(mm, {
      drawingId: 'd',
      paletteId: 'red',
      colours: labelColours('red', '#E6002E')!,
      strokeWidthPx: 4,
      screenPerUnit,
      locale: 'en',
      elevationOf: () => undefined,
      colourDrawing: true
    }).labels;
  it.each([
    ['right of the run without a face', undefined, -(2 + 6.5 + 4)],
    ['away from the outside normal (into the face)', { x: 0, y: -1 }, 2 + 6.5 + 4],
    ['outside normal to the left: to the right', { x: 0, y: 1 }, -(2 + 6.5 + 4)]
  ])('%s', (_n, normal, offset) =>
    expect(place(m([run(200, normal)]))[0]!.perpendicularOffset).toBeCloseTo(offset, 9)
  );
  // The offset is across the upright text: a run pointing left or down has its text
  // turned, so its right-hand side is above the text.
  it.each([
    ['east', { x: 1, y: 0 }, 0, -1],
    ['west', { x: -1, y: 0 }, 0, 1],
    ['north', { x: 0, y: 1 }, 90, -1],
    ['south', { x: 0, y: -1 }, 90, 1]
  ])('a run pointing %s: text at %d°, offset sign %d', (_n, tangent, rotation, sign) => {
    const [label] = place(m([{ ...run(200), tangent }]));
    expect(Math.abs(label!.rotationDeg)).toBeCloseTo(rotation, 9);
    expect(label!.perpendicularOffset).toBeCloseTo(sign * (2 + 6.5 + 4), 9);
  });
  it('a label longer than its run hides until zoomed in', () => {
    expect(place(m([run(20)]), 1)).toHaveLength(0);
    expect(place(m([run(20)]), 4)).toHaveLength(1);
  });
  // The tour's small triangle: its three sides' labels meet inside it at a small zoom.
  const triangle = measure(
    analyzeDrawing(
      drawingOf([
        [
          [0, 0],
          [80, 0],
          [40, -70],
          [0, 0]
        ]
      ])
    ),
    'blue',
    () => 1
  );
  const overlapping = (labels: ReturnType<typeof place>, spu: number) => {
    const centre = (l: (typeof labels)[0]) => {
      const a = (l.rotationDeg * Math.PI) / 180;
      return {
        x: l.at.x * spu - Math.sin(a) * l.perpendicularOffset,
        y: l.at.y * spu + Math.cos(a) * l.perpendicularOffset
      };
    };
    return labels.some((l, i) =>
      labels.slice(i + 1).some((k) => {
        const [p, q] = [centre(l), centre(k)];
        // Plates of at most 40 × 17 px: centres closer than their height always overlap.
        return Math.hypot(p.x - q.x, p.y - q.y) < 17;
      })
    );
  };
  it.each([
    [2, 'with room inside the face, every side as placed', 0],
    [1, 'a side whose place is taken moves to its other side', 2]
  ])('a small triangle at %d px per unit: %s', (spu, _n, moved) => {
    const labels = place(triangle, spu).filter((l) => l.key.includes(':run:'));
    const asPlaced = triangle.runs.map((r) => placeRunLabel(r, 4, ['80 m'], spu));
    expect(labels).toHaveLength(3);
    expect(overlapping(labels, spu)).toBe(false);
    const flipped = labels.filter(
      (l, i) => l.perpendicularOffset !== asPlaced[i]!.perpendicularOffset
    );
    expect(flipped).toHaveLength(moved);
  });
  it('flame and barrier tape carry no labels', () => {
    expect(labelColours('flame')).toBeUndefined();
    expect(labelColours('barrier-tape')).toBeUndefined();
    expect(labelColours('firehose')).toEqual({
      text: '#ffe0cc',
      scrim: 'rgba(0,0,0,0.85)',
      scrimOpacity: 0.5
    });
  });
});

describe('zones in the y-up frame', () => {
  const layer = () => {
    const g = document.createElementNS(SVG_NS, 'g');
    return { g, l: new ZoneLayer(g, 'zones') };
  };
  const info = {
    ...newDangerInfo(),
    dangerId: '2-3-small',
    radius: 2000,
    radiusAgainstWind: 50,
    radiusWithWind: 600,
    yellowZone: undefined,
    greenZone: undefined
  };
  it.each([
    [270, ' rotate(-360)'], // a full turn: +x stays east
    [0, ' rotate(-90)'],
    [90, ' rotate(-180)']
  ])('wind from %i° rotates the group by%s', (direction, rot) => {
    const { g, l } = layer();
    l.renderHazards(
      [{ id: 'h', at: { x: 10, y: 20 }, scale: 1, dangerInfo: info as never, glide: false }],
      { speed: 5, direction },
      1
    );
    expect(g.firstElementChild!.getAttribute('transform')).toBe(`translate(10 20)${rot}`);
  });
  it('wind from north puts the downwind lobe south (negative y)', () => {
    const { g, l } = layer();
    l.renderHazards(
      [{ id: 'h', at: { x: 0, y: 0 }, scale: 1, dangerInfo: info as never, glide: false }],
      { speed: 5, direction: 0 },
      1
    );
    const d = g.querySelector('path')!.getAttribute('d')!;
    const [, x] = /^M ([-\d.]+) 0/.exec(d)!;
    // the ellipse reaches +600 along +x; rotate(-90) maps +x to -y: south in the y-up frame
    expect(Number(x)).toBeCloseTo(600, 6);
    const a = (-90 * Math.PI) / 180;
    expect(Math.round(Number(x) * Math.sin(a))).toBe(-600);
  });
  it('calm wind: circles, no rotation', () => {
    const { g, l } = layer();
    l.renderHazards(
      [{ id: 'h', at: { x: 0, y: 0 }, scale: 1, dangerInfo: info as never, glide: false }],
      { speed: 2, direction: 0 },
      1
    );
    expect(g.firstElementChild!.getAttribute('transform')).toBe('translate(0 0)');
  });
});
