// Builds the web roots of the browser tests, leaving the release build in build/ as it
// is: the test build (the release build plus the test seams) into build-test/, and a
// release build into build-release/ for the tests of what a release build serves.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';

// Every web build writes web/.svelte-kit: one at a time, under the lock that the
// native build trees' web builds take too (config/cmake/web_build.cmake).
const FLOCK = '/usr/bin/flock';
const LOCK = join(import.meta.dirname, '..', '..', 'build', 'web-build.lock');

function build(out: string, testSeams: boolean): void {
  // The bot-check script comes from a host name the browser tests map to the double.
  const env: NodeJS.ProcessEnv = {
    ...process.env,
    QUORBEL_WEB_OUT: out,
    QUORBEL_WEB_SETTINGS: process.env.QUORBEL_WEB_SETTINGS ?? 'tools/test-settings.json'
  };
  if (testSeams) env.QUORBEL_TEST_SEAMS = '1';
  else delete env.QUORBEL_TEST_SEAMS;
  const vite = ['vite', 'build', '--logLevel', 'warn'];
  if (existsSync(FLOCK)) {
    mkdirSync(join(LOCK, '..'), { recursive: true });
    execFileSync(FLOCK, [LOCK, 'npx', ...vite], { stdio: 'inherit', env });
  } else execFileSync('npx', vite, { stdio: 'inherit', env });
  execFileSync(process.execPath, ['tools/postbuild.ts'], { stdio: 'inherit', env });
}

build('build-test', true);
build('build-release', false);
