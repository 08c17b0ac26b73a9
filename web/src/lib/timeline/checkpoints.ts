// The timeline's checkpoints: committed changes grouped into clusters by time.

export interface Checkpoint {
  /** The highest change sequence number that belongs to it. */
  seq: number;
  /** The mean of its visible changes' times, ms since 1970. */
  time: number;
  /** The sorted sequence numbers of all its changes. */
  seqs: number[];
}

/** What the timeline reads of a committed patch row. */
export interface TimelineRow {
  seq: number;
  object_type: string;
  object_id: string;
  op: string;
  path: string;
  value: unknown;
  change_at?: string;
  patchIndex?: number;
}

export const VISIBLE_TYPES: ReadonlySet<string> = new Set([
  'mapobject',
  'mapdrawing',
  'floorplan-object',
  'floorplan-drawing',
  'floorplan',
  'information',
  'textplan'
]);

export const SHORT_GAP_MS = 10000;
export const LONG_GAP_MS = 60000;
export const LONG_SPAN_MS = 3600000;
export const MISSION_CREATED_LEAD_MS = 60000;

interface Change {
  seq: number;
  time: number;
  visible: boolean;
}

/** One entry per sequence number, in order; times that do not parse are NaN. */
function changesOf(rows: readonly TimelineRow[]): Change[] {
  const bySeq = new Map<number, Change>();
  const ordered = [...rows].sort(
    (a, b) => a.seq - b.seq || (a.patchIndex ?? 0) - (b.patchIndex ?? 0)
  );
  for (const row of ordered) {
    let change = bySeq.get(row.seq);
    if (!change) {
      change = { seq: row.seq, time: NaN, visible: false };
      bySeq.set(row.seq, change);
    }
    if (VISIBLE_TYPES.has(row.object_type)) change.visible = true;
    if (Number.isNaN(change.time) && typeof row.change_at === 'string' && row.change_at !== '') {
      change.time = Date.parse(row.change_at);
    }
  }
  return [...bySeq.values()];
}

const usable = (time: number) => Number.isFinite(time) && time > 0;

export interface CheckpointResult {
  checkpoints: Checkpoint[];
  /** Whether the first checkpoint is the "Mission created" one. */
  missionCreated: boolean;
  /** The cluster gap used, ms. */
  gap: number;
}

/**
 * `end`: an ended mission's end, ms. Changes stamped after it (the minutes between the
 * end given and the press of "End") count at the end, so that the last checkpoint stands
 * at the end and holds them.
 */
export function buildCheckpoints(
  rows: readonly TimelineRow[],
  options: { end?: number } = {}
): CheckpointResult {
  const { end } = options;
  const all = changesOf(rows);
  if (end !== undefined && usable(end))
    for (const c of all) if (usable(c.time) && c.time > end) c.time = end;
  const timed = all.filter((c) => usable(c.time));
  const visible = timed.filter((c) => c.visible).sort((a, b) => a.time - b.time || a.seq - b.seq);
  const span = visible.length > 0 ? visible[visible.length - 1]!.time - visible[0]!.time : 0;
  const gap = span < LONG_SPAN_MS ? SHORT_GAP_MS : LONG_GAP_MS;

  const clusters: Change[][] = [];
  for (const change of visible) {
    const current = clusters[clusters.length - 1];
    if (
      current &&
      change.time - current[current.length - 1]!.time <= gap &&
      change.time - current[0]!.time <= gap
    )
      current.push(change);
    else clusters.push([change]);
  }

  const joined: number[][] = clusters.map(() => []);
  for (const change of timed) {
    if (change.visible) continue;
    let best = -1;
    let bestDistance = Infinity;
    clusters.forEach((cluster, index) => {
      const first = cluster[0]!.time;
      const last = cluster[cluster.length - 1]!.time;
      const distance =
        change.time < first ? first - change.time : change.time > last ? change.time - last : 0;
      if (distance < bestDistance) {
        bestDistance = distance;
        best = index;
      }
    });
    if (best !== -1 && bestDistance <= gap) joined[best]!.push(change.seq);
  }

  const checkpoints: Checkpoint[] = clusters.map((cluster, index) => {
    const seqs = [...cluster.map((c) => c.seq), ...joined[index]!].sort((a, b) => a - b);
    const time = cluster.reduce((sum, c) => sum + c.time, 0) / cluster.length;
    return { seq: seqs[seqs.length - 1]!, time, seqs };
  });

  let missionCreated = false;
  const lowest = all[0];
  if (lowest && !lowest.visible && usable(lowest.time)) {
    const first = checkpoints[0];
    const time = first ? Math.min(lowest.time, first.time - MISSION_CREATED_LEAD_MS) : lowest.time;
    checkpoints.unshift({ seq: lowest.seq, time, seqs: [] });
    missionCreated = true;
  }
  return { checkpoints, missionCreated, gap };
}

/** The last checkpoint at or before the time; 0 before the first; −1 with none. */
export function checkpointIndexAt(checkpoints: readonly Checkpoint[], time: number): number {
  if (checkpoints.length === 0) return -1;
  let index = 0;
  for (let i = 0; i < checkpoints.length; i++) if (checkpoints[i]!.time <= time) index = i;
  return index;
}
