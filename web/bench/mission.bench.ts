// Mission document benchmarks under Node (fake-indexeddb): replaying committed patches
// into the replica against fast-json-patch in the same run, and downloading a long
// history from the backend double into the store up to a current view. The same
// workloads run in Chromium through bench/browser.ts.
import { applyOperation, type Operation } from 'fast-json-patch';
import { IDBFactory, IDBKeyRange } from 'fake-indexeddb';
import { it } from 'vitest';
import { LocalStore, type CommittedPatchRow } from '../src/lib/mission/store';
import { timeDownload, timeRebuild, type StoreMaker } from '../src/lib/testing/missionBench';
import {
  DOWNLOAD_GOAL_MS,
  median,
  REBUILD_GOAL_MS,
  rebuildHistory,
  seedDownloadFeed
} from '../src/lib/testing/missionWorkloads';
import { startBackend } from '../../testing/backend/server.ts';

const freshStore: StoreMaker = async () => {
  const factory = new IDBFactory();
  return new LocalStore({ indexedDB: () => factory, keyRange: IDBKeyRange });
};

function baseline(rows: CommittedPatchRow[]): number {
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

it('replays 50,000 committed patches into a replica of 10,000 objects', async () => {
  const rows = rebuildHistory();
  baseline(rows);
  await timeRebuild(rows, freshStore);
  const runs = 9;
  const ours: number[] = [];
  const theirs: number[] = [];
  let objects = 0;
  for (let i = 0; i < runs; i++) {
    theirs.push(baseline(rows));
    const r = await timeRebuild(rows, freshStore);
    ours.push(r.ms);
    objects = r.objects;
  }
  const m = median(ours);
  const b = median(theirs);
  console.log(
    `[bench] replica rebuild: ${rows.length} patches, ${objects} objects: ${m.toFixed(1)} ms (median of ${runs}); ` +
      `fast-json-patch alone: ${b.toFixed(1)} ms; ratio ${(m / b).toFixed(2)} (goal within 2x and under ${REBUILD_GOAL_MS} ms)`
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
