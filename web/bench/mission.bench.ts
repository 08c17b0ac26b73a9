// Mission document benchmarks under Node (fake-indexeddb): replaying committed patches
// into the replica against fast-json-patch in the same run, and downloading a long
// history from the backend double into the store up to a current view. The same
// workloads run in Chromium through bench/browser.ts.
import { applyOperation, type Operation } from 'fast-json-patch';
import { IDBFactory, IDBKeyRange } from 'fake-indexeddb';
import { it } from 'vitest';
import { LocalStore, type CommittedPatchRow } from '../src/lib/mission/sync/store';
import { timeDownload, timeRebuild, type StoreMaker } from '../src/lib/testing/missionBench';
import {
  DOWNLOAD_GOAL_MS,
  median,
  REBUILD_GOAL_MS,
  rebuildHistory,
  seedDownloadFeed
} from '../src/lib/testing/missionWorkloads';
import { startBackend } from '../../testing/backend/server.ts';
import { ratioFigure } from './ratioFigure';

const freshStore: StoreMaker = async () => {
  const factory = new IDBFactory();
  return new LocalStore({ indexedDB: () => factory, keyRange: IDBKeyRange });
};

/** Collects the garbage when the benchmark's process may (bench/vitest.config.ts lets it). */
const collect = (): void => (globalThis as { gc?: () => void }).gc?.();

/**
 * fast-json-patch's bare replay. It writes into the values it is given (an "add" of the
 * whole body makes the value the document), so it replays its own copy of the rows,
 * made before the timing, and the rows stay as they were for the replica.
 */
function baseline(history: CommittedPatchRow[]): number {
  const rows = structuredClone(history);
  collect();
  const start = performance.now();
  const docs = new Map<string, unknown>();
  for (const r of rows) {
    let doc = docs.get(r.object_id) ?? {};
    try {
      doc = applyOperation(
        doc,
        { op: r.op, path: r.path, value: r.value } as Operation,
        true,
        true
      ).newDocument;
    } catch {
      // the missing-member removes and missing-parent adds that the replica handles by rule
    }
    docs.set(r.object_id, doc);
  }
  return performance.now() - start;
}

/** The replay's goal: the replica within this of fast-json-patch's bare replay. */
const REPLAY_GOAL = 1.5;

it('replays 50,000 committed patches into a replica of 10,000 objects', async () => {
  const rows = rebuildHistory();
  baseline(rows);
  await timeRebuild(rows, freshStore);
  // Each round times both, in turns (the first one to go changing every round), so that
  // a shared machine's load falls on both alike; the figure is the median of the rounds'
  // ratios.
  const rounds = 15;
  const ours: number[] = [];
  const theirs: number[] = [];
  const ratios: number[] = [];
  let objects = 0;
  for (let i = 0; i < rounds; i++) {
    let b = i % 2 === 0 ? baseline(rows) : 0;
    // The replica too replays rows of its own, as it reads them from the store.
    const own = structuredClone(rows);
    collect();
    const r = await timeRebuild(own, freshStore);
    if (i % 2 === 1) b = baseline(rows);
    theirs.push(b);
    ours.push(r.ms);
    ratios.push(r.ms / b);
    objects = r.objects;
  }
  const m = median(ours);
  const b = median(theirs);
  console.log(
    `[bench] replica rebuild: ${rows.length} patches, ${objects} objects: ${m.toFixed(1)} ms (median of ${rounds}); ` +
      `fast-json-patch alone: ${b.toFixed(1)} ms (goal under ${REBUILD_GOAL_MS} ms)\n` +
      ratioFigure('replica replay 50k patches', ratios, REPLAY_GOAL)
  );
});

it('downloads 10,000 changes from the backend double into the store and a current view', async () => {
  const backend = await startBackend();
  try {
    await seedDownloadFeed(backend.origin);
    const r = await timeDownload(backend.origin, freshStore);
    console.log(
      `[bench] download: ${r.changes} changes stored in ${r.storedMs.toFixed(0)} ms; current view of ${r.objects} objects after ${r.totalMs.toFixed(0)} ms (goal under ${DOWNLOAD_GOAL_MS} ms; Node with fake-indexeddb)`
    );
  } finally {
    await backend.close();
  }
});
