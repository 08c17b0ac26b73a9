// Runs the browser tests (every tests/browser/*.test.ts, or the files given), as many
// files at once as this process has cores, at most four (QUORBEL_BROWSER_JOBS overrides
// it): each file drives its own Chromium, whose waits on the page leave a core room for
// another; beyond four the Chromiums' memory and shared display grow for little gain.
import { spawnSync } from 'node:child_process';
import { availableParallelism } from 'node:os';

const given = process.env.QUORBEL_BROWSER_JOBS;
const jobs =
  given === undefined || given === '' ? Math.min(availableParallelism(), 4) : Number(given);
if (!Number.isInteger(jobs) || jobs < 1) {
  console.error(
    `browser-tests: QUORBEL_BROWSER_JOBS must be a whole number of 1 or more, not "${given}"`
  );
  process.exit(2);
}
const files = process.argv.slice(2);
const result = spawnSync(
  process.execPath,
  [
    '--test',
    `--test-concurrency=${jobs}`,
    '--test-timeout=120000',
    ...(files.length > 0 ? files : ['tests/browser/*.test.ts'])
  ],
  { stdio: 'inherit' }
);
if (result.error) throw result.error;
process.exit(result.status ?? 1);
