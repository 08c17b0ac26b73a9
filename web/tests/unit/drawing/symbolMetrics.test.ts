import svgpath from 'svgpath';
import { describe, expect, it } from 'vitest';
import {
  BASE_LINES_WARNING,
  bubbleMetrics,
  bubbleThreshold,
  HEIGHT_LINE_WARNING,
  isBubble,
  parseBaseLines,
  parseHeightLine,
  pictogramGeometry,
  symbolZIndex,
  realSize,
  captionPlace
} from '../../../src/lib/drawing/symbolMetrics';

/** The absolute points of a path as svgpath reads it. */
const oracle = (d: string) => {
  const pts: { x: number; y: number }[] = [];
  svgpath(d)
    .abs()
    .unshort()
    .iterate((seg, _i, x, y) => {
      if (seg[0] === 'V') pts.push({ x, y: seg[1] as number });
      else pts.push({ x: seg[seg.length - 2] as number, y: seg[seg.length - 1] as number });
    });
  return pts;
};

describe('bubble metrics', () => {
  it.each([
    [
      45,
      {
        bubbleRadius: 29.25,
        bubbleSize: 58.5,
        rectangleWidth: 62.4,
        rectangleHeight: 31.2,
        rectangleTextSize: 15,
        hazardIconSize: 52,
        hazardBubbleSize: 60,
        pinScale: 1,
        photoMarkerSize: 46.8
      }
    ],
    [20, { growth: 0, rectangleTextSize: 12, pinScale: 2 / 3, hazardIconSize: 23 }],
    [32, { growth: 0.48 }]
  ] as const)('marker size %d', (S, want) => {
    const m = bubbleMetrics(S);
    for (const [k, v] of Object.entries(want)) expect(m[k as keyof typeof m]).toBeCloseTo(v, 9);
    expect(m.imageSize).toBeCloseTo(1.55 * 0.65 * S);
  });

  it('a fire engine switches at 8.7/58.5 m per pixel, a firefighter at 1.5/58.5', () => {
    const engine = { lengthInCm: 840, widthCm: 250 };
    const person = { heightInCm: 190, widthCm: 60 };
    expect(bubbleThreshold(engine, 45)).toBeCloseTo(0.1487, 4);
    expect(bubbleThreshold(person, 45)).toBeCloseTo(0.02564, 4);
    expect(isBubble(engine, 45, true, 0.15)).toBe(true);
    expect(isBubble(engine, 45, true, 0.14)).toBe(false);
    expect(isBubble(person, 45, false, 0.001)).toBe(true); // a floor plan without scale
  });

  it('stacks dragged, selected, then by screen y', () => {
    expect([
      symbolZIndex(5, true, true),
      symbolZIndex(5, false, true),
      symbolZIndex(5.4, false, false)
    ]).toEqual([100000, 99000, 10005]);
  });
});

