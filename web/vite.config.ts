import { execFileSync } from 'node:child_process';
import { availableParallelism } from 'node:os';
import { paraglideVitePlugin } from '@inlang/paraglide-js';
import adapter from '@sveltejs/adapter-static';
import { sveltekit } from '@sveltejs/kit/vite';
import { defineConfig } from 'vitest/config';
import { fixedPathFonts } from './tools/fonts.ts';
import { loadSettings } from './tools/settings.ts';

const settings = loadSettings();
const webRoot = process.env.QUORBEL_WEB_OUT ?? 'build';

function buildCommit(): string {
  const given = process.env.QUORBEL_BUILD_COMMIT;
  if (given && /^[0-9a-f]{7}$/.test(given)) return given;
  try {
    return execFileSync('git', ['rev-parse', '--short=7', 'HEAD'], { encoding: 'utf8' }).trim();
  } catch {
    return '0000000';
  }
}

export default defineConfig({
  plugins: [
    // Compiles the message catalogues before anything imports them (options in project.inlang).
    paraglideVitePlugin({ project: './project.inlang' }),
    sveltekit({
      adapter: adapter({ pages: webRoot, assets: webRoot, fallback: '404.html', strict: true }),
      router: { type: 'pathname' },
      // Every route is answered with the same shell page, so its asset paths must not
      // depend on the route it was loaded for.
      paths: { relative: false }
    }),
    fixedPathFonts()
  ],
  define: {
    __QUORBEL_SETTINGS__: JSON.stringify(settings),
    __QUORBEL_BUILD_COMMIT__: JSON.stringify(buildCommit()),
    __QUORBEL_TEST_SEAMS__: JSON.stringify(process.env.QUORBEL_TEST_SEAMS === '1')
  },
  build: { target: 'es2022' },
  test: {
    include: ['tests/unit/**/*.test.ts'],
    environment: 'node',
    // Tests that import their module afresh pay its transform inside the test; on a
    // loaded two-core machine that alone can pass the default 5 s.
    testTimeout: 20000,
    // A worker per core this process may use (vitest's own default leaves one idle,
    // which on two cores halves the run).
    maxWorkers: availableParallelism()
  }
});
