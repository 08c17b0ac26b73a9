import proj4 from 'proj4';
import { describe, expect, it } from 'vitest';
import {
  bounds_to_rect,
  DEMO_LIMIT_MARGIN_M,
  limit_bounds,
  LIMIT_MARGIN_M
} from '#lib/mission/model/projection';
import {
  listedSecondaryPages,
  primaryTarget,
  queryChoice,
  secondaryTarget,
  withQuery,
  withTimeline
} from '#lib/workspace/missionNav';

const ID = '3f6c1d2e-0000-4000-8000-000000000001';
const base = { id: ID, primary: 'outline' as const, windowWidth: 1280 };

describe('navigation targets', () => {
  it.each([
    [
      'satellite keeps the secondary page on a wide screen',
      { ...base, secondary: 'els' as const },
      'satellite',
      `/missions/${ID}/satellite/els`
    ],
    [
      'a small screen drops it',
      { ...base, secondary: 'els' as const, windowWidth: 768 },
      'satellite',
      `/missions/${ID}/satellite`
    ],
    [
      'outline keeps the selection',
      { ...base, selected: 'obj 1' },
      'outline',
      `/missions/${ID}/outline?o=obj%201`
    ],
    ['floor drops it', { ...base, selected: 'obj' }, 'floor', `/missions/${ID}/floor`],
    [
      'the page under the open secondary page closes it',
      { ...base, secondary: 'scba' as const, windowWidth: 800 },
      'outline',
      `/missions/${ID}/outline`
    ]
  ] as const)('%s', (_, state, next, target) => {
    expect(primaryTarget(state, next)).toBe(target);
  });

  it('opens, switches and closes the secondary page', () => {
    expect(secondaryTarget(base, 'information')).toBe(`/missions/${ID}/outline/information`);
    const open = { ...base, secondary: 'information' as const };
    expect(secondaryTarget(open, 'plan')).toBe(`/missions/${ID}/outline/plan`);
    expect(secondaryTarget(open, 'information')).toBe(`/missions/${ID}/outline`);
    expect(secondaryTarget(open, undefined)).toBe(`/missions/${ID}/outline`);
  });

  it.each([
    [{ open: false, forced: false }, '/a', '/a'],
    [{ open: true, forced: true, t: '5' }, '/a', '/a'],
    [{ open: true, forced: false, t: '5' }, '/a', '/a?timeline=1&t=5'],
    [{ open: true, forced: false, t: '5' }, '/a?o=x', '/a?o=x&timeline=1&t=5'],
    [{ open: true, forced: false }, '/a', '/a?timeline=1']
  ])('timeline %o on %s', (timeline, target, expected) => {
    expect(withTimeline(target, timeline)).toBe(expected);
  });

  it('leaves SCBA out of the page lists while the timeline is open', () => {
    expect(listedSecondaryPages(false)).toEqual(['information', 'els', 'plan', 'scba']);
    expect(listedSecondaryPages(true)).toEqual(['information', 'els', 'plan']);
  });
});

describe('address query', () => {
  it('drops values equal to their defaults and keeps the others', () => {
    expect(withQuery('?o=a&timeline=1', { mode: 'view', brush: 'green', stiffness: 'auto' })).toBe(
      '?o=a&timeline=1'
    );
    expect(withQuery('?mode=draw', { mode: 'view', brush: 'red' })).toBe('?brush=red');
    expect(withQuery('?o=a', { o: undefined })).toBe('');
  });
  it('reads unknown values as the default', () => {
    expect(queryChoice('draw', ['view', 'draw'], 'view')).toBe('draw');
    expect(queryChoice('<script>', ['view', 'draw'], 'view')).toBe('view');
    expect(queryChoice(null, ['view'], 'view')).toBe('view');
  });
});

describe('limit bounds', () => {
  const bounds = { north: 59.95, south: 59.88, east: 10.8, west: 10.7 };
  it.each([LIMIT_MARGIN_M, DEMO_LIMIT_MARGIN_M])('grow by %i ground metres on every side', (P) => {
    const rect = bounds_to_rect(bounds);
    const grown = limit_bounds(rect, P);
    // proj4 is the oracle for the projection; φ is the latitude of the vertical centre.
    const [, phi] = proj4('EPSG:3857', 'EPSG:4326', [0, (rect.top + rect.bottom) / 2]);
    const margin = P / Math.cos((phi! * Math.PI) / 180);
    const [left, bottom] = proj4('EPSG:4326', 'EPSG:3857', [bounds.west, bounds.south]);
    const [right, top] = proj4('EPSG:4326', 'EPSG:3857', [bounds.east, bounds.north]);
    expect(grown.left).toBeCloseTo(left! - margin, 3);
    expect(grown.right).toBeCloseTo(right! + margin, 3);
    expect(grown.bottom).toBeCloseTo(bottom! - margin, 3);
    expect(grown.top).toBeCloseTo(top! + margin, 3);
  });
});
