// Where the mission pages lead: the page targets, the timeline suffix and the address
// query, whose values equal to their defaults are left out.

export const PRIMARY_PAGES = ['outline', 'satellite', 'floor'] as const;
export type PrimaryPage = (typeof PRIMARY_PAGES)[number];
export const SECONDARY_PAGES = ['information', 'els', 'plan', 'scba', 'share-qr'] as const;
export type SecondaryPage = (typeof SECONDARY_PAGES)[number];

export const isPrimaryPage = (v: unknown): v is PrimaryPage =>
  (PRIMARY_PAGES as readonly unknown[]).includes(v);
export const isSecondaryPage = (v: unknown): v is SecondaryPage =>
  (SECONDARY_PAGES as readonly unknown[]).includes(v);

/** The secondary pages offered in the page lists; SCBA not while the timeline is open. */
export const listedSecondaryPages = (timeline: boolean): SecondaryPage[] =>
  (['information', 'els', 'plan', 'scba'] as SecondaryPage[]).filter(
    (p) => !(timeline && p === 'scba')
  );

export const WIDE_ABOVE_PX = 768;

export interface TimelineQuery {
  open: boolean;
  forced: boolean;
  t?: string;
}

/** While the timeline is open and not forced, targets keep `timeline=1` and `t`. */
export function withTimeline(target: string, timeline: TimelineQuery): string {
  if (!timeline.open || timeline.forced) return target;
  const sep = target.includes('?') ? '&' : '?';
  const t = timeline.t !== undefined ? `&t=${encodeURIComponent(timeline.t)}` : '';
  return `${target}${sep}timeline=1${t}`;
}

export interface PageState {
  id: string;
  primary: PrimaryPage;
  secondary?: SecondaryPage;
  selected?: string;
  windowWidth: number;
}

/**
 * Where the primary page `next` leads: a wide screen keeps the open secondary page beside
 * another primary page; the primary page it already lies over closes it.
 */
export function primaryTarget(state: PageState, next: PrimaryPage): string {
  // The page already under the pane: its button brings the map back whole.
  const keepSecondary =
    state.secondary && state.windowWidth > WIDE_ABOVE_PX && next !== state.primary;
  let target = `/missions/${state.id}/${next}${keepSecondary ? `/${state.secondary}` : ''}`;
  if (state.selected && (next === 'outline' || next === 'satellite'))
    target += `?o=${encodeURIComponent(state.selected)}`;
  return target;
}

/** Opens `next`, or closes the secondary page when `next` is absent or already open. */
export function secondaryTarget(state: PageState, next: SecondaryPage | undefined): string {
  const open = next !== undefined && next !== state.secondary;
  return `/missions/${state.id}/${state.primary}${open ? `/${next}` : ''}`;
}

export const QUERY_DEFAULTS: Readonly<Record<string, string>> = {
  mode: 'view',
  brush: 'green',
  stiffness: 'auto'
};

/** The query with the given values set; absent values and defaults are removed. */
export function withQuery(
  search: string,
  values: Readonly<Record<string, string | undefined>>
): string {
  const params = new URLSearchParams(search);
  for (const [name, value] of Object.entries(values)) {
    if (value === undefined || QUERY_DEFAULTS[name] === value) params.delete(name);
    else params.set(name, value);
  }
  const text = params.toString();
  return text ? `?${text}` : '';
}

/** A query value read from the address; unknown values fall back to the default. */
export function queryChoice<T extends string>(
  value: string | null,
  allowed: readonly T[],
  fallback: T
): T {
  return value !== null && (allowed as readonly string[]).includes(value) ? (value as T) : fallback;
}
