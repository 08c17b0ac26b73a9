import { describe, expect, it } from 'vitest';
import {
  chooseMode,
  choosePaletteEntry,
  chooseSubMode,
  DEFAULT_PAINT_STATE,
  paintStateFromQuery,
  paintStateToQuery,
  toolFor,
  type PaintMode,
  type SubMode
} from '../../../src/lib/canvas/paintState';
import { isDeveloperHost } from '../../../src/lib/canvas/host';
import { snapRadius } from '../../../src/lib/canvas/snap';
import { paletteEntryById } from '../../../src/lib/mission/catalogue/palette';
import {
  FloorplanProjection,
  latlng_to_xy,
  MapProjection
} from '../../../src/lib/mission/model/projection';

describe('tool table', () => {
  it.each<[PaintMode, SubMode, string]>([
    ['draw', 'move', 'draw-move'],
    ['draw', 'erase', 'erase'],
    ['draw', 'auto', 'draw'],
    ['draw', 'line', 'draw'],
    ['draw', 'pump', 'draw'],
    ['erase', 'auto', 'erase'],
    ['photo', 'auto', 'photo'],
    ['scale', 'line', 'scale'],
    ['view', 'auto', 'move'],
    ['move', 'erase', 'move'],
    ['object-picker', 'auto', 'move']
  ])('%s / %s → %s', (mode, sub, tool) => expect(toolFor(mode, sub)).toBe(tool));
});

describe('address ↔ paint state', () => {
  it.each([
    ['', { mode: 'view', brush: 'green', stiffness: 'auto', subMode: 'auto' }],
    [
      'mode=draw&brush=red&stiffness=line',
      { mode: 'draw', brush: 'red', stiffness: 'line', subMode: 'line' }
    ],
    ['mode=erase', { mode: 'erase', brush: 'green', stiffness: 'auto', subMode: 'erase' }],
    [
      'mode=fly&brush=purple&stiffness=rubber',
      { mode: 'view', brush: 'green', stiffness: 'auto', subMode: 'auto' }
    ],
    ['brush=eraser', { mode: 'view', brush: 'green', stiffness: 'auto', subMode: 'auto' }]
  ])('%j reads %j', (query, want) => {
    const s = paintStateFromQuery(new URLSearchParams(query));
    expect({
      mode: s.mode,
      brush: s.paletteEntry.paletteEntryId,
      stiffness: s.stiffness,
      subMode: s.subMode
    }).toEqual(want);
  });

  it('defaults leave the address; others replace their value and keep the rest', () => {
    const q = new URLSearchParams('x=1&mode=draw&brush=red&stiffness=line');
    expect(paintStateToQuery(q, DEFAULT_PAINT_STATE).toString()).toBe('x=1');
    const s = {
      ...DEFAULT_PAINT_STATE,
      mode: 'erase' as const,
      paletteEntry: paletteEntryById('blue')!
    };
    expect(paintStateToQuery(new URLSearchParams('x=1&mode=draw'), s).toString()).toBe(
      'x=1&mode=erase&brush=blue'
    );
  });

  it('round trip', () => {
    const s = {
      mode: 'draw' as const,
      paletteEntry: paletteEntryById('firehose')!,
      stiffness: 'line' as const,
      subMode: 'line' as const
    };
    expect(paintStateFromQuery(paintStateToQuery(new URLSearchParams(), s))).toEqual(s);
  });
});

describe('paint controls rules', () => {
  const red = paletteEntryById('red')!;
  const hose = paletteEntryById('firehose')!;
  it('choosing an entry returns move, erase and off-hose pump to the stiffness', () => {
    for (const sub of ['move', 'erase'] as const)
      expect(
        choosePaletteEntry({ ...DEFAULT_PAINT_STATE, subMode: sub, stiffness: 'line' }, red).subMode
      ).toBe('line');
    expect(choosePaletteEntry({ ...DEFAULT_PAINT_STATE, subMode: 'pump' }, red).subMode).toBe(
      'auto'
    );
    expect(choosePaletteEntry({ ...DEFAULT_PAINT_STATE, subMode: 'pump' }, hose).subMode).toBe(
      'pump'
    );
    expect(choosePaletteEntry(DEFAULT_PAINT_STATE, red).mode).toBe('draw');
  });
  it('pressing the current mode returns to "move"; leaving draw resets the sub-mode', () => {
    const drawing = chooseSubMode(DEFAULT_PAINT_STATE, 'erase');
    expect(drawing).toMatchObject({ mode: 'draw', subMode: 'erase' });
    expect(chooseMode(drawing, 'draw')).toMatchObject({ mode: 'move', subMode: 'auto' });
    expect(chooseSubMode(DEFAULT_PAINT_STATE, 'line').stiffness).toBe('line');
  });
});

describe('host rule and snap radius', () => {
  it.each([
    ['localhost', true],
    ['app.localhost', false],
    ['web.localhost', false],
    ['127.0.0.1', false],
    ['LOCALHOST.', false]
  ])('%s → %s', (h, want) => expect(isDeveloperHost(h)).toBe(want));

  it('map: 37.5 px times the cosine of the latitude, in drawing units', () => {
    const c = latlng_to_xy(60, 10);
    const p = new MapProjection({ clientWidth: 800, clientHeight: 600 }, c);
    p.setViewState(c.x, c.y, 2);
    expect(snapRadius(p)).toBeCloseTo(37.5 * 2 * 0.5, 6);
  });
  it('floor plan: 37.5 px over 100 × units per cm', () => {
    const p = new FloorplanProjection(
      0.5,
      () => ({ x: 0, y: 0, scale: 1 }),
      () => {},
      () => true
    );
    expect(snapRadius(p)).toBeCloseTo(37.5 / (100 * 0.5), 9);
  });
});
