import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import {
  buildCheckpoints,
  checkpointIndexAt,
  type TimelineRow
} from '../../../src/lib/timeline/checkpoints';
import { describeCheckpoints } from '../../../src/lib/timeline/descriptions';
import { timelineTexts } from '../../../src/lib/timeline/texts';
import { barSpan, daySegments, hourLabels } from '../../../src/lib/timeline/barSpan';
import { addressT, initialPosition } from '../../../src/lib/timeline/address';
import { stepOfKey, stepTime } from '../../../src/lib/timeline/keys';
import { open_timeline } from '../../../src/lib/timeline/timelineView';

const T0 = Date.UTC(2024, 4, 2, 10, 0, 0);
let seqCounter = 0;
function row(offsetMs: number, type = 'mapobject', extra: Partial<TimelineRow> = {}): TimelineRow {
  const seq = extra.seq ?? ++seqCounter;
  return {
    seq,
    object_type: type,
    object_id: `o${seq}`,
    op: 'add',
    path: '',
    value: { type: 'firetruck' },
    change_at: new Date(T0 + offsetMs).toISOString(),
    ...extra
  };
}
const seqsOf = (rows: TimelineRow[]) => buildCheckpoints(rows).checkpoints.map((c) => c.seqs);

describe('checkpoints', () => {
  it("an ended mission's changes after its end fall into the last checkpoint, at the end", () => {
    // Ended at 10:18 (the end given), changes at 10:00, 10:10, 10:19 and 10:20 (before "End" was pressed).
    const rows = [
      row(0, 'mapobject', { seq: 1 }),
      row(600000, 'mapobject', { seq: 2 }),
      row(1140000, 'mapobject', { seq: 3 }),
      row(1200000, 'mapsettings', { seq: 4 }),
      row(1200000, 'mapobject', { seq: 5 })
    ];
    const end = T0 + 1080000;
    const { checkpoints } = buildCheckpoints(rows, { end });
    expect(checkpoints.map((c) => c.seqs)).toEqual([[1], [2], [3, 4, 5]]);
    expect(checkpoints.at(-1)!.time).toBe(end);
    expect(checkpointIndexAt(checkpoints, end)).toBe(2);
    // Without the end they stand after it, and the end selects the checkpoint before them.
    expect(seqsOf(rows)).toEqual([[1], [2], [3], [4, 5]]);
    expect(checkpointIndexAt(buildCheckpoints(rows).checkpoints, end)).toBe(1);
  });

  it('10:00:00, :08 and :19 make two checkpoints', () => {
    const rows = [
      row(0, 'mapobject', { seq: 1 }),
      row(8000, 'mapobject', { seq: 2 }),
      row(19000, 'mapobject', { seq: 3 })
    ];
    expect(seqsOf(rows)).toEqual([[1, 2], [3]]);
  });

  it('changes every 8 s for 30 s: a cluster never spans more than the gap', () => {
    const rows = [0, 8000, 16000, 24000, 32000].map((t, i) => row(t, 'mapobject', { seq: i + 1 }));
    expect(seqsOf(rows)).toEqual([[1, 2], [3, 4], [5]]);
  });

  it('a two-hour mission uses a 60 s gap', () => {
    const rows = [
      row(0, 'mapobject', { seq: 1 }),
      row(50000, 'mapobject', { seq: 2 }),
      row(7200000, 'mapobject', { seq: 3 })
    ];
    const result = buildCheckpoints(rows);
    expect(result.gap).toBe(60000);
    expect(result.checkpoints.map((c) => c.seqs)).toEqual([[1, 2], [3]]);
  });

  it('a settings change 5 s after a cluster joins it and raises its seq; 5 min after joins none', () => {
    const rows = [
      row(0, 'mapobject', { seq: 2 }),
      row(5000, 'mapsettings', { seq: 3 }),
      row(300000, 'mapsettings', { seq: 4 })
    ];
    const { checkpoints } = buildCheckpoints(rows);
    expect(checkpoints).toEqual([{ seq: 3, time: T0, seqs: [2, 3] }]);
  });

  it('a mission created by its settings starts with "Mission created" at least 60 s before', () => {
    const rows = [row(-10000, 'mapsettings', { seq: 1 }), row(0, 'mapobject', { seq: 2 })];
    const result = buildCheckpoints(rows);
    expect(result.missionCreated).toBe(true);
    expect(result.checkpoints[0]).toEqual({ seq: 1, time: T0 - 60000, seqs: [] });
    const texts = timelineTexts('en');
    expect(describeCheckpoints(rows, result.checkpoints, texts, result)[0]).toEqual([
      { text: 'Mission created' }
    ]);
  });

  it('leaves out changes without a usable time', () => {
    const rows = [
      row(0, 'mapobject', { seq: 1 }),
      row(0, 'mapobject', { seq: 2, change_at: 'garbage' })
    ];
    expect(seqsOf(rows)).toEqual([[1]]);
  });

  it('selects by time', () => {
    const cps = [
      { seq: 1, time: 100, seqs: [1] },
      { seq: 2, time: 200, seqs: [2] }
    ];
    expect([50, 100, 150, 250].map((t) => checkpointIndexAt(cps, t))).toEqual([0, 0, 0, 1]);
    expect(checkpointIndexAt([], 5)).toBe(-1);
  });
});

