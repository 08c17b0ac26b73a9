// The table of scripts/bench: every figure the rounds printed, keyed by its whole name,
// with its goal, the median and spread of the rounds' ratios, how many rounds met the
// goal and the verdict. A figure's line that cannot be read, a goal that changes
// between rounds, a round that misses a figure and a verdict that contradicts its own
// ratio make the row "failed", never "met".
//
//   node bench/table.ts FIGURES ROUNDS
//
// FIGURES holds one line per figure: "ROUND figure: NAME = 1.42x [a-b] (goal <= G x): met".
// Prints the table; the exit status is 1 when a row failed or a line had no round.
import { readFileSync } from 'node:fs';

export interface FigureLine {
  name: string;
  ratio: number;
  goal: number;
  met: boolean;
}

export type ReadLine = { ok: true; figure: FigureLine } | { ok: false; error: string };

const NUMBER = String.raw`-?(?:[0-9]+(?:\.[0-9]*)?|\.[0-9]+)|NaN|-?Infinity`;
// The name is everything before the last " = <ratio>x" that the rest of the line follows.
const LINE = new RegExp(
  String.raw`^figure: (.+) = (${NUMBER})x(?: \[(?:${NUMBER})-(?:${NUMBER})\])? \(goal <= (${NUMBER})x\): (met|not met)$`
);

/** One benchmark's figure line, read whole or refused with the reason. */
export function readFigureLine(line: string): ReadLine {
  const text = line.trim();
  const m = LINE.exec(text);
  if (!m) return { ok: false, error: `unreadable figure line: "${text}"` };
  const [, name, ratioText, goalText, verdict] = m;
  const ratio = Number(ratioText);
  const goal = Number(goalText);
  if (!Number.isFinite(goal)) return { ok: false, error: `no finite goal in: "${text}"` };
  return { ok: true, figure: { name: name!.trim(), ratio, goal, met: verdict === 'met' } };
}

export interface TableRow {
  name: string;
  goal: number;
  /** The rounds' ratios in round order (absent rounds left out). */
  ratios: number[];
  median: number;
  low: number;
  high: number;
  /** Rounds whose printed verdict and ratio both met the goal. */
  roundsMet: number;
  rounds: number;
  verdict: 'met' | 'not met' | 'failed';
  /** Why the row failed. */
  reasons: string[];
}

const medianOf = (sorted: readonly number[]): number => {
  const n = sorted.length;
  if (n === 0) return Number.NaN;
  return n % 2 ? sorted[(n - 1) / 2]! : (sorted[n / 2 - 1]! + sorted[n / 2]!) / 2;
};

/** What the text before " = " names, for a row of a line that cannot be read. */
const nameOfUnreadable = (line: string): string => {
  const text = line.trim().replace(/^figure:\s*/, '');
  const at = text.lastIndexOf(' = ');
  return (at > 0 ? text.slice(0, at) : text).trim() || '(no name)';
};

/**
 * The table of the collected lines ("ROUND figure: ..."), one row per figure name in
 * the order first printed, over `rounds` rounds.
 */
