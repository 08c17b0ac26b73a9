// Mission kinds and the rules on them: which kinds end (have an end and record
// positions), when a mission has ended and when it is ongoing.
export const MISSION_KINDS = ['real', 'field_exercise', 'tabletop', 'evaluation', 'other'] as const;
export type MissionKind = (typeof MISSION_KINDS)[number];

export const ENDING_KINDS: readonly string[] = ['real', 'field_exercise'];

export const isMissionKind = (value: unknown): value is MissionKind =>
  typeof value === 'string' && (MISSION_KINDS as readonly string[]).includes(value);

/** Whether missions of the kind have an end and record positions. */
export const kindEnds = (kind: unknown): boolean =>
  typeof kind === 'string' && ENDING_KINDS.includes(kind);

export interface KindedMission {
  kind?: unknown;
  end_at?: unknown;
  status?: unknown;
}

const hasEnd = (m: KindedMission) => m.end_at !== undefined && m.end_at !== null && m.end_at !== '';

/** An ending kind with `end_at`. */
export const isEnded = (m: KindedMission): boolean => kindEnds(m.kind) && hasEnd(m);

/** An ending kind without `end_at`, not archived. */
export const isOngoing = (m: KindedMission): boolean =>
  kindEnds(m.kind) && !hasEnd(m) && m.status !== 'archived';
