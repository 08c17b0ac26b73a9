import { describe, expect, it } from 'vitest';
import {
  airEstimate,
  airLevel,
  analyseTimer,
  currentAir,
  elapsedActive,
  formatMinutesSeconds,
  lastConsumption,
  timeTo50Bar,
  timerClock,
  type TimerEvent
} from '#lib/scba/analysis';
import { checkPressure, parseVolume, pressureInputText, volumeInputText } from '#lib/scba/inputs';

const T0 = Date.parse('2026-03-01T10:00:00.000Z');
const at = (minutes: number) => new Date(T0 + minutes * 60000).toISOString();
const play = (m: number): TimerEvent => ({ action: 'play', timestamp: at(m) });
const pause = (m: number): TimerEvent => ({ action: 'pause', timestamp: at(m) });
const measure = (m: number, bar: number): TimerEvent => ({
  action: 'measure',
  pressureBar: bar,
  timestamp: at(m)
});
const timer = { tankVolume: 6.8 };

describe('analyseTimer and estimates', () => {
  it('300 then 250 bar after 10 active minutes on 6.8 L gives 34 L/min and 40:00', () => {
    const state = analyseTimer(timer, [measure(0, 300), play(0), measure(10, 250)]);
    const reading = state.tanks[0]!.measurements[1]!;
    expect(reading.barsPerMinute).toBeCloseTo(5);
    expect(reading.litersPerMinute).toBeCloseTo(34);
    const estimate = airEstimate(6.8, state)!;
    const elapsed = elapsedActive(state, T0 + 10 * 60000);
    expect(formatMinutesSeconds(timeTo50Bar(estimate, elapsed))).toBe('40:00');
    expect(currentAir(state, estimate, elapsed)).toEqual({ status: 'measured', pressure: 250 });
    // Two minutes later, still running: the air is estimated and the time counts down.
    const later = elapsedActive(state, T0 + 12 * 60000 + 700);
    expect(formatMinutesSeconds(timeTo50Bar(estimate, later))).toBe('38:00');
    expect(currentAir(state, estimate, later)).toEqual({ status: 'estimated', pressure: 240 });
  });

  it('120 then 290 starts run 2, stops the clock and keeps the consumption; +8 bar does not', () => {
    const events = [measure(0, 300), play(0), measure(10, 250), measure(36, 120), measure(37, 290)];
    const state = analyseTimer(timer, events);
    expect(state.tanks).toHaveLength(2);
    expect(state.isActive).toBe(false);
    expect(state.tanks[0]!.totalDuration).toBe(37 * 60000);
    expect(state.tanks[1]!.measurements).toEqual([
      { durationActive: 0, pressureBar: 290, hasEstimate: false }
    ]);
    expect(lastConsumption(state)).toBeCloseTo(34);
    const estimate = airEstimate(6.8, state)!;
    expect(estimate.lastMeasurement.pressureBar).toBe(290);
    expect(timeTo50Bar(estimate, 0)).toBeCloseTo(((290 - 50) * 6.8 * 60000) / 34);

    const small = analyseTimer(timer, [measure(0, 200), play(0), measure(5, 208)]);
    expect(small.tanks).toHaveLength(1);
    expect(small.isActive).toBe(true);
  });

  it('paused readings at one active time keep the lower pressure', () => {
    const state = analyseTimer(timer, [
      measure(0, 300),
      play(1),
      pause(6),
      measure(7, 270),
      measure(8, 280),
      measure(9, 260)
    ]);
    expect(state.tanks[0]!.measurements.map((r) => [r.durationActive, r.pressureBar])).toEqual([
      [0, 300],
      [5 * 60000, 260]
    ]);
  });

  it('a second play while running keeps the earlier start', () => {
    const state = analyseTimer(timer, [measure(0, 300), play(0), play(5), pause(10)]);
    expect(state.durationBeforeLastPlay).toBe(10 * 60000);
    expect(state.tanks[0]!.playPoints).toEqual([]);
    const running = analyseTimer(timer, [measure(0, 300), play(0), play(5)]);
    expect(running.lastPlayAt).toBe(T0);
    expect(elapsedActive(running, T0 + 8 * 60000 + 999)).toBe(8 * 60000);
  });

  it('records play points of restarts, not of the first play', () => {
    const state = analyseTimer(timer, [measure(0, 300), play(0), pause(4), play(6), pause(9)]);
    expect(state.tanks[0]!.playPoints).toEqual([4 * 60000]);
    expect(state.tanks[0]!.totalDuration).toBe(7 * 60000);
  });

  it('skips unreadable events and readings outside 1 to 350; no volume gives no estimate', () => {
    const events: TimerEvent[] = [
      measure(0, 300),
      { action: 'play', timestamp: 'yesterday' },
      { action: 'jump', timestamp: at(1) },
      play(0),
      measure(5, 351),
      measure(6, 0),
      { action: 'measure', pressureBar: '250', timestamp: at(7) },
      measure(10, 250)
    ];
    const state = analyseTimer(timer, events);
    expect(state.tanks[0]!.measurements.map((r) => r.pressureBar)).toEqual([300, 250]);
    for (const volume of [0, -1, Number.NaN, Number.POSITIVE_INFINITY, '6.8', undefined]) {
      const s = analyseTimer({ tankVolume: volume }, events);
      expect(s.tanks[0]!.measurements[1]!.hasEstimate).toBe(false);
      expect(airEstimate(volume, s)).toBeUndefined();
    }
    expect(analyseTimer(timer, [])).toEqual({
      tanks: [],
      isActive: false,
      durationBeforeLastPlay: 0
    });
  });

  it('a timer without readings shows no air and no time', () => {
    const state = analyseTimer(timer, []);
    expect(currentAir(state, undefined, 0)).toEqual({ status: 'not-available' });
    expect(formatMinutesSeconds(timeTo50Bar(undefined, 0))).toBe('--:--');
  });
});