export function figureTable(lines: readonly string[], rounds: number): TableRow[] {
  interface Seen {
    goals: Set<number>;
    byRound: Map<number, FigureLine>;
    reasons: string[];
  }
  const rows = new Map<string, Seen>();
  const seen = (name: string): Seen => {
    let s = rows.get(name);
    if (!s) {
      s = { goals: new Set(), byRound: new Map(), reasons: [] };
      rows.set(name, s);
    }
    return s;
  };
  for (const raw of lines) {
    if (raw.trim() === '') continue;
    const m = /^\s*([0-9]+) (.*)$/.exec(raw);
    if (!m) {
      seen(nameOfUnreadable(raw)).reasons.push(`a line without its round: "${raw.trim()}"`);
      continue;
    }
    const round = Number(m[1]);
    const read = readFigureLine(m[2]!);
    if (!read.ok) {
      seen(nameOfUnreadable(m[2]!)).reasons.push(`round ${round}: ${read.error}`);
      continue;
    }
    const { figure } = read;
    const s = seen(figure.name);
    if (s.byRound.has(round)) s.reasons.push(`round ${round}: printed twice`);
    s.goals.add(figure.goal);
    s.byRound.set(round, figure);
    if (!Number.isFinite(figure.ratio)) s.reasons.push(`round ${round}: ratio ${figure.ratio}`);
    if (figure.met && !(figure.ratio <= figure.goal))
      s.reasons.push(`round ${round}: printed "met" for ${figure.ratio}x against ${figure.goal}x`);
  }
  const out: TableRow[] = [];
  for (const [name, s] of rows) {
    const reasons = [...s.reasons];
    if (s.goals.size > 1) reasons.push(`goals differ between rounds: ${[...s.goals].join(', ')}`);
    const missing: number[] = [];
    for (let r = 1; r <= rounds; r++) if (!s.byRound.has(r)) missing.push(r);
    if (missing.length > 0 && s.byRound.size > 0)
      reasons.push(`missing in round ${missing.join(', ')}`);
    const figures = [...s.byRound.entries()].sort((a, b) => a[0] - b[0]).map(([, f]) => f);
    const ratios = figures.map((f) => f.ratio);
    const sorted = [...ratios].sort((a, b) => a - b);
    const goal = figures.length > 0 ? Math.max(...s.goals) : Number.NaN;
    const median = medianOf(sorted);
    const roundsMet = figures.filter((f) => f.met && f.ratio <= f.goal).length;
    // Met only when the median meets the goal and so did at least half the rounds, by
    // their own verdicts: a row never says more than the rounds did.
    const met =
      figures.length > 0 && median <= Math.min(...s.goals) && roundsMet * 2 >= figures.length;
    out.push({
      name,
      goal,
      ratios,
      median,
      low: sorted[0] ?? Number.NaN,
      high: sorted[sorted.length - 1] ?? Number.NaN,
      roundsMet,
      rounds: figures.length,
      verdict: reasons.length > 0 || figures.length === 0 ? 'failed' : met ? 'met' : 'not met',
      reasons: figures.length === 0 && reasons.length === 0 ? ['no readable line'] : reasons
    });
  }
  return out;
}

const fixed = (v: number) => (Number.isFinite(v) ? v.toFixed(2) : String(v));

/** The table as scripts/bench prints it: the figures' whole names last, any reasons below. */
export function formatTable(rows: readonly TableRow[]): string {
  const lines = [
    `${'goal'.padStart(7)} ${'median'.padStart(8)} ${'spread'.padStart(13)} ${'rounds met'.padStart(10)} ${'verdict'.padEnd(7)}  figure`
  ];
  for (const row of rows) {
    const spread = row.rounds > 1 ? `[${fixed(row.low)}-${fixed(row.high)}]` : '-';
    const x = (v: number) => (row.rounds > 0 ? `${fixed(v)}x` : '-');
    lines.push(
      `${x(row.goal).padStart(7)} ${x(row.median).padStart(8)} ${spread.padStart(13)} ${`${row.roundsMet}/${row.rounds}`.padStart(10)} ${row.verdict.padEnd(7)}  ${row.name}`
    );
    for (const reason of row.reasons) lines.push(`${' '.repeat(51)}failed: ${reason}`);
  }
  return lines.join('\n');
}

if (import.meta.main) {
  const [file, roundsText] = process.argv.slice(2);
  const rounds = Number(roundsText);
  if (!file || !Number.isInteger(rounds) || rounds < 1) {
    console.error('usage: node bench/table.ts FIGURES ROUNDS');
    process.exit(2);
  }
  const rows = figureTable(readFileSync(file, 'utf8').split('\n'), rounds);
  console.log(formatTable(rows));
  if (rows.some((r) => r.verdict === 'failed')) process.exitCode = 1;
}
