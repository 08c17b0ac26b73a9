// The model-based test of the sync engine for longer: npm run test:model -- --runs N
// [--seed S] [--browser] (the browser form runs in Chromium; build it first with
// node tools/build-test.ts).
import { spawnSync } from 'node:child_process';
import { parseArgs } from 'node:util';

const { values } = parseArgs({
  options: {
    runs: { type: 'string', default: '2000' },
    seed: { type: 'string' },
    browser: { type: 'boolean', default: false }
  }
});
const env: NodeJS.ProcessEnv = { ...process.env, SYNC_MODEL_RUNS: values.runs };
if (values.seed !== undefined) env.SYNC_MODEL_SEED = values.seed;
const command = values.browser
  ? [process.execPath, ['--test', '--test-timeout=0', 'tests/browser/syncModel.test.ts']]
  : ['npx', ['vitest', 'run', 'tests/unit/syncModel.test.ts']];
const result = spawnSync(command[0] as string, command[1] as string[], { stdio: 'inherit', env });
process.exit(result.status ?? 1);
