// The reader of scripts/bench's table, over the lines every benchmark printed in a run
// (tests/unit/fixtures/bench-figures.txt) and over rounds that disagree.
import { readFileSync } from 'node:fs';
import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { figureTable, formatTable, readFigureLine } from '../../bench/table';
import { figureLine } from '../../bench/figure';
import { ratioFigure } from '../../bench/ratioFigure';

const SAMPLE = readFileSync(new URL('./fixtures/bench-figures.txt', import.meta.url), 'utf8')
  .split('\n')
  .filter((l) => l.trim() !== '');

describe('a figure line', () => {
  it('reads every line the benchmarks print, whole names with spaces, commas and brackets', () => {
    const read = SAMPLE.map(readFigureLine);
    expect(read.filter((r) => !r.ok)).toEqual([]);
    const names = read.map((r) => (r.ok ? r.figure.name : ''));
    expect(new Set(names).size).toBe(SAMPLE.length);
    expect(names).toContain(
      'drawing node move end to end (patches applied, drawing read, analysis), 6000 against 600 nodes'
    );
    expect(names).toContain(
      'stroke recognition per point, 10000 against 100 points, dense, 1 px/ms sampled every 3 ms'
    );
    expect(names).toContain('replica replay 50k patches');
    expect(names).toContain('signer-8-threads');
    expect(names).toContain('updater-download-64MB');
  });

  it.each([
    ['figure: signing = 1.31x (goal <= 1.1x): not met', 'signing', 1.31, 1.1, false],
    ['figure: a, b (c) = 0.93x [0.51-12.64] (goal <= 2.00x): met', 'a, b (c)', 0.93, 2, true],
    ['figure: x = y = 1.5x (goal <= 2x): met', 'x = y', 1.5, 2, true],
    ['figure: broken = NaNx (goal <= 2x): not met', 'broken', Number.NaN, 2, false]
  ])('%s', (line, name, ratio, goal, met) => {
    expect(readFigureLine(line)).toEqual({ ok: true, figure: { name, ratio, goal, met } });
  });

  it.each([
    'figure: replica replay 50k patches = 1.48 (goal <= 1.50x): met',
    'figure: drawing = 2.00x (goal <= ?x): met',
    'figure: drawing node move = 5.94x … (goal <= 2.00x): not met',
    'figure: stroke = 1.2x (goal <= 1.25x): done'
  ])('refuses "%s"', (line) => {
    expect(readFigureLine(line)).toEqual({
      ok: false,
      error: `unreadable figure line: "${line}"`
    });
  });

  it('reads back what the benchmarks write', () => {
    fc.assert(
      fc.property(
        fc.string({ minLength: 1 }).filter((s) => s.trim() === s && !/[\n\r]/.test(s)),
        fc.array(fc.double({ min: 0.01, max: 99, noNaN: true }), { minLength: 1, maxLength: 9 }),
        fc.constantFrom(1.1, 1.25, 1.5, 2, 10),
        (name, ratios, goal) => {
          for (const line of [
            ratioFigure(name, ratios, goal),
            figureLine(name, ratios[0]!, goal)
          ]) {
            const read = readFigureLine(line);
            expect(read.ok && read.figure.name).toBe(name);
            expect(read.ok && read.figure.goal).toBe(goal);
          }
        }
      )
    );
  });
});