describe('timer clock, levels and formats', () => {
  it('runs ten times faster from creation in demo mode', () => {
    const demo = { demoStartTime: at(0), demoFactor: 10 };
    expect(timerClock(demo, T0 + 60000)).toBe(T0 + 600000);
    expect(timerClock({ demoStartTime: at(0), demoFactor: 0 }, T0 + 60000)).toBe(T0 + 60000);
    expect(timerClock({}, 1234)).toBe(1234);
  });

  it.each([
    [undefined, 'not-available'],
    [101, 'normal'],
    [100, 'warning'],
    [51, 'warning'],
    [50, 'critical'],
    [0, 'critical']
  ] as const)('air level of %s is %s', (pressure, level) => {
    expect(airLevel(pressure)).toBe(level);
  });

  it.each([
    [undefined, '--:--'],
    [0, '00:00'],
    [59999, '00:59'],
    [(125 * 60 + 7) * 1000 + 500, '125:07']
  ] as const)('formats %s as %s', (ms, text) => {
    expect(formatMinutesSeconds(ms)).toBe(text);
  });
});

describe('dialog inputs', () => {
  it.each([
    ['351', { error: 'too-high' }],
    ['0', { error: 'invalid' }],
    ['', { error: 'empty' }],
    ['350', { value: 350 }]
  ] as const)('pressure %s', (text, result) => {
    expect(checkPressure(text)).toEqual(result);
  });

  it('keeps digits of a typed pressure and digits and separators of a volume', () => {
    expect(pressureInputText('2a5')).toBe('25');
    expect(volumeInputText('12,5 l')).toBe('12,5');
  });

  it.each([
    ['12,5', 12.5],
    ['6.8', 6.8],
    ['20', 20],
    ['25', undefined],
    ['0', undefined],
    ['', undefined],
    ['1,2,3', undefined]
  ] as const)('volume %s', (text, litres) => {
    expect(parseVolume(text)).toBe(litres);
  });
});
