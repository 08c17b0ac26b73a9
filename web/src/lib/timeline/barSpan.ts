// The time span of the timeline bar and its day segments, in the page's time zone.
import type { Checkpoint } from './checkpoints';

export const MIN_SPAN_MS = 1800000;
const HOUR = 3600000;

const midnight = (time: number) => {
  const d = new Date(time);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
};
const nextMidnight = (time: number) => {
  const d = new Date(time);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() + 1).getTime();
};

export interface Span {
  start: number;
  end: number;
}

export function barSpan(
  checkpoints: readonly Checkpoint[],
  options: { range?: Span; width: number; closed: boolean }
): Span | undefined {
  const first = checkpoints[0]?.time;
  const last = checkpoints[checkpoints.length - 1]?.time;
  const { range } = options;
  if (range) {
    // A closed mission's bar ends at its end: a short one reaches back, not forward.
    if (options.closed) {
      const end = Math.max(range.end, last ?? range.end);
      return { start: Math.min(range.start, first ?? range.start, end - MIN_SPAN_MS), end };
    }
    const start = Math.min(range.start, first ?? range.start);
    const end = Math.max(range.end, last ?? range.end, start + MIN_SPAN_MS);
    return { start, end };
  }
  if (first === undefined || last === undefined) return undefined;
  const s = Math.max(HOUR, last - first);
  const c = (5 / Math.max(options.width, 200)) * s;
  const dayStart = midnight(first);
  const dayEnd = nextMidnight(last);
  let start = Math.max(dayStart, first - c);
  let end = options.closed ? last : Math.min(dayEnd, last + c);
  if (end - start < MIN_SPAN_MS) {
    start = Math.max(dayStart, start - MIN_SPAN_MS);
    if (!(options.closed && end - start >= MIN_SPAN_MS)) end = Math.min(dayEnd, end + MIN_SPAN_MS);
  }
  return { start, end };
}

export interface DaySegment {
  start: number;
  end: number;
  /** The segment's midnight. */
  day: number;
  /** A gap symbol stands before this segment (the day before is left out). */
  gapBefore: boolean;
}

export function daySegments(
  checkpoints: readonly Checkpoint[],
  span: Span,
  range?: Span
): DaySegment[] {
  const days = new Set<number>();
  for (const c of checkpoints) days.add(midnight(c.time));
  if (range) {
    days.add(midnight(span.start));
    days.add(midnight(span.end));
    if (span.end - span.start <= 7 * 24 * HOUR)
      for (let d = midnight(span.start); d <= span.end; d = nextMidnight(d)) days.add(d);
  }
  const sorted = [...days]
    .filter((d) => nextMidnight(d) > span.start && d <= span.end)
    .sort((a, b) => a - b);
  return sorted.map((day, i) => ({
    day,
    start: Math.max(span.start, day),
    end: Math.min(span.end, nextMidnight(day)),
    gapBefore: i > 0 && nextMidnight(sorted[i - 1]!) !== day
  }));
}

/** Hours divisible by 6 inside the segments; every hour when that gives fewer than 2. */
export function hourLabels(segments: readonly DaySegment[]): number[] {
  const hours = (step: number) => {
    const out: number[] = [];
    for (const s of segments) {
      const first = new Date(s.start);
      first.setMinutes(0, 0, 0);
      for (let t = first.getTime(); t <= s.end; t += HOUR)
        if (t >= s.start && new Date(t).getHours() % step === 0) out.push(t);
    }
    return out;
  };
  const six = hours(6);
  return six.length >= 2 ? six : hours(1);
}
