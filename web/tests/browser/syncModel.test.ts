// The sync engine's model-based test in Chromium: the same world and commands as the
// unit test, on the page's own IndexedDB and BroadcastChannel (each simulated browser
// under database and channel names of its own) against the backend double.
// SYNC_MODEL_RUNS and SYNC_MODEL_SEED (npm run test:model -- --browser) run it longer.
import assert from 'node:assert/strict';
import { after, before, it } from 'node:test';
import { control, startBackend, type Backend } from './double.ts';
import { openSession, type Session } from './harness.ts';

let s: Session;
let backend: Backend;

before(async () => {
  backend = await startBackend();
  s = await openSession();
});
after(async () => {
  await s?.close();
  await backend?.close();
});

it('keeps every tab in step with the committed log on the browser storage', async () => {
  const page = await s.context.newPage();
  await page.exposeFunction('__syncModelControl', (path: string, body?: unknown) =>
    control(backend, path, body)
  );
  await page.goto(`${s.server.url}/sync-model-test`);
  await page.waitForFunction(() => document.getElementById('status')?.textContent === 'ready');
  const runs = Number(process.env.SYNC_MODEL_RUNS ?? 6);
  const seed = process.env.SYNC_MODEL_SEED ? Number(process.env.SYNC_MODEL_SEED) : undefined;
  const result = (await page.evaluate(
    (options) =>
      (
        window as unknown as {
          __syncModel: { run(o: typeof options): Promise<unknown> };
        }
      ).__syncModel.run(options),
    { origin: backend.origin, runs, seed, maxCommands: 25 }
  )) as { ok: boolean; runs: number; message?: string };
  assert.ok(result.ok, result.message);
  process.stderr.write(`sync model in Chromium: ${result.runs} runs without a finding\n`);
});
