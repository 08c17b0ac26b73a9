import { describe, expect, it } from 'vitest';
import { isLockedMission } from '#lib/mission/pages/readOnlyGate';
import { isEnded, isOngoing, MISSION_KINDS } from '#lib/mission/model/missionKinds';
import {
  boundsOf,
  CardKeeper,
  cardActions,
  checkEdit,
  checkEnd,
  dateLine,
  editUpdate,
  kindPill,
  sortCards,
  staticMapUrl,
  stepMargin,
  type MissionCard
} from '#lib/workspace/missionList';

const card = (id: string, kind: string, start_at: string, extra: Partial<MissionCard> = {}) =>
  ({
    id,
    document_id: id,
    tenant_id: '',
    created_by: 0,
    labels: [],
    name: id,
    kind,
    start_at,
    ...extra
  }) as MissionCard;

describe('sort groups', () => {
  it('lists ongoing incidents, then ongoing exercises, then the rest by later start', () => {
    const cards = [
      card('ended-later', 'real', '2024-05-05T10:00:00Z', { end_at: '2024-05-05T12:00:00Z' }),
      card('exercise', 'field_exercise', '2024-01-01T10:00:00Z'),
      card('other-new', 'other', '2024-06-01T10:00:00Z'),
      card('incident-old', 'real', '2023-01-01T10:00:00Z'),
      card('incident-new', 'real', '2024-02-01T10:00:00Z'),
      card('archived-live', 'real', '2024-07-01T10:00:00Z', { status: 'archived' })
    ];
    expect(sortCards(cards).map((c) => c.id)).toEqual([
      'incident-new',
      'incident-old',
      'exercise',
      'archived-live',
      'other-new',
      'ended-later'
    ]);
  });
});

describe('date lines', () => {
  const now = new Date(2024, 5, 15, 9, 0);
  const daysAgo = (n: number, hour = 20) => new Date(2024, 5, 15 - n, hour, 0).toISOString();
  it.each([
    [0, { kind: 'today' }],
    [1, { kind: 'yesterday' }],
    [6, { kind: 'days', count: 6 }]
  ])('%i days ago', (n, expected) => {
    expect(dateLine(card('a', 'other', daysAgo(n)), now)).toEqual(expected);
  });
  it('7 days ago shows the date without the year in the current year, with it otherwise', () => {
    expect(dateLine(card('a', 'other', daysAgo(7)), now)).toMatchObject({
      kind: 'date',
      withYear: false
    });
    expect(dateLine(card('a', 'tabletop', '2023-12-31T12:00:00Z'), now)).toMatchObject({
      kind: 'date',
      withYear: true
    });
  });
  it('ending kinds show their start as date and time', () => {
    expect(dateLine(card('a', 'real', daysAgo(1)), now)?.kind).toBe('date-time');
  });
});

describe('locked rows', () => {
  const END = '2024-01-01T12:00:00Z';
  const rows = MISSION_KINDS.flatMap((kind) =>
    [undefined, END].flatMap((end_at) =>
      ['active', 'archived'].map((status) => ({ kind, end_at, status }))
    )
  );
  it.each(rows)('%o', (row) => {
    const ends = row.kind === 'real' || row.kind === 'field_exercise';
    const locked = row.status === 'archived' || (ends && row.end_at !== undefined);
    expect(isLockedMission(row)).toBe(locked);
    expect(isEnded(row)).toBe(ends && row.end_at !== undefined);
    expect(isOngoing(row)).toBe(ends && row.end_at === undefined && row.status !== 'archived');
  });
});

describe('card menus and pills', () => {
  it.each([
    [{ kind: 'real' }, ['complete', 'edit'], undefined],
    [{ kind: 'real', end_at: 'x' }, ['archive', 'edit'], 'ended_incident'],
    [{ kind: 'field_exercise', end_at: 'x' }, ['archive', 'edit'], 'ended_exercise'],
    [{ kind: 'evaluation' }, ['archive', 'edit'], 'review'],
    [{ kind: 'other', status: 'archived' }, ['unarchive'], undefined],
    [{ kind: 'real', scope: 'r' }, [], undefined]
  ] as const)('%o', (c, actions, pill) => {
    expect(cardActions(c)).toEqual(actions);
    expect(kindPill(c)).toBe(pill);
  });
});

