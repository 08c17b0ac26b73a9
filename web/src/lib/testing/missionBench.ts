// The mission store's benchmark runs, shared by the Node run (fake-indexeddb) and the
// Chromium run (the test build's own IndexedDB): replaying a long committed history into
// a replica, and downloading a long change feed from the backend double.
import { DownloadWorker } from '../mission/sync/downloadWorker';
import { MissionApi } from '../mission/sync/missionApi';
import { createDocument, realTimers } from '../mission/sync/replica';
import { DocumentRevocations, DocumentScopes } from '../mission/sync/revocations';
import { DATA_DB_NAME, LocalStore, type CommittedPatchRow } from '../mission/sync/store';
import { SyncLog } from '../mission/sync/syncLog';
import { deleteDatabase } from '../storage/idb';
import { BENCH_DOC, median, rebuildHistory } from './missionWorkloads';
import { unsignedFetch } from './unsignedFetch';

/** A store on an empty database; the runs close it when done. */
export type StoreMaker = () => Promise<LocalStore>;

/** Replays the history into a fresh replica; the time of the replay alone. */
export async function timeRebuild(
  rows: CommittedPatchRow[],
  makeStore: StoreMaker
): Promise<{ ms: number; objects: number }> {
  const store = await makeStore();
  const doc = await createDocument(BENCH_DOC, {
    store,
    notify: () => {},
    subscribeNotices: () => () => {},
    timers: realTimers
  });
  const start = performance.now();
  doc.beginTimeTravel(rows);
  await doc.setTimeTravelCutoff(Number.MAX_SAFE_INTEGER);
  const ms = performance.now() - start;
  const objects = doc.getObjects().size;
  doc.dispose();
  store.close();
  return { ms, objects };
}

/** Downloads the seeded feed into an empty store, then opens a current view of it. */
export async function timeDownload(
  backendOrigin: string,
  makeStore: StoreMaker
): Promise<{ storedMs: number; totalMs: number; changes: number; objects: number }> {
  const store = await makeStore();
  const api = new MissionApi({
    fetch: unsignedFetch(),
    apiUrl: (p) => `${backendOrigin}/api${p}`
  });
  const worker = new DownloadWorker(
    {
      store,
      api,
      revocations: new DocumentRevocations(),
      scopes: new DocumentScopes(),
      sleep: async () => {},
      now: Date.now,
      reportClientError: () => {},
      notify: () => {},
      log: new SyncLog()
    },
    BENCH_DOC
  );
  const start = performance.now();
  await worker.cycle();
  const storedMs = performance.now() - start;
  const doc = await createDocument(BENCH_DOC, {
    store,
    notify: () => {},
    subscribeNotices: () => () => {}
  });
  const totalMs = performance.now() - start;
  const changes = (await store.getState(BENCH_DOC)).lastSeq;
  const objects = doc.getObjects().size;
  doc.dispose();
  store.close();
  return { storedMs, totalMs, changes, objects };
}

/** The page's own database, emptied first: what the Chromium run measures against. */
const pageStore: StoreMaker = async () => {
  await deleteDatabase(() => indexedDB, DATA_DB_NAME);
  return new LocalStore({ indexedDB: () => indexedDB });
};

/** The runs the Chromium benchmark starts in the page (the feed seeded beforehand). */
export const browserBench = {
  download: (backendOrigin: string) => timeDownload(backendOrigin, pageStore),
  async rebuild(runs: number) {
    const rows = rebuildHistory();
    await timeRebuild(rows, pageStore);
    const times: number[] = [];
    let objects = 0;
    for (let i = 0; i < runs; i++) {
      const r = await timeRebuild(rows, pageStore);
      times.push(r.ms);
      objects = r.objects;
    }
    return { ms: median(times), runs, patches: rows.length, objects };
  }
};
