import { execFileSync } from 'node:child_process';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  barb_feathers,
  barb_path,
  calendar_date,
  compass_point,
  dial_direction,
  fetch_wind,
  historical_text,
  read_time,
  read_wind_speed,
  speed_text,
  wind_form_of,
  wind_setting_of_form
} from '../../../src/lib/mapview/wind';
import { WindStore } from '../../../src/lib/mapview/windStore';
import type { ChangeListener } from '../../../src/lib/mission/sync/replica';

const endpoints = {
  windForecastUrl: 'https://forecast.test/v1/forecast',
  windArchiveUrl: 'https://archive.test/v1/archive'
};
const NOW = Date.parse('2026-06-10T12:00:00Z');
const H = 3600;

function answer(times: unknown[], speeds: unknown[], directions: unknown[], unit = 'm/s') {
  return {
    hourly_units: { wind_speed_10m: unit },
    hourly: { time: times, wind_speed_10m: speeds, wind_direction_10m: directions }
  };
}

function serve(body: unknown, status = 200) {
  const urls: string[] = [];
  const fetcher = vi.fn(async (url: string | URL | Request) => {
    urls.push(String(url));
    return new Response(typeof body === 'string' ? body : JSON.stringify(body), { status });
  }) as unknown as typeof fetch;
  return { urls, services: { endpoints, fetch: fetcher, now: () => NOW } };
}

const at1230 = Date.parse('2026-06-10T12:30:00Z');
const t12 = Date.parse('2026-06-10T12:00:00Z') / 1000;

describe('fetch_wind', () => {
  it('turns the short way round: 350° and 10° at 12:30 give 0°', async () => {
    const { services, urls } = serve(answer([t12, t12 + H], [4, 6], [350, 10]));
    const wind = await fetch_wind(
      { lat: 59.9, lon: 10.7, at: at1230, timeZone: 'Europe/Oslo' },
      services
    );
    expect(wind!.speed).toBeCloseTo(5, 10);
    expect(wind!.direction).toBeCloseTo(0, 10);
    const url = new URL(urls[0]!);
    expect(url.origin + url.pathname).toBe(endpoints.windForecastUrl);
    expect([...url.searchParams.keys()]).toEqual([
      'latitude',
      'longitude',
      'hourly',
      'windspeed_unit',
      'timezone',
      'timeformat',
      'start_date',
      'end_date'
    ]);
    expect(url.searchParams.get('hourly')).toBe('wind_speed_10m,wind_direction_10m');
    expect(url.searchParams.get('start_date')).toBe('2026-06-10');
  });

  it.each([
    [
      'an exact hour takes its value',
      [t12 - H, t12, t12 + H],
      t12 * 1000,
      { speed: 3, direction: 90 }
    ],
    [
      'ISO texts without a zone are UTC',
      ['2026-06-10T12:00', '2026-06-10T13:00'],
      t12 * 1000,
      { speed: 2, direction: 80 }
    ]
  ])('%s', async (_n, times, at, expected) => {
    const speeds = times.length === 3 ? [1, 3, 5] : [2, 4];
    const dirs = times.length === 3 ? [0, 90, 180] : [80, 100];
    const { services } = serve(answer(times, speeds, dirs));
    expect(await fetch_wind({ lat: 1, lon: 2, at, timeZone: 'Europe/Oslo' }, services)).toEqual(
      expected
    );
  });

  it.each([
    ['values over 2 h away', answer([t12 - 3 * H, t12 + 3 * H], [1, 2], [0, 0])],
    ['only times before', answer([t12 - H], [1], [0])],
    ['a speed that is no number', answer([t12, t12 + H], ['4', 6], [0, 0])],
    ['hourly arrays missing', { hourly: { time: [t12] } }],
    ['not JSON', 'oops']
  ])('%s: nothing', async (_n, body) => {
    const { services } = serve(body);
    expect(
      await fetch_wind({ lat: 1, lon: 2, at: at1230, timeZone: 'Europe/Oslo' }, services)
    ).toBeUndefined();
  });

  it('a bad status gives nothing', async () => {
    const { services } = serve(answer([t12], [1], [1]), 500);
    expect(
      await fetch_wind({ lat: 1, lon: 2, at: t12 * 1000, timeZone: 'Europe/Oslo' }, services)
    ).toBeUndefined();
  });

  it('a wrong unit fails with the unit given', async () => {
    const { services } = serve(answer([t12], [1], [1], 'km/h'));
    await expect(
      fetch_wind({ lat: 1, lon: 2, at: t12 * 1000, timeZone: 'Europe/Oslo' }, services)
    ).rejects.toThrow('Unexpected wind_speed_10m unit from Open-Meteo: km/h');
  });

  it.each([
    [2, endpoints.windForecastUrl],
    [3.1, endpoints.windArchiveUrl]
  ])('%f days back asks %s', async (days, endpoint) => {
    const { services, urls } = serve(answer([], [], []));
    await fetch_wind(
      { lat: 1, lon: 2, at: NOW - days * 86400000, timeZone: 'Europe/Oslo' },
      services
    );
    expect(urls[0]!.startsWith(endpoint)).toBe(true);
  });
});

