// The breathing-apparatus log's arithmetic: a timer's runs, readings and consumption
// derived from its events, and the estimates shown on its card. Pure: the present
// time is always given.

export const MIN_PRESSURE_BAR = 1;
export const MAX_PRESSURE_BAR = 350;
/** A reading this much above the previous one means a fresh cylinder. */
export const REFILL_RISE_BAR = 10;
export const RESERVE_BAR = 50;
export const WARNING_BAR = 100;

export interface TimerRecord {
  tankVolume?: unknown;
  demoStartTime?: unknown;
  demoFactor?: unknown;
}

export interface TimerEvent {
  action?: unknown;
  pressureBar?: unknown;
  timestamp?: unknown;
}

export interface Reading {
  durationActive: number;
  pressureBar: number;
  hasEstimate: boolean;
  barsPerMinute?: number;
  litersPerMinute?: number;
  estimateFromDurationActive?: number;
  estimateFromPressureBar?: number;
}

export interface TankRun {
  measurements: Reading[];
  playPoints: number[];
  totalDuration: number;
}

export interface TimerState {
  tanks: TankRun[];
  isActive: boolean;
  lastPlayAt?: number;
  durationBeforeLastPlay: number;
}

export interface AirEstimate {
  litersPerMinute: number;
  barsPerMinute: number;
  lastMeasurement: Reading;
  estimatedTimeRemaining: number;
}

export type AirStatus = 'measured' | 'estimated' | 'not-available';
export type AirLevel = 'normal' | 'warning' | 'critical' | 'not-available';

const parseTime = (value: unknown): number | undefined => {
  if (typeof value !== 'string') return undefined;
  const ms = Date.parse(value);
  return Number.isFinite(ms) ? ms : undefined;
};

/** A cylinder volume in litres, or nothing when it is no positive number. */
export const validVolume = (value: unknown): number | undefined =>
  typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : undefined;

const validPressure = (value: unknown): number | undefined =>
  typeof value === 'number' &&
  Number.isFinite(value) &&
  value >= MIN_PRESSURE_BAR &&
  value <= MAX_PRESSURE_BAR
    ? value
    : undefined;

/** The timer's own clock: real time, or ten times faster from creation in demo mode. */
export function timerClock(timer: TimerRecord, now: number): number {
  const start = parseTime(timer.demoStartTime);
  if (start === undefined) return now;
  const factor =
    typeof timer.demoFactor === 'number' && Number.isFinite(timer.demoFactor) && timer.demoFactor
      ? timer.demoFactor
      : 1;
  return start + (now - start) * factor;
}

type Parsed =
  | { action: 'play'; at: number }
  | { action: 'pause'; at: number }
  | { action: 'measure'; at: number; pressure: number };

function readEvents(events: readonly TimerEvent[]): Parsed[] {
  const out: Parsed[] = [];
  for (const event of events) {
    const at = parseTime(event.timestamp);
    if (at === undefined) continue;
    if (event.action === 'play') out.push({ action: 'play', at });
    else if (event.action === 'pause') out.push({ action: 'pause', at });
    else if (event.action === 'measure') {
      const pressure = validPressure(event.pressureBar);
      if (pressure !== undefined) out.push({ action: 'measure', at, pressure });
    }
  }
  // Array sort is stable: events at one time keep their order.
  return out.sort((a, b) => a.at - b.at);
}

/** Runs, readings and the running state of one timer (events in any order). */
export function analyseTimer(timer: TimerRecord, events: readonly TimerEvent[]): TimerState {
  const parsed = readEvents(events);
  if (parsed.length === 0) return { tanks: [], isActive: false, durationBeforeLastPlay: 0 };
  let run: TankRun = { measurements: [], playPoints: [], totalDuration: 0 };
  const tanks = [run];
  let active = 0;
  let running: number | undefined;
  let last: number | undefined;
  let fresh = true;
  for (const event of parsed) {
    if (event.action === 'play') {
      // A second play while running keeps the earlier start, so the air left is
      // never overstated.
      if (running !== undefined) continue;
      if (!fresh) run.playPoints.push(active);
      fresh = false;
      running = event.at;
    } else if (event.action === 'pause') {
      if (running !== undefined) active += event.at - running;
      running = undefined;
    } else if (last !== undefined && event.pressure > last + REFILL_RISE_BAR) {
      if (running !== undefined) active += event.at - running;
      running = undefined;
      run.totalDuration = active;
      active = 0;
      fresh = true;
      run = {
        measurements: [{ durationActive: 0, pressureBar: event.pressure, hasEstimate: false }],
        playPoints: [],
        totalDuration: 0
      };
      tanks.push(run);
      last = event.pressure;
    } else {
      if (running !== undefined) {
        run.measurements.push({
          durationActive: active + (event.at - running),
          pressureBar: event.pressure,
          hasEstimate: false
        });
      } else {
        const previous = run.measurements.at(-1);
        if (previous && previous.durationActive === active) {
          if (event.pressure < previous.pressureBar) previous.pressureBar = event.pressure;
        } else {
          run.measurements.push({
            durationActive: active,
            pressureBar: event.pressure,
            hasEstimate: false
          });
        }
      }
      last = event.pressure;
    }
  }
  run.totalDuration = active;
  const volume = validVolume(timer.tankVolume);
  for (const tank of tanks) addEstimates(tank.measurements, volume);
  return {
    tanks,
    isActive: running !== undefined,
    ...(running !== undefined ? { lastPlayAt: running } : {}),
    durationBeforeLastPlay: active
  };
}

