// The mission tools' benchmark in Debian's Chromium, on the test build's tools page:
// one 300 ms tick of 30 timers with 400 events each, the plan page's history counts
// after a remote change over 5,000 committed rows, and the organisation chart rebuilt
// with 200 sectors over 2,000 symbols. Prints the figures against their goals
// (4, 100 and 16 ms of main thread). Expects the test build in build-test/.

import { openSession } from '../tests/browser/harness.ts';

type Bench = typeof import('../src/lib/testing/toolsBench.ts');
declare const window: { __toolsBench(): Promise<Bench> };

const s = await openSession();
try {
  const page = await s.context.newPage();
  await page.goto(`${s.server.url}/tools-test?bench=1`);
  await page.waitForFunction(() => '__toolsBench' in window);
  const tick = await page.evaluate(async () => (await window.__toolsBench()).tick());
  const history = await page.evaluate(async () =>
    (await window.__toolsBench()).historyAfterRemoteChange()
  );
  const chart = await page.evaluate(async () => (await window.__toolsBench()).chart());
  const line = (what: string, ms: number, goal: number) =>
    console.log(
      `[bench] ${what}: ${ms.toFixed(2)} ms (goal ${goal} ms, ${(ms / goal).toFixed(2)}×)`
    );
  line(`tick of ${tick.timers} timers × ${tick.events} events`, tick.ms, 4);
  line(`history counts over ${history.rows} committed rows`, history.ms, 100);
  console.log(`[bench] the page's first history count: ${history.firstMs.toFixed(2)} ms`);
  line(`chart of ${chart.sectors} sectors over ${chart.symbols} symbols`, chart.ms, 16);
} finally {
  await s.close();
}
