// Builds the web root for the browser tests: the release build plus the test seams,
// into build-test/ so that the release build in build/ stays as it is.
import { execFileSync } from 'node:child_process';

const env = { ...process.env, QUORBEL_TEST_SEAMS: '1', QUORBEL_WEB_OUT: 'build-test' };
execFileSync('npx', ['vite', 'build', '--logLevel', 'warn'], { stdio: 'inherit', env });
execFileSync(process.execPath, ['tools/postbuild.ts'], { stdio: 'inherit', env });
