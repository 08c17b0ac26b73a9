// The − and + steps of the hazard editor's distance inputs.

export const DISTANCE_LADDER = [
  10, 25, 50, 100, 150, 200, 250, 300, 400, 500, 600, 700, 800, 900, 1000, 1500, 2000, 2500, 3000,
  4000, 5000, 6000, 7000, 8000, 9000, 10000, 20000
] as const;

const TOP = DISTANCE_LADDER[DISTANCE_LADDER.length - 1]!;
const BOTTOM = DISTANCE_LADDER[0]!;

/** The next ladder value above; a value on the ladder moves one rung; 20000 at most. */
export function stepUp(value: number): number {
  if (value >= TOP) return TOP;
  return DISTANCE_LADDER.find((rung) => rung > value) ?? TOP;
}

/** The next ladder value below; a value on the ladder moves one rung; 10 at least. */
export function stepDown(value: number): number {
  if (value <= BOTTOM) return BOTTOM;
  for (let i = DISTANCE_LADDER.length - 1; i >= 0; i--)
    if (DISTANCE_LADDER[i]! < value) return DISTANCE_LADDER[i]!;
  return BOTTOM;
}

/** A typed distance: decimal text, a comma counting as the decimal point. */
export function parseDistance(text: string): number | undefined {
  const t = text.trim().replace(',', '.');
  if (t === '' || !/^[-+]?(\d+\.?\d*|\.\d+)$/.test(t)) return undefined;
  const n = Number(t);
  return Number.isFinite(n) ? n : undefined;
}