describe('descriptions', () => {
  const placed = (seq: number, id: string, type: string, caption?: string): TimelineRow => ({
    seq,
    object_type: 'mapobject',
    object_id: id,
    op: 'add',
    path: '',
    value: { type, ...(caption ? { caption } : {}) },
    change_at: new Date(T0 + seq * 100).toISOString()
  });
  const mixed = [
    placed(1, 'a', 'firetruck'),
    placed(2, 'b', 'laddertruck'),
    placed(3, 'c', 'laddertruck'),
    placed(4, 'd', 'commandvehicle', 'Unit 3')
  ];
  const describe1 = (rows: TimelineRow[], locale: 'en' | 'nb' | 'da' = 'en') => {
    const r = buildCheckpoints(rows);
    return describeCheckpoints(rows, r.checkpoints, timelineTexts(locale), r).map((l) =>
      l.map((e) => e.text)
    );
  };

  it('joins subjects with counted type names (English)', () => {
    expect(describe1(mixed)).toEqual([['Fire engine, two ladder trucks, and Unit 3 marked']]);
  });

  it.each([
    ['nb', 'Mannskapsbil', 'to høydeberedskaper', 'markert'],
    ['da', 'Brandbil', 'to stigevogne', 'markeret']
  ] as const)('%s forms follow Node’s Intl list format', (locale, first, second, verb) => {
    const list = new Intl.ListFormat(locale, { style: 'long', type: 'conjunction' }).format([
      first,
      second,
      'Unit 3'
    ]);
    expect(describe1(mixed, locale)).toEqual([[`${list} ${verb}`]]);
  });

  it('three uncaptioned fire engines read as one entry', () => {
    expect(
      describe1([
        placed(1, 'a', 'firetruck'),
        placed(2, 'b', 'firetruck'),
        placed(3, 'c', 'firetruck')
      ])
    ).toEqual([['Three fire engines marked']]);
  });

  it('an object placed and moved in one checkpoint is only marked; later it is moved and named', () => {
    const rows: TimelineRow[] = [
      placed(1, 'a', 'firetruck'),
      { ...placed(2, 'a', 'firetruck'), op: 'add', path: '/position', value: { x: 1, y: 2 } },
      {
        ...placed(3, 'a', 'firetruck'),
        path: '/caption',
        value: '<b>A-1</b>',
        change_at: new Date(T0 + 600000).toISOString()
      },
      {
        ...placed(4, 'a', 'firetruck'),
        path: '/position',
        value: { x: 1, y: 3 },
        change_at: new Date(T0 + 600000).toISOString()
      }
    ];
    expect(describe1(rows)).toEqual([
      ['Fire engine marked'],
      ['Fire engine named <b>A-1</b>', 'Fire engine moved']
    ]);
  });

  it('describes drawings, information and plan rows with their pages', () => {
    const at = new Date(T0).toISOString();
    const rows: TimelineRow[] = [
      {
        seq: 1,
        object_type: 'mapdrawing',
        object_id: 'd',
        op: 'add',
        path: '',
        value: { stroke: 'red' },
        change_at: at
      },
      {
        seq: 2,
        object_type: 'mapdrawing',
        object_id: 'e',
        op: 'add',
        path: '',
        value: { stroke: 'blue' },
        change_at: at
      },
      {
        seq: 3,
        object_type: 'mapdrawing',
        object_id: 'e',
        op: 'add',
        path: '/nodes/1',
        value: {},
        change_at: at
      },
      {
        seq: 4,
        object_type: 'information',
        object_id: 'i',
        op: 'add',
        path: '/text',
        value: 'x',
        change_at: at
      },
      {
        seq: 5,
        object_type: 'textplan',
        object_id: 't',
        op: 'add',
        path: '/situation/text',
        value: 'x',
        change_at: at
      }
    ];
    const r = buildCheckpoints(rows);
    expect(describeCheckpoints(rows, r.checkpoints, timelineTexts('en'))).toEqual([
      [
        { text: 'Red drawing' },
        { text: 'Blue drawing' },
        { text: 'Information changed', page: 'information' },
        { text: 'Situation changed', page: 'plan' }
      ]
    ]);
  });
});