describe('dialog checks', () => {
  const start = '2024-01-01T10:00:00.000Z';
  it('refuses an end less than a minute after the start', () => {
    expect(checkEnd(start, '2024-01-01T10:00:30.000Z')).toBe('end_before_start');
    expect(checkEnd(start, '2024-01-01T10:01:00.000Z')).toBeUndefined();
    expect(checkEnd(start, undefined)).toBe('missing');
  });
  it.each([
    [{ name: ' ', kind: 'other' }, 'name_required'],
    [{ name: 'A', kind: 'real', startAt: undefined }, 'start_required'],
    [
      { name: 'A', kind: 'real', startAt: start, endAt: '2024-01-01T10:00:30.000Z' },
      'end_before_start'
    ],
    [{ name: 'A', kind: 'other', startAt: undefined }, undefined],
    [{ name: 'A', kind: undefined }, undefined]
  ])('%o', (form, expected) => {
    expect(checkEdit({ description: '', startAt: undefined, endAt: undefined, ...form })).toBe(
      expected
    );
  });
  it('reopens an ended incident changed to Other, or whose end was cleared', () => {
    const ended = { end_at: '2024-01-02T00:00:00Z' };
    const base = { name: ' X ', description: '', startAt: start, endAt: ended.end_at };
    expect(editUpdate(ended, { ...base, kind: 'other' })).toEqual({
      name: 'X',
      description: '',
      kind: 'other',
      startAt: undefined,
      reopen: true
    });
    expect(editUpdate(ended, { ...base, kind: 'real' }).reopen).toBe(false);
    expect(editUpdate(ended, { ...base, kind: 'real', endAt: undefined }).reopen).toBe(true);
    expect(editUpdate({}, { ...base, kind: 'other' }).reopen).toBe(false);
  });
});

describe('bounds, thumbnails and margins', () => {
  it.each([
    [{ north: 2, south: 1, east: 4, west: 3 }, true],
    [{ north: 2, south: 1, east: 4 }, false],
    [{ north: NaN, south: 1, east: 4, west: 3 }, false],
    [{ north: '2', south: 1, east: 4, west: 3 }, false],
    [{ north: 1, south: 1, east: 4, west: 3 }, false],
    [null, false]
  ])('bounds %o usable: %s', (b, ok) => {
    expect(boundsOf(b) !== undefined).toBe(ok);
  });
  it('asks the static image of west, south, east, north with 7 decimals', () => {
    const url = new URL(
      staticMapUrl({ west: 9.1, south: 52.2, east: 9.3, north: 52.4 }, { width: 400, height: 200 })
    );
    expect(url.pathname).toMatch(
      /\/static\/9\.1000000,52\.2000000,9\.3000000,52\.4000000\/400x200\.png$/
    );
    expect(url.searchParams.get('key')).not.toBeNull();
  });
  it('never takes a margin below 0', () => {
    expect(stepMargin(0, -5)).toBe(0);
    expect(stepMargin(3, -5)).toBe(0);
    expect(stepMargin(10, 5)).toBe(15);
  });
});

describe('cards kept between reads', () => {
  it('keeps the object of an unchanged card, takes a changed one and drops a gone one', () => {
    const keeper = new CardKeeper();
    const [a, b, c] = keeper.keep([
      card('a', 'other', '2024-03-01T10:00:00Z'),
      card('b', 'real', '2024-03-02T10:00:00Z', {
        bounds: { north: 2, south: 1, east: 2, west: 1 }
      }),
      card('c', 'other', '2024-03-03T10:00:00Z')
    ]);
    const renamed = card('b', 'real', '2024-03-02T10:00:00Z', {
      name: 'renamed',
      bounds: { north: 2, south: 1, east: 2, west: 1 }
    });
    const again = keeper.keep([card('a', 'other', '2024-03-01T10:00:00Z'), renamed]);
    expect(again[0]).toBe(a);
    expect(again[1]).toBe(renamed);
    expect(again[1]).not.toBe(b);
    // A card that left the list and came back is taken afresh.
    const back = card('c', 'other', '2024-03-03T10:00:00Z');
    expect(keeper.keep([back])[0]).toBe(back);
    expect(back).toEqual(c);
  });

  it('takes a card whose area moved', () => {
    const keeper = new CardKeeper();
    const area = (north: number) => ({ north, south: 1, east: 2, west: 1 });
    keeper.keep([card('a', 'other', '', { bounds: area(2) })]);
    const moved = card('a', 'other', '', { bounds: area(3) });
    expect(keeper.keep([moved])[0]).toBe(moved);
    expect(keeper.keep([card('a', 'other', '', { bounds: area(3) })])[0]).toBe(moved);
  });
});