describe('wind dates', () => {
  // GNU date is the oracle for calendar dates across the DST changes.
  it.each([
    '2026-03-28T22:30:00Z',
    '2026-03-28T23:30:00Z',
    '2026-03-29T00:59:00Z',
    '2026-03-29T01:30:00Z',
    '2026-10-24T21:59:00Z',
    '2026-10-24T22:00:00Z',
    '2026-10-24T23:30:00Z',
    '2026-10-25T22:59:00Z',
    '2026-10-25T23:00:00Z'
  ])('%s', (iso) => {
    const ms = Date.parse(iso);
    const gnu = execFileSync('date', ['-d', `@${ms / 1000}`, '+%F'], {
      env: { ...process.env, TZ: 'Europe/Oslo' }
    })
      .toString()
      .trim();
    expect(calendar_date(ms, 'Europe/Oslo')).toBe(gnu);
  });

  it('a bad time zone fails with the formatting message', () => {
    expect(() => calendar_date(0, 'Nowhere/Else')).toThrow('Failed to format date');
  });

  it.each([
    [1_700_000_000, 1_700_000_000_000],
    ['2026-01-01T00:00', Date.parse('2026-01-01T00:00Z')],
    ['2026-01-01T01:00+01:00', Date.parse('2026-01-01T00:00Z')],
    ['2026-01-01T01:00-01:00', Date.parse('2026-01-01T02:00Z')],
    [Number.NaN, undefined],
    [null, undefined],
    ['junk', undefined]
  ])('time entry %s', (entry, ms) => {
    expect(read_time(entry)).toBe(ms);
  });

  it('historical line: year only beyond 10 months, first comma dropped', () => {
    expect(historical_text('2026-06-10T10:00:00Z', 'en', NOW)).toBe('06/10 12:00 PM');
    expect(historical_text('2025-01-10T10:00:00Z', 'en', NOW)).toBe('01/10/2025 11:00 AM');
    expect(historical_text('2026-06-10T10:00:00Z', 'nb', NOW)).not.toMatch(/,|\. /);
  });
});

describe('speeds and compass', () => {
  it.each([
    ['12,34', { speed: 12.3 }],
    ['5,0', { speed: 5 }],
    ['0', { speed: 0 }],
    ['99.9', { speed: 99.9 }],
    [' 7.25 ', { speed: 7.3 }],
    ['100', { error: 'range' }],
    ['-1', { error: 'range' }],
    ['abc', { error: 'range' }],
    ['', { error: 'range' }],
    ['   ', { error: 'range' }],
    ['12abc', { error: 'range' }],
    ['1e1', { error: 'range' }],
    ['Infinity', { error: 'range' }]
  ])('speed %j', (text, expected) => {
    expect(read_wind_speed(text)).toEqual(expected);
  });

  it('speed text has a decimal comma', () => {
    expect(speed_text(5)).toBe('5,0');
    expect(speed_text(12.34)).toBe('12,3');
  });

  it.each([
    [0, 0],
    [22.4, 0],
    [22.5, 1],
    [359, 0],
    [-90, 6],
    [180, 4],
    [720 + 135, 3]
  ])('compass point of %f is %i', (d, i) => {
    expect(compass_point(d)).toBe(i);
  });
});