describe('bar span under a fixed time zone', () => {
  const tz = process.env.TZ;
  beforeAll(() => {
    process.env.TZ = 'Europe/Oslo';
  });
  afterAll(() => {
    process.env.TZ = tz;
  });
  const local = (d: number, h: number, m = 0) => new Date(2024, 4, d, h, m).getTime();
  const cp = (time: number, seq = 1) => ({ seq, time, seqs: [seq] });

  it('a single checkpoint gets at least 30 minutes inside its day', () => {
    const t = local(2, 12);
    const span = barSpan([cp(t)], { width: 1000, closed: false })!;
    expect(span.end - span.start).toBeGreaterThanOrEqual(1800000);
    expect(span.start).toBeLessThan(t);
    expect(span.end).toBeGreaterThan(t);
  });

  it.each([
    ['a short ended mission', local(2, 10), local(2, 10, 20)],
    ['a long ended mission', local(2, 8), local(2, 12)]
  ])(
    '%s with positions: the closed bar ends at its end, at least 30 minutes long',
    (_n, start, end) => {
      const span = barSpan([cp(start + 60000), cp(end - 60000, 2)], {
        range: { start, end },
        width: 1000,
        closed: true
      })!;
      expect(span.end).toBe(end);
      expect(span.start).toBe(Math.min(start, end - 1800000));
    }
  );

  it('a closed timeline ends at its last checkpoint', () => {
    const span = barSpan([cp(local(2, 9)), cp(local(2, 12), 2)], { width: 1000, closed: true })!;
    expect(span.end).toBe(local(2, 12));
  });

  it('never starts before the first day’s midnight', () => {
    const span = barSpan([cp(local(2, 0, 5))], { width: 200, closed: false })!;
    expect(span.start).toBe(local(2, 0));
  });

  it('lays out days with activity and marks skipped days with a gap', () => {
    const cps = [cp(local(2, 10)), cp(local(5, 14), 2)];
    const span = barSpan(cps, { width: 1000, closed: false })!;
    const segments = daySegments(cps, span);
    expect(segments.map((s) => [new Date(s.day).getDate(), s.gapBefore])).toEqual([
      [2, false],
      [5, true]
    ]);
    expect(segments[0]!.start).toBe(span.start);
    expect(segments[1]!.end).toBe(span.end);
  });

  it('a range covers every day in between when it spans at most 7 days', () => {
    const range = { start: local(2, 8), end: local(4, 8) };
    const span = barSpan([], { range, width: 1000, closed: false })!;
    expect(daySegments([], span, range).map((s) => new Date(s.day).getDate())).toEqual([2, 3, 4]);
  });

  it('hour labels every six hours, else every hour', () => {
    const day = daySegments([cp(local(2, 10))], { start: local(2, 0), end: local(3, 0) });
    expect(hourLabels(day).map((t) => new Date(t).getHours())).toEqual([0, 6, 12, 18, 0]);
    const short = [
      { day: local(2, 0), start: local(2, 9, 30), end: local(2, 11, 30), gapBefore: false }
    ];
    expect(hourLabels(short).map((t) => new Date(t).getHours())).toEqual([10, 11]);
  });
});

describe('timeline address and stepping', () => {
  const cps = [
    { seq: 3, time: 1000, seqs: [3] },
    { seq: 7, time: 5000, seqs: [7] }
  ];
  it.each([
    ['3', false, { index: 0, time: 1000 }],
    ['4', false, { index: 1, time: 5000 }],
    [null, false, { index: 1, time: 5000 }],
    ['1970-01-01T00:00:02.000Z', true, { index: 0, time: 2000 }],
    ['1970-01-01T01:00:00.000Z', true, { index: 1, time: 9000 }],
    ['junk', true, { index: 1, time: 9000 }]
  ])('t=%j (positions %s)', (t, gps, expected) => {
    expect(initialPosition(t, cps, { gps, range: { start: 0, end: 9000 }, now: 1 })).toEqual(
      expected
    );
  });
  it('writes seq or ISO', () => {
    expect(addressT({ index: 1, time: 5000 }, cps, false)).toBe('7');
    expect(addressT({ index: 1, time: 5000 }, cps, true)).toBe('1970-01-01T00:00:05.000Z');
  });
  it('steps back to the checkpoint first when the time lies after it', () => {
    const times = [1000, 5000];
    expect(stepTime(times, 0, 3000, -1)).toBe(1000);
    expect(stepTime(times, 0, 1000, -1)).toBeUndefined();
    expect(stepTime(times, 0, 1000, 1)).toBe(5000);
    expect(stepTime(times, 1, 5000, 1)).toBeUndefined();
  });
  it('takes no key from editable targets or with modifiers', () => {
    const base = { altKey: false, ctrlKey: false, metaKey: false, shiftKey: false };
    expect(stepOfKey({ ...base, key: 'ArrowLeft', target: { tagName: 'DIV' } as never })).toBe(-1);
    expect(stepOfKey({ ...base, key: 'ArrowLeft', target: { tagName: 'INPUT' } as never })).toBe(0);
    expect(
      stepOfKey({
        ...base,
        key: 'ArrowRight',
        target: { tagName: 'P', isContentEditable: true } as never
      })
    ).toBe(0);
    expect(stepOfKey({ ...base, ctrlKey: true, key: 'ArrowRight', target: null })).toBe(0);
  });
});

