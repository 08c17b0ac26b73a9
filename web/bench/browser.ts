// The mission store's benchmarks in Debian's Chromium with its real IndexedDB: the
// download of 10,000 changes from the backend double and the replica rebuild (10,000
// objects from 50,000 committed patches), on the test build's mission-sync page. The
// Node runs of the same workloads (bench/mission.bench.ts) run first, so that one run
// prints both. Expects the test build in build-test/ (tools/build-test.ts).
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { openSession } from '../tests/browser/harness.ts';

const web = join(import.meta.dirname, '..');
const REBUILD_RUNS = 5;

type Workloads = typeof import('../src/lib/testing/missionWorkloads.ts');
type Runs = (typeof import('../src/lib/testing/missionBench.ts'))['browserBench'];
type Backend = { origin: string; close(): Promise<void> };
declare const window: { __missionBench(): Promise<Runs> };

// Loaded at run time: the workloads are the page's own module (type imports only), the
// double is a rig of its own.
const bench = (await import(
  pathToFileURL(join(web, 'src/lib/testing/missionWorkloads.ts')).href
)) as Workloads;
const rig = (await import(
  pathToFileURL(join(web, '..', 'testing', 'backend', 'server.ts')).href
)) as {
  startBackend(): Promise<Backend>;
};

console.log('== Node (fake-indexeddb)');
const nodeRun = execFileSync(
  process.execPath,
  [join(web, 'node_modules/vitest/vitest.mjs'), 'run', '--config', 'bench/vitest.config.ts'],
  { cwd: web, encoding: 'utf8' }
);
const nodeLines = nodeRun
  .replace(/\x1b\[[0-9;]*m/g, '')
  .split('\n')
  .filter((l) => l.startsWith('[bench]'));
for (const line of nodeLines) console.log(line);

console.log('== Chromium (IndexedDB)');
const backend = await rig.startBackend();
const s = await openSession();
try {
  await bench.seedDownloadFeed(backend.origin);
  const page = await s.context.newPage();
  await page.goto(`${s.server.url}/mission-sync-test`);
  await page.waitForFunction(() => document.getElementById('status')?.textContent === 'bench');
  const download = await page.evaluate(
    async (origin) => (await window.__missionBench()).download(origin),
    backend.origin
  );
  const rebuild = await page.evaluate(
    async (runs) => (await window.__missionBench()).rebuild(runs),
    REBUILD_RUNS
  );
  const ratio = (ms: number, goal: number) => (ms / goal).toFixed(3);
  console.log(
    `[bench] download: ${download.changes} changes stored in ${download.storedMs.toFixed(0)} ms; ` +
      `current view of ${download.objects} objects after ${download.totalMs.toFixed(0)} ms; ` +
      `goal under ${bench.DOWNLOAD_GOAL_MS} ms; ratio to goal ${ratio(download.totalMs, bench.DOWNLOAD_GOAL_MS)}`
  );
  console.log(
    `[bench] replica rebuild: ${rebuild.patches} patches, ${rebuild.objects} objects: ` +
      `${rebuild.ms.toFixed(1)} ms (median of ${rebuild.runs}); goal under ${bench.REBUILD_GOAL_MS} ms; ` +
      `ratio to goal ${ratio(rebuild.ms, bench.REBUILD_GOAL_MS)}`
  );
  if (download.changes !== bench.DOWNLOAD_CHANGES)
    throw new Error(`the download stored ${download.changes} changes`);
  await page.close();
} finally {
  await s.close();
  await backend.close();
}
