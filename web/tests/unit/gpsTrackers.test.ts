import { describe, expect, it, vi } from 'vitest';
import type { AdminAnswer, AdminApi } from '../../src/lib/admin/adminApi';
import { GpsPage } from '../../src/lib/gps/gpsPage.svelte';
import {
  ageOf,
  customPeriod,
  defaultZoom,
  escapeText,
  readAddress,
  readTrackers,
  reportStatus,
  satelliteColour,
  segmentsOf,
  trackKey,
  trackWindow
} from '../../src/lib/gps/trackers';

const NOW = Date.parse('2026-03-10T12:00:00Z');
const ago = (ms: number) => new Date(NOW - ms).toISOString();
const MIN = 60_000;

describe('tracker status and ages', () => {
  it.each([
    [9 * MIN, 'recent'],
    [10 * MIN, 'today'],
    [11 * MIN, 'today'],
    [25 * 60 * MIN, 'silent'],
    [undefined, 'silent']
  ])('a sample %s ms old is %s', (age, status) => {
    const t = { shortcode: 'A', ...(age === undefined ? {} : { last_sample: { at: ago(age) } }) };
    expect(reportStatus(t, NOW)).toBe(status);
  });

  it.each([
    [119_000, { seconds: 119 }],
    [120_000, { minutes: 2 }],
    [-5_000, { seconds: 0 }],
    [1439 * MIN + 59_000, { minutes: 1439 }],
    [1440 * MIN, undefined]
  ])('an age of %i ms reads %o', (ms, age) => expect(ageOf(ago(ms), NOW)).toEqual(age));

  it('unreadable times have no age; null samples and fixes read as absent', () => {
    expect(ageOf('yesterday', NOW)).toBeUndefined();
    expect(readTrackers([{ shortcode: 'A', last_sample: null, last_fix: null }, 7])).toEqual([
      { shortcode: 'A' }
    ]);
    expect(readTrackers(undefined)).toEqual([]);
  });
});

describe('address and track', () => {
  it.each([
    ['', { range: '12h' }],
    ['range=7d&tracker=A%2FB', { range: '7d', tracker: 'A/B' }],
    ['range=2d', { range: '12h' }],
    [
      'range=custom&from=nonsense&to=2026-03-10T10:00:00Z',
      { range: 'custom', to: '2026-03-10T10:00:00Z' }
    ]
  ])('the address %s reads %o', (q, a) => {
    const read = readAddress(new URLSearchParams(q));
    expect(Object.fromEntries(Object.entries(read).filter(([, v]) => v !== undefined))).toEqual(a);
  });

  it('preset windows end a minute ahead; a custom one needs both ends', () => {
    expect(trackWindow({ range: '1h' }, NOW)).toEqual({
      from: new Date(NOW + MIN - 3_600_000).toISOString(),
      to: new Date(NOW + MIN).toISOString()
    });
    expect(trackWindow({ range: '7d' }, NOW)!.from).toBe(
      new Date(NOW + MIN - 168 * 3_600_000).toISOString()
    );
    expect(trackWindow({ range: 'custom', from: ago(MIN) }, NOW)).toBeUndefined();
    expect(trackKey({ tracker: 'A', range: 'custom', from: 'f', to: 't' })).toBe('A|custom|f|t');
  });

  it('points more than 10 minutes apart start a new line', () => {
    const p = (ms: number, lng: number) => ({ at: ago(ms), latitude: 60, longitude: lng });
    expect(segmentsOf([p(30 * MIN, 1), p(20 * MIN, 2), p(9 * MIN, 3), p(0, 4)])).toEqual([
      [
        [1, 60],
        [2, 60]
      ],
      [
        [3, 60],
        [4, 60]
      ]
    ]);
    expect(segmentsOf([])).toEqual([]);
  });

  it('custom periods: invalid or reversed ones are ignored', () => {
    expect(customPeriod('2026-03-10T10:00', '2026-03-10T09:00')).toBeUndefined();
    expect(customPeriod('', '2026-03-10T09:00')).toBeUndefined();
    expect(customPeriod('2026-03-10T08:00', '2026-03-10T09:00')).toBeDefined();
  });

  it('zoom, colours and popup escaping', () => {
    expect(defaultZoom(100000, 0)).toBe(20);
    expect(defaultZoom(10, 80)).toBe(14);
    expect([3, 4, 6, 7, null].map(satelliteColour)).toEqual([
      '#d32f2f',
      '#f59e0b',
      '#f59e0b',
      '#1976d2',
      '#1976d2'
    ]);
    expect(escapeText('<b>&')).toBe('&lt;b>&amp;');
  });
});

describe('polling', () => {
  it('a slow answer is never overlapped and a refusal changes nothing', async () => {
    let release: (a: AdminAnswer) => void = () => {};
    const get = vi.fn(
      () =>
        new Promise<AdminAnswer>((resolve) => {
          release = resolve;
        })
    );
    let tick: () => void = () => {};
    const gps = new GpsPage({ get } as unknown as AdminApi, {
      every: (_, run) => ((tick = run), () => {}),
      now: () => NOW
    });
    gps.start('t');
    tick();
    tick();
    expect(get).toHaveBeenCalledTimes(1);
    release({ _status: 200, trackers: [{ shortcode: 'A' }] });
    await new Promise((r) => setTimeout(r, 0));
    expect(gps.firstList).toBe(true);
    tick();
    expect(get).toHaveBeenCalledTimes(2);
    release({ _status: 500 });
    await new Promise((r) => setTimeout(r, 0));
    expect(gps.trackers.map((t) => t.shortcode)).toEqual(['A']);
  });
});
