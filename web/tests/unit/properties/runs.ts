// How many cases a property tries: its own number, or PROPERTY_RUNS when larger.
export const runs = (n: number): number => Math.max(n, Number(process.env.PROPERTY_RUNS ?? 0));