describe('meta layer', () => {
  it.each(['M 10,80 50,90 120,70', 'm 10,80 40,10 70,-20', 'M10 80 50 90 120 70'])(
    'base lines %s agree with svgpath',
    (d) => {
      expect(parseBaseLines(d)).toEqual(oracle(d));
    }
  );

  it.each(['M 60,90 60,20', 'M 60,90 V 20', 'm 60,90 0,-70', 'm 60,90 v -70'])(
    'height line %s agrees with svgpath',
    (d) => {
      expect(parseHeightLine(d)).toEqual(oracle(d));
    }
  );

  it('warns on paths it cannot read', () => {
    const warned: unknown[][] = [];
    expect(parseBaseLines('M 1,2 L 3,4', (...a) => warned.push(a))).toBeUndefined();
    expect(parseHeightLine('C 1 2 3 4 5 6', (...a) => warned.push(a))).toBeUndefined();
    expect(warned).toEqual([
      [BASE_LINES_WARNING, 'M 1,2 L 3,4'],
      [HEIGHT_LINE_WARNING, 'C 1 2 3 4 5 6']
    ]);
  });

  it.each([
    ['1000 × 500', { viewBox: '0 0 1000 500' }, 300, 150],
    ['500 × 1000', { viewBox: '0 0 500 1000' }, 150, 300],
    ['width and height', { width: '200px', height: '100' }, 300, 150],
    ['nothing', {}, 300, 300]
  ])('a %s drawing pre-renders at its bitmap size', (_n, src, w, h) => {
    const g = pictogramGeometry(src);
    expect([g.bitmapWidth, g.bitmapHeight]).toEqual([w, h]);
  });

  it('the translation shifts footprint, height line and thumbnail; the footprint stands on the height line', () => {
    const meta = {
      baseLines: 'M 0,100 100,120 300,80',
      heightLine: 'M 100,130 V 30',
      thumbnail: { cx: '50', cy: '50', r: '20' }
    };
    const plain = pictogramGeometry({ viewBox: '0 0 1000 1000', meta });
    const moved = pictogramGeometry({
      viewBox: '0 0 1000 1000',
      meta: { ...meta, transform: 'translate(603.63963, 522.38045)' }
    });
    const k = 0.3;
    expect(moved.centroidX - plain.centroidX).toBeCloseTo(603.63963 * k);
    expect(moved.centroidY - plain.centroidY).toBeCloseTo(522.38045 * k);
    expect(moved.thumbnail!.cx - plain.thumbnail!.cx).toBeCloseTo(603.63963 * k);
    expect(plain.heightPx).toBeCloseTo(100 * k);
    // the footprint moved down by 10 so that its front passes through the line's foot
    expect(plain.parallelogram!.front.y).toBeCloseTo(130 * k);
    expect(plain.baseLengthPx).toBeCloseTo(Math.hypot(200, 40) * k);
    expect(plain.parallelogram!.back).toEqual({
      x: expect.closeTo(200 * k),
      y: expect.closeTo(70 * k)
    });
  });

  it('a drawing higher than wide has its meta values in the pixels of its 300 px high bitmap', () => {
    const g = pictogramGeometry({
      viewBox: '0 0 60 190',
      meta: {
        baseLines: 'M 0,190 30,190 60,190',
        heightLine: 'M 30,190 V 0',
        thumbnail: { cx: '30', cy: '34', r: '30' }
      }
    });
    const k = 300 / 190;
    expect(g.bitmapWidth).toBe(95);
    expect(g.thumbnail).toEqual({
      cx: expect.closeTo(30 * k),
      cy: expect.closeTo(34 * k),
      r: expect.closeTo(30 * k)
    });
    expect(g.heightPx).toBeCloseTo(300);
    expect(g.centroidX).toBeCloseTo(30 * k);
    // a person of 190 cm is drawn 190 cm high at real size
    const r = realSize({
      pictogram: { heightInCm: 190, widthCm: 60, offset: 'person' },
      geometry: g,
      unitsPerMetre: 1,
      screenPerUnit: 1,
      markerSize: 45
    });
    expect(r.height).toBeCloseTo(1.9);
  });

  it('without a meta layer: centred, the larger side as base length', () => {
    expect(pictogramGeometry({ viewBox: '0 0 200 100' })).toEqual({
      bitmapWidth: 300,
      bitmapHeight: 150,
      centroidX: 150,
      centroidY: 75,
      baseLengthPx: 300
    });
  });
});

describe('real size', () => {
  const engine = { lengthInCm: 840, widthCm: 250 };
  const geometry = pictogramGeometry({
    viewBox: '0 0 1000 500',
    meta: { baseLines: 'M 100,400 200,450 900,450', heightLine: 'M 500,450 V 150' }
  });

  it('draws a fire engine at its length on the ground', () => {
    const r = realSize({
      pictogram: engine,
      geometry,
      unitsPerMetre: 2,
      screenPerUnit: 20,
      markerSize: 45
    });
    // the base length (700 units = 210 bitmap px) is 8.4 m
    expect(r.width).toBeCloseTo(300 * (8.4 / 210) * 2);
    expect(r.screenWidth).toBeCloseTo(r.width * 20 * 0.866);
    expect(r.shiftDown).toBeCloseTo(0.3 * 90 * (r.screenWidth / 300));
    expect(r.hitRadius).toBeCloseTo(((Math.hypot(840, 250) / 100) * 40) / 2 + 20);
    expect(r.useVector).toBe(true);
    expect(
      realSize({ pictogram: engine, geometry, unitsPerMetre: 1, screenPerUnit: 1, markerSize: 45 })
        .useVector
    ).toBe(false);
  });

  it('without pre-rendering: a square of the length', () => {
    const r = realSize({ pictogram: engine, unitsPerMetre: 1, screenPerUnit: 1, markerSize: 45 });
    expect([r.width, r.height]).toEqual([8.4, 8.4]);
  });

  it.each([
    [30, 'below-picture'],
    [4, 'beside-front']
  ] as const)('a caption of %d characters on a real-size fire engine goes %s', (chars, place) => {
    expect(
      captionPlace({
        pin: false,
        bubble: false,
        hasFootprint: true,
        person: false,
        captionChars: chars,
        pictureWidthPx: 200
      })
    ).toBe(place);
  });
});
