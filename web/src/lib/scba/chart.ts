// Geometry of a timer's pressure chart: where runs, readings, ticks and the trend lie,
// and how far the view scrolls. Pure; the card draws what this returns.
import { RESERVE_BAR, type AirEstimate, type TankRun } from './analysis';

export const CHART_HEIGHT = 200;
export const MARGIN = { top: 20, right: 30, bottom: 30, left: 30 } as const;
export const PLOT_HEIGHT = 150;
export const MAX_BAR = 300;
export const PX_PER_MINUTE = 10;
export const RUN_GAP = 15;
export const FUTURE_MINUTES = 60;
export const FOLLOW_EDGE_PX = 50;
export const FOLLOW_STEP_PX = 200;
export const FOLLOW_PAUSE_AFTER_DRAG_MS = 20000;
const TICK_SPACING_PX = 50;

export interface ChartSize {
  width: number;
  plotWidth: number;
}

/** Width from the container, at most the window width − 40; plot width at least 200. */
export function chartSize(containerWidth: number, windowWidth: number): ChartSize {
  const width = Math.min(containerWidth, windowWidth - 40);
  return { width, plotWidth: Math.max(200, width - 60) };
}

export const yOfBar = (bar: number): number =>
  MARGIN.top + PLOT_HEIGHT - (bar / MAX_BAR) * PLOT_HEIGHT;

export interface RunBox {
  index: number;
  /** Left edge in content coordinates (before the scroll offset). */
  x: number;
  width: number;
  minutes: number;
}

/**
 * The runs side by side; the last one spans its current active time plus an hour of
 * future. An empty timer gets one empty run.
 */
export function runBoxes(tanks: readonly TankRun[], currentActiveMs: number): RunBox[] {
  const runs = tanks.length > 0 ? tanks : [{ measurements: [], playPoints: [], totalDuration: 0 }];
  const out: RunBox[] = [];
  let x = 10;
  runs.forEach((run, index) => {
    const last = index === runs.length - 1;
    const activeMs = last ? Math.max(run.totalDuration, currentActiveMs) : run.totalDuration;
    const minutes = activeMs / 60000 + (last ? FUTURE_MINUTES : 0);
    const width = minutes * PX_PER_MINUTE;
    out.push({ index, x, width, minutes });
    x += width + RUN_GAP;
  });
  return out;
}

export const totalWidth = (boxes: readonly RunBox[]): number => {
  const last = boxes.at(-1);
  return last ? last.x + last.width : 0;
};

/** A "nice" step of 1, 2 or 5 × 10^k minutes giving about one tick per 50 px, at least 2 ticks. */
export function tickStep(minutes: number, widthPx: number): number {
  const count = Math.max(2, Math.floor(widthPx / TICK_SPACING_PX));
  const raw = minutes / count;
  if (!(raw > 0)) return 1;
  const power = 10 ** Math.floor(Math.log10(raw));
  for (const factor of [1, 2, 5, 10]) if (factor * power >= raw - 1e-12) return factor * power;
  return 10 * power;
}

export function ticks(minutes: number, widthPx: number): number[] {
  const step = tickStep(minutes, widthPx);
  const out: number[] = [];
  for (let i = 0; i * step <= minutes + 1e-9; i++) out.push(Number((i * step).toFixed(6)));
  return out;
}

/** The visible plot width: p − 10, ending 10 px before the last run's end when that comes first. */
export function visibleWidth(plotWidth: number, boxes: readonly RunBox[], offset: number): number {
  const end = totalWidth(boxes) - offset - 10;
  return Math.max(0, Math.min(plotWidth - 10, end));
}

export const maxOffset = (boxes: readonly RunBox[], plotWidth: number): number =>
  Math.max(0, totalWidth(boxes) + 50 - (plotWidth - 10));

export const clampOffset = (offset: number, max: number): number =>
  Math.min(Math.max(0, offset), max);

export interface FollowInput {
  offset: number;
  max: number;
  /** The current time's x in content coordinates. */
  currentX: number;
  visible: number;
  running: boolean;
  lastDragAt?: number;
  now: number;
}

/** While running and not dragged lately, advance by 200 px when the present nears the right edge. */
export function followOffset(f: FollowInput): number {
  if (!f.running) return f.offset;
  if (f.lastDragAt !== undefined && f.now - f.lastDragAt < FOLLOW_PAUSE_AFTER_DRAG_MS)
    return f.offset;
  if (f.currentX - f.offset < f.visible - FOLLOW_EDGE_PX) return f.offset;
  return Math.min(f.max, f.offset + FOLLOW_STEP_PX);
}

export interface Trend {
  fromMinutes: number;
  fromBar: number;
  /** Where the trend reaches 0 bar. */
  toMinutes: number;
  /** Where it crosses 50 bar, when the reading lies above it. */
  reserveMinutes?: number;
  label: string;
}

export const consumptionLabel = (barsPerMinute: number, litersPerMinute: number): string =>
  `${Math.round(barsPerMinute)} bar/min = ${Math.round(litersPerMinute)} L/min`;

/** The dashed trend of the current cylinder from its last reading, minutes within the run. */
export function trendLine(estimate: AirEstimate | undefined): Trend | undefined {
  if (!estimate) return undefined;
  const reading = estimate.lastMeasurement;
  const slope = -estimate.barsPerMinute;
  if (!(slope < 0) || !(reading.pressureBar > 0)) return undefined;
  const from = reading.durationActive / 60000;
  return {
    fromMinutes: from,
    fromBar: reading.pressureBar,
    toMinutes: from + reading.pressureBar / estimate.barsPerMinute,
    ...(reading.pressureBar > RESERVE_BAR
      ? { reserveMinutes: from + (reading.pressureBar - RESERVE_BAR) / estimate.barsPerMinute }
      : {}),
    label: consumptionLabel(estimate.barsPerMinute, estimate.litersPerMinute)
  };
}
