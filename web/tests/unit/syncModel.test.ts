// The sync engine against the backend double, in Node: several tabs of two browsers,
// each browser on its own fake-indexeddb database and in-memory channels.
// SYNC_MODEL_RUNS and SYNC_MODEL_SEED (npm run test:model) run it longer or replay a seed.
import { IDBFactory, IDBKeyRange } from 'fake-indexeddb';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { afterAll, beforeAll, it, vi } from 'vitest';
import { runSyncModel } from '../model/syncModel';
import { ChannelHub, type Environment } from '../model/world';

type Backend = { origin: string; close(): Promise<void> };
let backend: Backend;

const nextTurn = () => new Promise<void>((resolve) => setImmediate(resolve));

async function control(path: string, body?: unknown): Promise<unknown> {
  const response = await fetch(`${backend.origin}/_test/${path}`, {
    method: body === undefined ? 'GET' : 'POST',
    body: body === undefined ? undefined : JSON.stringify(body)
  });
  if (response.status !== 200) throw new Error(`${path}: ${response.status}`);
  return response.json();
}

beforeAll(async () => {
  const server = pathToFileURL(
    join(__dirname, '..', '..', '..', 'testing', 'backend', 'server.ts')
  );
  const rig = (await import(/* @vite-ignore */ server.href)) as {
    startBackend(): Promise<Backend>;
  };
  backend = await rig.startBackend();
  await control('feed/unsigned', { on: true });
});
afterAll(() => backend?.close());

const runs = Number(process.env.SYNC_MODEL_RUNS ?? 60);
const seed = process.env.SYNC_MODEL_SEED ? Number(process.env.SYNC_MODEL_SEED) : undefined;

it(
  'keeps every tab of two browsers in step with the committed log through faults, reloads and clock jumps',
  async () => {
    for (const level of ['log', 'info', 'warn', 'error', 'debug'] as const)
      vi.spyOn(console, level).mockImplementation(() => {});
    const env: Environment = {
      origin: backend.origin,
      control,
      nextTurn,
      fetch,
      storage: () => {
        const hub = new ChannelHub(nextTurn);
        return {
          indexedDB: new IDBFactory(),
          keyRange: IDBKeyRange,
          channels: hub.factory,
          channelsBusy: () => hub.queued > 0
        };
      }
    };
    let n = 0;
    await runSyncModel(env, {
      runs,
      seed,
      beforeRun: async (i) => {
        n = i;
        if (i % 100 === 0) process.stderr.write(`sync model: ${i} runs\n`);
        // The double's request log grows with every run.
        await control('reset', {});
        await control('feed/unsigned', { on: true });
      }
    });
    vi.restoreAllMocks();
    process.stderr.write(`sync model: ${n} runs without a finding\n`);
  },
  3_600_000 * 24
);
