// The time range of a mission that records positions: its start to its end, or to now
// while it runs.
import type { Span } from '#lib/timeline/barSpan';

export function missionRange(
  settings: Record<string, unknown> | undefined,
  now: number
): Span | undefined {
  const startAt = settings?.['start_at'];
  const endAt = settings?.['end_at'];
  const start = typeof startAt === 'string' ? Date.parse(startAt) : NaN;
  const end = typeof endAt === 'string' && endAt !== '' ? Date.parse(endAt) : now;
  return Number.isFinite(start) && Number.isFinite(end) && start < end ? { start, end } : undefined;
}

/** An ended mission's end, ms; nothing while it runs. */
export function missionEnd(settings: Record<string, unknown> | undefined): number | undefined {
  const endAt = settings?.['end_at'];
  const end = typeof endAt === 'string' && endAt !== '' ? Date.parse(endAt) : NaN;
  return Number.isFinite(end) ? end : undefined;
}