describe('barbs', () => {
  // Lower limits of Beaufort forces 1..12 (m/s), from the WMO scale.
  const BEAUFORT = [0.3, 1.6, 3.4, 5.5, 8.0, 10.8, 13.9, 17.2, 20.8, 24.5, 28.5, 32.7];
  const shapes = (s: number) => JSON.stringify(barb_feathers(s));

  it('calm below force 1 has no barb', () => {
    expect(barb_feathers(0.2)).toBeUndefined();
    expect(barb_feathers(0.24)).toBeUndefined();
    expect(barb_feathers(0.25)).toEqual([]); // rounds to 0.3
  });

  it('the barb changes exactly at each Beaufort limit and nowhere between', () => {
    for (let i = 1; i < BEAUFORT.length; i++) {
      const limit = BEAUFORT[i]!;
      expect(shapes(limit - 0.1)).not.toBe(shapes(limit));
      const next = BEAUFORT[i + 1] ?? 60;
      for (let s = limit; s < next - 0.05; s += 0.1) expect(shapes(s)).toBe(shapes(limit));
    }
  });

  it.each([
    [0.3, []],
    [1.6, ['gap', 'short']],
    [3.4, ['long']],
    [5.5, ['long', 'short']],
    [24.4, ['long', 'long', 'long', 'long', 'short']],
    [24.5, ['pennant']],
    [28.5, ['pennant', 'gap', 'long']],
    [32.7, ['pennant', 'gap', 'long', 'long']],
    [40, ['pennant', 'gap', 'long', 'long']]
  ])('%f m/s', (s, feathers) => {
    expect(barb_feathers(s)).toEqual(feathers);
  });

  it('draws feathers 4 units apart from the tail', () => {
    const { lines, fills } = barb_path(['pennant', 'gap', 'long']);
    expect(fills).toContain('M0 11L-4.5 8.75L0 6.5Z');
    expect(lines).toContain('M0 3L-7 3');
  });
});

class FakeMission {
  properties: Record<string, unknown> = {
    bounds: { north: 60, south: 59, east: 11, west: 10 }
  };
  listeners = new Set<ChangeListener>();
  getMapSettings() {
    return { properties: this.properties };
  }
  onAllChange(l: ChangeListener) {
    this.listeners.add(l);
    return () => this.listeners.delete(l);
  }
  change(props: Record<string, unknown>) {
    this.properties = { ...this.properties, ...props };
    for (const l of this.listeners)
      l({ remote: false, changes: [{ object_id: 'd', object_type: 'mapsettings' }] });
  }
}

describe('WindStore', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(NOW);
  });
  afterEach(() => vi.useRealTimers());

  function store(reply: (signal: AbortSignal) => Promise<Response>) {
    const mission = new FakeMission();
    const calls: string[] = [];
    const signals: AbortSignal[] = [];
    const fetcher = vi.fn(async (url: string | URL | Request, init?: RequestInit) => {
      calls.push(String(url));
      signals.push(init!.signal!);
      return reply(init!.signal!);
    }) as unknown as typeof fetch;
    const s = new WindStore(mission, { endpoints, fetch: fetcher });
    const seen: unknown[] = [];
    s.subscribe((r) => seen.push(r));
    return { mission, calls, signals, s, seen };
  }
  const good = async () =>
    new Response(JSON.stringify(answer([NOW / 1000 - H, NOW / 1000 + H], [4, 4], [90, 90])));

  it('reads real-time wind, refreshes after 20 minutes, retries failures after 30 s', async () => {
    let ok = true;
    const { calls, seen, s } = store(() =>
      ok ? good() : Promise.resolve(new Response('', { status: 503 }))
    );
    await vi.advanceTimersByTimeAsync(0);
    expect(seen).toEqual([undefined, { speed: 4, direction: 90, source: 'realtime' }]);
    ok = false;
    await vi.advanceTimersByTimeAsync(1199999);
    expect(calls).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls).toHaveLength(2);
    expect(seen.at(-1)).toBeUndefined();
    await vi.advanceTimersByTimeAsync(30000);
    expect(calls).toHaveLength(3);
    s.tearDown();
    await vi.advanceTimersByTimeAsync(2000000);
    expect(calls).toHaveLength(3);
  });

  it('a silent service is aborted after 15 s and retried', async () => {
    const { calls, signals } = store(
      (signal) =>
        new Promise<Response>((_resolve, reject) =>
          signal.addEventListener('abort', () => reject(new Error('aborted')))
        )
    );
    await vi.advanceTimersByTimeAsync(14999);
    expect(signals[0]!.aborted).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(signals[0]!.aborted).toBe(true);
    await vi.advanceTimersByTimeAsync(30000);
    expect(calls).toHaveLength(2);
  });

  it('a manual setting reads at once without a request; unrelated changes ask nothing', async () => {
    const { mission, calls, seen } = store(good);
    await vi.advanceTimersByTimeAsync(0);
    mission.change({ wind: { kind: 'manual', speed: 7.5, direction: 200 } });
    expect(seen.at(-1)).toEqual({ speed: 7.5, direction: 200, source: 'manual' });
    mission.change({ wind: { kind: 'realtime' } });
    await vi.advanceTimersByTimeAsync(0);
    expect(calls).toHaveLength(2);
    mission.change({ name: 'renamed' });
    await vi.advanceTimersByTimeAsync(0);
    expect(calls).toHaveLength(2);
  });

  it('a historical setting looks up its own hour; answers of an old setting are dropped', async () => {
    let release: (r: Response) => void = () => undefined;
    const { mission, calls, seen, signals } = store(
      () => new Promise<Response>((resolve) => (release = resolve))
    );
    const at = '2026-06-09T08:00:00.000Z';
    mission.change({ wind: { kind: 'historical', at, speed: 1, direction: 1 } });
    expect(signals[0]!.aborted).toBe(true);
    expect(new URL(calls[1]!).searchParams.get('start_date')).toBe('2026-06-09');
    const t = Date.parse(at) / 1000;
    release(new Response(JSON.stringify(answer([t], [9], [45]))));
    await vi.advanceTimersByTimeAsync(0);
    expect(seen.at(-1)).toEqual({ speed: 9, direction: 45, source: { at } });
  });

  it('without bounds there is no reading, and it tries again every 30 s', async () => {
    const { mission, calls, seen } = store(good);
    mission.change({ bounds: undefined });
    await vi.advanceTimersByTimeAsync(0);
    expect(seen.at(-1)).toBeUndefined();
    const before = calls.length;
    mission.properties.bounds = { north: 61, south: 60, east: 11, west: 10 };
    await vi.advanceTimersByTimeAsync(30000);
    expect(calls.length).toBe(before + 1);
  });
});

