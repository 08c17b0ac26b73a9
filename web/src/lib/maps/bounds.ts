// A map area: a rectangle in WGS 84 degrees.
export interface MapBounds {
  west: number;
  south: number;
  east: number;
  north: number;
}

/** The record in the order the editor hands it out: west, south, east, north. */
export const mapBounds = (west: number, south: number, east: number, north: number): MapBounds => ({
  west,
  south,
  east,
  north
});

/** A stored area as bounds, or nothing when any of its four numbers is missing. */
export function readBounds(value: unknown): MapBounds | undefined {
  if (!value || typeof value !== 'object') return undefined;
  const v = value as Record<string, unknown>;
  const n = (k: string) =>
    typeof v[k] === 'number' && Number.isFinite(v[k]) ? (v[k] as number) : NaN;
  const b = mapBounds(n('west'), n('south'), n('east'), n('north'));
  return Object.values(b).some(Number.isNaN) ? undefined : b;
}
