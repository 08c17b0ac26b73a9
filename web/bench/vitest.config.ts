// Runs the mission benchmarks (programs that print figures; they assert nothing).
import { defineConfig } from 'vitest/config';

export default defineConfig({
  test: {
    include: ['bench/**/*.bench.ts'],
    environment: 'node',
    testTimeout: 300000,
    fileParallelism: false
  }
});
