// Runs the mission benchmarks (programs that print figures; they assert nothing).
import { paraglideVitePlugin } from '@inlang/paraglide-js';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { defineConfig } from 'vitest/config';
import { loadSettings } from '../tools/settings.ts';

export default defineConfig({
  plugins: [paraglideVitePlugin({ project: './project.inlang' }), svelte()],
  define: {
    __QUORBEL_SETTINGS__: JSON.stringify(loadSettings()),
    __QUORBEL_BUILD_COMMIT__: JSON.stringify('0000000'),
    __QUORBEL_TEST_SEAMS__: 'false'
  },
  test: {
    include: ['bench/**/*.bench.ts'],
    environment: 'node',
    testTimeout: 300000,
    fileParallelism: false,
    // Benchmarks collect the garbage before each timed part, so that neither side of a
    // ratio pays for what the other left.
    execArgv: ['--expose-gc']
  }
});
