// Builds the web roots of the browser tests, leaving the release build in build/ as it
// is: the test build (the release build plus the test seams) into build-test/, and a
// release build into build-release/ for the tests of what a release build serves.
import { execFileSync } from 'node:child_process';

function build(out: string, testSeams: boolean): void {
  // The bot-check script comes from a host name the browser tests map to the double.
  const env: NodeJS.ProcessEnv = {
    ...process.env,
    QUORBEL_WEB_OUT: out,
    QUORBEL_WEB_SETTINGS: process.env.QUORBEL_WEB_SETTINGS ?? 'tools/test-settings.json'
  };
  if (testSeams) env.QUORBEL_TEST_SEAMS = '1';
  else delete env.QUORBEL_TEST_SEAMS;
  execFileSync('npx', ['vite', 'build', '--logLevel', 'warn'], { stdio: 'inherit', env });
  execFileSync(process.execPath, ['tools/postbuild.ts'], { stdio: 'inherit', env });
}

build('build-test', true);
build('build-release', false);
