// One figure of a ratio benchmark as `scripts/bench` collects it: the median of the
// same-run ratios, their spread, the goal and whether the median meets it.

const sorted = (values: readonly number[]): number[] => [...values].sort((a, b) => a - b);

export function medianOf(values: readonly number[]): number {
  const s = sorted(values);
  const mid = s.length >> 1;
  return s.length % 2 ? s[mid]! : (s[mid - 1]! + s[mid]!) / 2;
}

/** `figure: <name> = <median>x [<low>-<high>] (goal <= <goal>x): met` (or `not met`). */
export function ratioFigure(name: string, ratios: readonly number[], goal: number): string {
  const s = sorted(ratios);
  const median = medianOf(s);
  const verdict = median <= goal ? 'met' : 'not met';
  return `figure: ${name} = ${median.toFixed(2)}x [${s[0]!.toFixed(2)}-${s[s.length - 1]!.toFixed(2)}] (goal <= ${goal.toFixed(2)}x): ${verdict}`;
}