function addEstimates(readings: Reading[], volume: number | undefined): void {
  for (let i = 1; i < readings.length; i++) {
    const previous = readings[i - 1]!;
    const reading = readings[i]!;
    const drop = previous.pressureBar - reading.pressureBar;
    const minutes = (reading.durationActive - previous.durationActive) / 60000;
    if (!(minutes > 0 && drop > 0) || volume === undefined) continue;
    reading.hasEstimate = true;
    reading.barsPerMinute = drop / minutes;
    reading.litersPerMinute = reading.barsPerMinute * volume;
    reading.estimateFromDurationActive = previous.durationActive;
    reading.estimateFromPressureBar = previous.pressureBar;
  }
}

/** The latest known consumption in litres per minute; carries over a refill. */
export function lastConsumption(state: TimerState): number | undefined {
  for (let i = state.tanks.length - 1; i >= 0; i--) {
    const last = state.tanks[i]!.measurements.at(-1);
    if (!last) continue;
    if (last.hasEstimate) return last.litersPerMinute;
  }
  return undefined;
}

export function airEstimate(tankVolume: unknown, state: TimerState): AirEstimate | undefined {
  const volume = validVolume(tankVolume);
  const lastMeasurement = state.tanks.at(-1)?.measurements.at(-1);
  const c = lastConsumption(state);
  if (volume === undefined || !lastMeasurement || c === undefined || !(c > 0)) return undefined;
  return {
    litersPerMinute: c,
    barsPerMinute: c / volume,
    lastMeasurement,
    estimatedTimeRemaining: (((lastMeasurement.pressureBar - RESERVE_BAR) * volume) / c) * 60000
  };
}

/** Active ms of the current run at the timer's clock; the running part counts whole seconds. */
export function elapsedActive(state: TimerState, clock: number): number {
  const running =
    state.isActive && state.lastPlayAt !== undefined
      ? Math.floor(clock / 1000) * 1000 - state.lastPlayAt
      : 0;
  return state.durationBeforeLastPlay + Math.max(0, running);
}

export interface CurrentAir {
  status: AirStatus;
  pressure?: number;
}

export function currentAir(
  state: TimerState,
  estimate: AirEstimate | undefined,
  elapsed: number
): CurrentAir {
  if (estimate) {
    const reading = estimate.lastMeasurement;
    const minutes = (elapsed - reading.durationActive) / 60000;
    const pressure = Math.max(
      0,
      Math.round(reading.pressureBar - estimate.barsPerMinute * minutes)
    );
    return { status: minutes > 0 ? 'estimated' : 'measured', pressure };
  }
  for (let i = state.tanks.length - 1; i >= 0; i--) {
    const last = state.tanks[i]!.measurements.at(-1);
    if (last) return { status: 'measured', pressure: last.pressureBar };
  }
  return { status: 'not-available' };
}

export function timeTo50Bar(
  estimate: AirEstimate | undefined,
  elapsed: number
): number | undefined {
  if (!estimate) return undefined;
  return Math.max(
    0,
    estimate.estimatedTimeRemaining - (elapsed - estimate.lastMeasurement.durationActive)
  );
}

export function airLevel(pressure: number | undefined): AirLevel {
  if (pressure === undefined) return 'not-available';
  if (pressure > WARNING_BAR) return 'normal';
  if (pressure > RESERVE_BAR) return 'warning';
  return 'critical';
}

export function formatMinutesSeconds(ms: number | undefined): string {
  if (ms === undefined || !Number.isFinite(ms)) return '--:--';
  const s = Math.floor(Math.max(0, ms) / 1000);
  const minutes = Math.floor(s / 60);
  return `${String(minutes).padStart(2, '0')}:${String(s % 60).padStart(2, '0')}`;
}
