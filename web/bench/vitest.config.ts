// Runs the mission benchmarks (programs that print figures; they assert nothing).
import { paraglideVitePlugin } from '@inlang/paraglide-js';
import { defineConfig } from 'vitest/config';

export default defineConfig({
  plugins: [paraglideVitePlugin({ project: './project.inlang' })],
  test: {
    include: ['bench/**/*.bench.ts'],
    environment: 'node',
    testTimeout: 300000,
    fileParallelism: false
  }
});