describe('the table', () => {
  const rounds = (...perRound: string[][]) =>
    perRound.flatMap((lines, i) => lines.map((l) => `${i + 1} ${l}`));

  it('keeps one row per whole name, in the order printed, each with its own rounds', () => {
    const lines = rounds(SAMPLE, SAMPLE, SAMPLE);
    const rows = figureTable(lines, 3);
    expect(rows).toHaveLength(SAMPLE.length);
    rows.forEach((row, i) => {
      const read = readFigureLine(SAMPLE[i]!);
      if (!read.ok) throw new Error(read.error);
      expect(row.name).toBe(read.figure.name);
      expect(row.ratios).toEqual([read.figure.ratio, read.figure.ratio, read.figure.ratio]);
      expect(row.median).toBe(read.figure.ratio);
      expect(row.goal).toBe(read.figure.goal);
      expect(row.verdict).toBe(read.figure.met ? 'met' : 'not met');
    });
  });

  it('shows the rounds of the figures the issue saw misread', () => {
    const move =
      'drawing node move end to end (patches applied, drawing read, analysis), 6000 against 600 nodes';
    const replay = 'replica replay 50k patches';
    const rows = figureTable(
      rounds(
        [ratioFigure(move, [5.94], 2), ratioFigure(replay, [1.39], 1.5)],
        [ratioFigure(move, [6.5], 2), ratioFigure(replay, [1.67], 1.5)],
        [ratioFigure(move, [7.0], 2), ratioFigure(replay, [1.69], 1.5)]
      ),
      3
    );
    expect(rows.map((r) => [r.name, r.median, r.low, r.high, r.roundsMet, r.verdict])).toEqual([
      [move, 6.5, 5.94, 7, 0, 'not met'],
      [replay, 1.67, 1.39, 1.69, 1, 'not met']
    ]);
    const text = formatTable(rows);
    expect(text).toContain(`  2.00x    6.50x   [5.94-7.00]        0/3 not met  ${move}`);
    expect(text).toContain(`  1.50x    1.67x   [1.39-1.69]        1/3 not met  ${replay}`);
  });

  it.each([
    {
      what: 'a line that cannot be read',
      lines: ['1 figure: a = 1.00x (goal <= 2x): met', '2 figure: a = 1.00 (goal <= 2x): met'],
      reasons: [
        'round 2: unreadable figure line: "figure: a = 1.00 (goal <= 2x): met"',
        'missing in round 2'
      ]
    },
    {
      what: 'a round that misses the figure',
      lines: ['1 figure: a = 1.00x (goal <= 2x): met'],
      reasons: ['missing in round 2']
    },
    {
      what: 'goals that differ',
      lines: ['1 figure: a = 1.00x (goal <= 2x): met', '2 figure: a = 1.00x (goal <= 3x): met'],
      reasons: ['goals differ between rounds: 2, 3']
    },
    {
      what: 'a verdict its ratio contradicts',
      lines: ['1 figure: a = 2.50x (goal <= 2x): met', '2 figure: a = 1.00x (goal <= 2x): met'],
      reasons: ['round 1: printed "met" for 2.5x against 2x']
    },
    {
      what: 'a ratio that is not a number',
      lines: ['1 figure: a = NaNx (goal <= 2x): not met', '2 figure: a = 1.00x (goal <= 2x): met'],
      reasons: ['round 1: ratio NaN']
    }
  ])('marks the row failed for $what', ({ lines, reasons }) => {
    const [row] = figureTable(lines, 2);
    expect(row!.name).toBe('a');
    expect(row!.verdict).toBe('failed');
    expect(row!.reasons).toEqual(reasons);
    for (const reason of reasons) expect(formatTable([row!])).toContain(`failed: ${reason}`);
  });

  it('never shows a goal met that most rounds did not meet', () => {
    fc.assert(
      fc.property(
        fc.array(fc.double({ min: 0.1, max: 5, noNaN: true }), { minLength: 1, maxLength: 7 }),
        fc.constantFrom(1.1, 1.5, 2),
        (ratios, goal) => {
          const lines = ratios.map((r, i) => `${i + 1} ${figureLine('f', r, goal)}`);
          const [row] = figureTable(lines, ratios.length);
          const printedMet = lines.filter((l) => l.endsWith(': met')).length;
          if (row!.verdict === 'met') {
            expect(row!.median).toBeLessThanOrEqual(goal);
            expect(printedMet * 2).toBeGreaterThanOrEqual(ratios.length);
          }
          expect(row!.roundsMet).toBe(printedMet);
          if (printedMet === 0) expect(row!.verdict).toBe('not met');
        }
      )
    );
  });
});
