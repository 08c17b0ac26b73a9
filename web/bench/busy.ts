// The main thread's busy time over one stretch of a benchmark, from a Chromium trace: the
// union of the page's renderer main thread's events, so nested events count once.
// Alternating rounds and their medians, so that a noisy machine moves a figure and its
// baseline alike.
import { figureLine } from './figure.ts';
import type { BrowserContext, Page } from 'playwright-core';

import type { Json } from '../tests/browser/double.ts';

export async function busyDuring<T>(
  context: BrowserContext,
  page: Page,
  run: () => Promise<T>
): Promise<{ result: T; busyMs: number }> {
  const cdp = await context.newCDPSession(page);
  const events: Json[] = [];
  cdp.on('Tracing.dataCollected', (e: Json) => events.push(...e.value));
  const complete = new Promise<void>((resolve) =>
    cdp.once('Tracing.tracingComplete', () => resolve())
  );
  await cdp.send('Tracing.start', {
    categories: process.env.BENCH_THREADS
      ? 'toplevel,devtools.timeline,cc,viz,gpu'
      : 'toplevel,devtools.timeline',
    transferMode: 'ReportEvents'
  });
  const result = await run();
  await cdp.send('Tracing.end');
  await complete;
  await cdp.detach();
  if (process.env.BENCH_THREADS) printThreads(events);
  // The renderer main thread busiest over the stretch: the page in front doing the gesture
  // (another open page idles in the background, and the trace's list of frames does not
  // always name the page's process).
  const mains = new Set(
    events
      .filter((e) => e.ph === 'M' && e.name === 'thread_name' && e.args?.name === 'CrRendererMain')
      .map((e) => `${e.pid}:${e.tid}`)
  );
  const byThread = new Map<string, (readonly [number, number])[]>();
  for (const e of events) {
    const k = `${e.pid}:${e.tid}`;
    if (e.ph !== 'X' || !(e.dur > 0) || !mains.has(k)) continue;
    let l = byThread.get(k);
    if (!l) byThread.set(k, (l = []));
    l.push([e.ts as number, (e.ts as number) + (e.dur as number)] as const);
  }
  const busyMs = Math.max(0, ...[...byThread.values()].map(unionMs));
  return { result, busyMs };
}

/** The time covered by a list of [start, end] spans in µs, in ms; nested spans count once. */
function unionMs(spans: (readonly [number, number])[]): number {
  spans.sort((a, b) => a[0] - b[0]);
  let busy = 0;
  let end = -Infinity;
  for (const [a, b] of spans) {
    if (b <= end) continue;
    busy += b - Math.max(a, end);
    end = b;
  }
  return busy / 1000;
}

/** BENCH_THREADS=1: every thread's busy time in the stretch, busiest first. */
function printThreads(events: Json[]): void {
  const names = new Map<string, string>();
  for (const e of events)
    if (e.ph === 'M' && e.name === 'thread_name') names.set(`${e.pid}:${e.tid}`, e.args?.name);
  const byThread = new Map<string, (readonly [number, number])[]>();
  for (const e of events)
    if (e.ph === 'X' && e.dur > 0) {
      const k = `${e.pid}:${e.tid}`;
      let l = byThread.get(k);
      if (!l) byThread.set(k, (l = []));
      l.push([e.ts, e.ts + e.dur] as const);
    }
  const rows = [...byThread].map(
    ([k, l]) => [`${names.get(k) ?? '?'} (${k})`, unionMs(l)] as const
  );
  for (const [k, ms] of rows.sort((a, b) => b[1] - a[1]).slice(0, 10))
    console.log(`    ${ms.toFixed(0).padStart(7)} ms  ${k}`);
}

export const ROUNDS = Math.max(1, Number(process.env.BENCH_ROUNDS ?? 5));

export const median = (xs: number[]) => {
  const s = [...xs].sort((a, b) => a - b);
  if (!s.length) return NaN;
  const m = Math.floor(s.length / 2);
  return s.length % 2 ? s[m]! : (s[m - 1]! + s[m]!) / 2;
};

/** The order of the variants in round r: rotated each round, so none always runs first. */
export const rotated = <T>(items: readonly T[], r: number): T[] =>
  items.map((_, i) => items[(i + r) % items.length]!);

/**
 * "what: 12.3 ms against 10.1 ms baseline: 1.22x", then the figure's line with its goal
 * ("figure: name = 1.22x (goal <= 1.25x): met").
 */
export const ratioLine = (
  what: string,
  figure: number,
  baseline: number,
  baselineName: string,
  name: string,
  goal: number,
  unit = 'ms'
) =>
  `${what}: ${figure.toFixed(1)} ${unit} against ${baseline.toFixed(1)} ${unit} ${baselineName}: ` +
  `${(figure / baseline).toFixed(2)}x\n${figureLine(name, figure / baseline, goal)}`;
