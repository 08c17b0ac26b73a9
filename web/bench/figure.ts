// The line a benchmark prints for each of its figures, which scripts/bench collects:
// the measured ratio against a baseline of the same run, beside its goal, and whether
// the goal is met. A spread (the lowest and highest ratio of the rounds) is optional.
export function figureLine(
  name: string,
  ratio: number,
  goal: number,
  spread?: readonly [number, number]
): string {
  const range = spread ? ` [${spread[0].toFixed(2)}-${spread[1].toFixed(2)}]` : '';
  const met = Number.isFinite(ratio) && ratio <= goal;
  return `figure: ${name} = ${ratio.toFixed(2)}x${range} (goal <= ${goal}x): ${met ? 'met' : 'not met'}`;
}
