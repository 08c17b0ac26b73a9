// A Chromium trace and CPU profile of one stretch of a benchmark, summed into the main
// thread's costliest event kinds and functions (self time), with its longest tasks in the
// order they ran. PROFILE_CATS names other trace categories ("cc" holds the raster threads'
// tasks), PROFILE_DUMP a file for the whole trace's events, and PROFILE_NOCPU=1 samples so
// rarely that the trace shows the page's own pace.
import { writeFileSync } from 'node:fs';
import type { BrowserContext, Page } from 'playwright-core';

import type { Json } from '../tests/browser/double.ts';

export async function profiled<T>(
  context: BrowserContext,
  page: Page,
  run: () => Promise<T>,
  top = 20
): Promise<T> {
  const cdp = await context.newCDPSession(page);
  const events: Json[] = [];
  cdp.on('Tracing.dataCollected', (e: Json) => events.push(...e.value));
  const complete = new Promise<void>((resolve) =>
    cdp.once('Tracing.tracingComplete', () => resolve())
  );
  await cdp.send('Tracing.start', {
    categories:
      process.env.PROFILE_CATS ?? 'devtools.timeline,disabled-by-default-devtools.timeline',
    transferMode: 'ReportEvents'
  });
  await cdp.send('Profiler.enable');
  await cdp.send('Profiler.setSamplingInterval', {
    interval: process.env.PROFILE_NOCPU ? 100000 : 200
  });
  await cdp.send('Profiler.start');
  const result = await run();
  const { profile } = (await cdp.send('Profiler.stop')) as Json;
  await cdp.send('Tracing.end');
  await complete;
  if (process.env.PROFILE_DUMP) writeFileSync(process.env.PROFILE_DUMP, JSON.stringify(events));
  // Main-thread event kinds by total duration (nested kinds overlap their parents).
  const main = events.find((e) => e.name === 'TracingStartedInBrowser')?.args?.data?.frames?.[0]
    ?.processId;
  const thread = events.find(
    (e) =>
      e.ph === 'M' &&
      e.name === 'thread_name' &&
      e.args?.name === 'CrRendererMain' &&
      (main === undefined || e.pid === main)
  )?.tid;
  const byName = new Map<string, number>();
  const counts = new Map<string, number>();
  for (const e of events)
    if (
      e.ph === 'X' &&
      e.dur &&
      (main === undefined || e.pid === main) &&
      (thread === undefined || e.tid === thread)
    ) {
      byName.set(e.name, (byName.get(e.name) ?? 0) + e.dur / 1000);
      counts.set(e.name, (counts.get(e.name) ?? 0) + 1);
    }
  console.log('trace, main thread, ms by event kind:');
  for (const [name, ms] of [...byName].sort((a, b) => b[1] - a[1]).slice(0, 14))
    console.log(`  ${ms.toFixed(0).padStart(7)}  ${name} (${counts.get(name)}×)`);
  longestTasks(events, main, thread);
  // Self and total time per function from the CPU profile's samples.
  const nodes = new Map<number, Json>(profile.nodes.map((n: Json) => [n.id, n]));
  const parent = new Map<number, number>();
  for (const n of profile.nodes) for (const c of n.children ?? []) parent.set(c, n.id);
  const keyOf = (id: number) => {
    const f = nodes.get(id)!.callFrame;
    return `${f.functionName || '(anonymous)'} ${f.url.split('/').pop()}:${f.lineNumber + 1}`;
  };
  const self = new Map<string, number>();
  const total = new Map<string, number>();
  const deltas: number[] = profile.timeDeltas;
  profile.samples.forEach((id: number, i: number) => {
    const ms = (deltas[i + 1] ?? 0) / 1000;
    self.set(keyOf(id), (self.get(keyOf(id)) ?? 0) + ms);
    const seen = new Set<string>();
    for (let n: number | undefined = id; n !== undefined; n = parent.get(n)) seen.add(keyOf(n));
    for (const k of seen) total.set(k, (total.get(k) ?? 0) + ms);
  });
  for (const [title, table] of [
    ['cpu profile, ms self time:', self],
    ['cpu profile, ms total time:', total]
  ] as const) {
    console.log(title);
    const rows = [...table].filter(
      ([k]) => table === self || !/^\((root|program|idle|garbage collector)\)/.test(k)
    );
    for (const [key, ms] of rows.sort((a, b) => b[1] - a[1]).slice(0, top))
      console.log(`  ${ms.toFixed(0).padStart(7)}  ${key}`);
  }
  await cdp.detach();
  return result;
}

/**
 * The main thread's longest tasks in the order they ran, from the trace's start, each with
 * the event kinds inside it: whether a figure's time went into one frame or several, and
 * into script or the page's drawing.
 */
function longestTasks(events: Json[], main: unknown, thread: unknown, count = 8): void {
  const mine = events
    .filter(
      (e) =>
        e.ph === 'X' &&
        e.dur &&
        (main === undefined || e.pid === main) &&
        (thread === undefined || e.tid === thread)
    )
    .sort((a, b) => a.ts - b.ts);
  const start = events.find((e) => e.name === 'TracingStartedInBrowser')?.ts ?? mine[0]?.ts;
  const tasks: Json[] = [];
  let end = -Infinity;
  for (const e of mine)
    if (e.name === 'RunTask' && e.ts >= end) {
      tasks.push(e);
      end = e.ts + e.dur;
    }
  const longest = new Set([...tasks].sort((a, b) => b.dur - a.dur).slice(0, count));
  console.log(`longest main-thread tasks, ms from the trace's start:`);
  let i = 0;
  for (const task of tasks) {
    if (!longest.has(task)) continue;
    const inside = new Map<string, number>();
    const to = task.ts + task.dur;
    while (i < mine.length && mine[i].ts < task.ts) i++;
    for (let j = i; j < mine.length && mine[j].ts < to; j++) {
      const e = mine[j];
      if (e === task || e.name === 'RunTask' || /^(V8\.|v8\.)/.test(e.name)) continue;
      inside.set(e.name, (inside.get(e.name) ?? 0) + e.dur / 1000);
    }
    const kinds =
      [...inside]
        .sort((a, b) => b[1] - a[1])
        .slice(0, 6)
        .map(([name, ms]) => `${name} ${ms.toFixed(0)}`)
        .join(', ') || 'nothing traced inside';
    console.log(
      `  at ${((task.ts - start) / 1000).toFixed(0).padStart(6)}: ${(task.dur / 1000).toFixed(0).padStart(5)} ms  ${kinds}`
    );
  }
}