describe('wind dialog values', () => {
  const mission = new FakeMission();
  const none = { endpoints, fetch: (async () => new Response('{}')) as unknown as typeof fetch };

  it.each([
    [
      { mode: 'realtime', speedText: '', direction: 0, date: '', hour: 12 },
      { setting: { kind: 'realtime' } }
    ],
    [
      { mode: 'manual', speedText: '12,34', direction: 359.6, date: '', hour: 12 },
      { setting: { kind: 'manual', speed: 12.3, direction: 360 } }
    ],
    [
      { mode: 'manual', speedText: '', direction: 0, date: '', hour: 12 },
      { error: 'wind_settings_modal_speed_range_error' }
    ],
    [
      { mode: 'historical', speedText: '', direction: 0, date: '', hour: 12 },
      { error: 'wind_settings_modal_choose_date' }
    ],
    [
      { mode: 'historical', speedText: '', direction: 0, date: '2026-06-01', hour: 12 },
      { error: 'wind_settings_modal_no_wind_data' }
    ]
  ] as const)('%j', async (form, expected) => {
    expect(await wind_setting_of_form({ ...form }, mission, none)).toEqual(expected);
  });

  it('historical without a position', async () => {
    const bare = { getMapSettings: () => ({ properties: {} }) };
    expect(
      await wind_setting_of_form(
        { mode: 'historical', speedText: '', direction: 0, date: '2026-06-01', hour: 3 },
        bare,
        none
      )
    ).toEqual({ error: 'wind_settings_modal_no_position' });
  });

  it('opens with the stored values', () => {
    expect(wind_form_of({ kind: 'realtime' })).toEqual({
      mode: 'realtime',
      speedText: '5,0',
      direction: 0,
      date: '',
      hour: 12
    });
    expect(wind_form_of({ kind: 'manual', speed: 7.25, direction: 90 })).toMatchObject({
      speedText: '7,3',
      direction: 90
    });
  });

  it.each([
    [0, -10, 0],
    [10, 0, 90],
    [0, 10, 180],
    [-10, 0, 270],
    [-0.001, -10, 360]
  ])('dial offset (%f, %f) is %i°', (dx, dy, deg) => {
    expect(dial_direction(dx, dy)).toBe(deg);
  });
});
