// Runs the browser tests (every tests/browser/*.test.ts, or the files given), one file
// more at once than this process has cores, at most four (QUORBEL_BROWSER_JOBS overrides
// it): each file drives its own Chromium, whose waits on the page (timers, the backend
// double's delays, a page that must stay still) leave a core idle that the extra file
// takes; beyond four the Chromiums' memory and shared display grow for little gain. The
// larger files start first, so that the longest ones do not start last and run alone
// (the runner's own file list is sorted by name, so the files are handed to it here).
import { readdirSync, statSync } from 'node:fs';
import { availableParallelism } from 'node:os';
import { join } from 'node:path';
import { run } from 'node:test';
import { spec } from 'node:test/reporters';

const given = process.env.QUORBEL_BROWSER_JOBS;
const jobs =
  given === undefined || given === '' ? Math.min(availableParallelism() + 1, 4) : Number(given);
if (!Number.isInteger(jobs) || jobs < 1) {
  console.error(
    `browser-tests: QUORBEL_BROWSER_JOBS must be a whole number of 1 or more, not "${given}"`
  );
  process.exit(2);
}
const named = process.argv.slice(2);
const files = (
  named.length > 0
    ? named
    : readdirSync('tests/browser')
        .filter((name) => name.endsWith('.test.ts'))
        .map((name) => join('tests/browser', name))
)
  .map((file) => ({ file, size: statSync(file).size }))
  .sort((a, b) => b.size - a.size || a.file.localeCompare(b.file))
  .map(({ file }) => file);
const stream = run({
  files,
  concurrency: jobs,
  execArgv: ['--test-timeout=120000']
});
stream.on('test:fail', () => {
  process.exitCode = 1;
});
stream.compose(spec).pipe(process.stdout);
