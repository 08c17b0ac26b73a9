// The timeline's `t` in the address: a checkpoint's seq, or an ISO time for missions with positions.
import { checkpointIndexAt, type Checkpoint } from './checkpoints';
import type { Span } from './barSpan';

export type TimelinePosition = { index: number; time: number };

/** Where an opened timeline starts, from the address's `t`. */
export function initialPosition(
  t: string | null | undefined,
  checkpoints: readonly Checkpoint[],
  options: { gps: boolean; range?: Span; now: number }
): TimelinePosition {
  const last = checkpoints.length - 1;
  if (t !== null && t !== undefined && /^\d+$/.test(t)) {
    const index = checkpoints.findIndex((c) => c.seq === Number(t));
    if (index !== -1) return { index, time: checkpoints[index]!.time };
  }
  const { range } = options;
  if (options.gps && range && range.start < range.end) {
    const parsed = t ? Date.parse(t) : NaN;
    const time = Number.isFinite(parsed)
      ? Math.min(range.end, Math.max(range.start, parsed))
      : range.end;
    return { index: checkpointIndexAt(checkpoints, time), time };
  }
  if (last >= 0) return { index: last, time: checkpoints[last]!.time };
  return { index: -1, time: options.now };
}

/** The `t` written for a position. */
export function addressT(
  position: TimelinePosition,
  checkpoints: readonly Checkpoint[],
  gps: boolean
): string | undefined {
  if (gps) return new Date(position.time).toISOString();
  const c = checkpoints[position.index];
  return c ? String(c.seq) : undefined;
}