describe('open_timeline', () => {
  function fakeDocument() {
    const calls: string[] = [];
    let inFlight = 0;
    let maxInFlight = 0;
    return {
      calls,
      maxInFlight: () => maxInFlight,
      beginTimeTravel: vi.fn(() => calls.push('begin')),
      setTimeTravelCutoff: vi.fn(async (seq: number) => {
        inFlight++;
        maxInFlight = Math.max(maxInFlight, inFlight);
        await new Promise((r) => setTimeout(r, 5));
        inFlight--;
        calls.push(`cut ${seq}`);
      }),
      endTimeTravel: vi.fn(async () => {
        calls.push('end');
      })
    };
  }
  const rows = [
    row(0, 'mapobject', { seq: 1 }),
    row(60000, 'mapobject', { seq: 2 }),
    row(120000, 'mapobject', { seq: 3 })
  ];

  it('starts at the last checkpoint, serialises steps and restarts to go back', async () => {
    const doc = fakeDocument();
    const view = await open_timeline(doc, async () => rows, timelineTexts('en'));
    expect(view.checkpoints.map((c) => c.seq)).toEqual([1, 2, 3]);
    expect(doc.calls).toEqual(['begin', 'cut 3']);
    doc.calls.length = 0;
    const a = view.jumpTo(1);
    const b = view.jumpTo(0);
    const c = view.jumpTo(-5);
    await Promise.all([a, b, c]);
    expect(doc.maxInFlight()).toBe(1);
    expect(doc.calls.at(-1)).toBe('cut 1');
    expect(doc.calls.filter((x) => x === 'begin').length).toBeGreaterThan(0);
    await view.stop();
    await view.stop();
    await view.jumpTo(2);
    expect(doc.endTimeTravel).toHaveBeenCalledOnce();
    expect(doc.calls.at(-1)).toBe('end');
  });
});

describe('timeline session', () => {
  const T = Date.UTC(2024, 4, 2, 10);
  const rows: TimelineRow[] = [1, 2, 3].map((seq) => ({
    seq,
    object_type: 'mapobject',
    object_id: `o${seq}`,
    op: 'add',
    path: '',
    value: { type: 'firetruck' },
    change_at: new Date(T + seq * 120000).toISOString()
  }));
  const document = () => ({
    beginTimeTravel: vi.fn(),
    setTimeTravelCutoff: vi.fn(async () => undefined),
    endTimeTravel: vi.fn(async () => undefined)
  });

  it('opens at t, steps, and writes the checkpoint seq at once', async () => {
    const { TimelineSession } = await import('../../../src/lib/timeline/session');
    const written: string[] = [];
    const doc = document();
    const session = new TimelineSession({
      document: doc,
      readRows: async () => rows,
      texts: timelineTexts('en'),
      gps: false,
      replaceT: (t) => written.push(t)
    });
    await session.open('2');
    expect(session.snapshot.index).toBe(1);
    expect(doc.setTimeTravelCutoff).toHaveBeenLastCalledWith(2);
    await session.step(-1);
    expect(written).toEqual(['1']);
    expect(session.canStep(-1)).toBe(false);
    await session.step(-1);
    expect(written).toEqual(['1']);
    await session.step(1);
    await session.step(1);
    expect(written).toEqual(['1', '2', '3']);
    expect(session.canStep(1)).toBe(false);
    await session.close();
    expect(doc.endTimeTravel).toHaveBeenCalledOnce();
  });

  it('writes an ISO time 300 ms after the last scrub for missions with positions', async () => {
    vi.useFakeTimers();
    try {
      const { TimelineSession } = await import('../../../src/lib/timeline/session');
      const written: string[] = [];
      const session = new TimelineSession({
        document: document(),
        readRows: async () => rows,
        texts: timelineTexts('en'),
        gps: true,
        range: { start: T, end: T + 3600000 },
        replaceT: (t) => written.push(t)
      });
      await session.open('junk');
      expect(session.snapshot.time).toBe(T + 3600000);
      void session.scrub(T + 130000);
      void session.scrub(T + 250000);
      vi.advanceTimersByTime(299);
      expect(written).toEqual([]);
      vi.advanceTimersByTime(1);
      expect(written).toEqual([new Date(T + 250000).toISOString()]);
      expect(session.snapshot.index).toBe(1);
    } finally {
      vi.useRealTimers();
    }
  });
});
