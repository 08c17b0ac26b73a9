// Mission document benchmarks: replaying committed patches into the replica against
// fast-json-patch in the same run, and downloading a long history from the backend
// double into the store (fake-indexeddb under Node) up to a current view.
import { applyOperation, type Operation } from 'fast-json-patch';
import { IDBFactory, IDBKeyRange } from 'fake-indexeddb';
import { it } from 'vitest';
import { DownloadWorker } from '../src/lib/mission/downloadWorker';
import { MissionApi } from '../src/lib/mission/missionApi';
import type { ObjectPatch } from '../src/lib/mission/objects';
import { createDocument, realTimers } from '../src/lib/mission/replica';
import { DocumentRevocations, DocumentScopes } from '../src/lib/mission/revocations';
import { LocalStore, type CommittedPatchRow } from '../src/lib/mission/store';
import { SyncLog } from '../src/lib/mission/syncLog';
import { unsignedFetch } from '../src/lib/testing/unsignedFetch';
import { startBackend } from '../../testing/backend/server.ts';

const DOC = '11111111-2222-4333-8444-555555555555';
const OBJECTS = 10_000;
const PATCHES = 50_000;

const id = (i: number) => `00000000-0000-4000-8000-${String(i).padStart(12, '0')}`;

/** A reproducible history: every object created whole, then edits of captions, positions and nodes. */
function history(): CommittedPatchRow[] {
  let state = 42;
  const random = () => (state = (state * 1103515245 + 12345) % 2 ** 31) / 2 ** 31;
  const rows: CommittedPatchRow[] = [];
  let seq = 0;
  const row = (patch: ObjectPatch, patchIndex: number): CommittedPatchRow => ({
    documentId: DOC,
    seq,
    patchIndex,
    request_id: `r${seq}`,
    timestamp: 0,
    change_at: `2025-01-01T00:00:00.${String(seq % 1000).padStart(3, '0')}Z`,
    ...patch
  });
  for (let i = 0; i < OBJECTS; i++) {
    seq += 1;
    rows.push(
      row(
        {
          object_id: id(i),
          object_type: i % 5 === 0 ? 'mapdrawing' : 'mapobject',
          op: 'add',
          path: '',
          value: {
            caption: `Object ${i}`,
            position: { lat: 59.9, lng: 10.7, x: 1191000, y: 8380000 },
            size: 45
          }
        },
        0
      )
    );
  }
  while (rows.length < PATCHES) {
    seq += 1;
    const count = 1 + Math.floor(random() * 4);
    for (let k = 0; k < count && rows.length < PATCHES; k++) {
      const i = Math.floor(random() * OBJECTS);
      const kind = random();
      const type = i % 5 === 0 ? 'mapdrawing' : 'mapobject';
      const patch: ObjectPatch =
        kind < 0.4
          ? {
              object_id: id(i),
              object_type: type,
              op: 'replace',
              path: '/caption',
              value: `Caption ${seq}`
            }
          : kind < 0.7
            ? {
                object_id: id(i),
                object_type: type,
                op: 'add',
                path: '/position',
                value: { lat: 59.9 + random(), lng: 10.7, x: 1191000, y: 8380000 + seq }
              }
            : kind < 0.95
              ? {
                  object_id: id(i),
                  object_type: type,
                  op: 'add',
                  path: `/nodes/n${seq}`,
                  value: { x: seq, y: -seq }
                }
              : { object_id: id(i), object_type: type, op: 'remove', path: '/label', value: null };
      rows.push(row(patch, k));
    }
  }
  return rows;
}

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

async function replica(rows: CommittedPatchRow[]): Promise<{ ms: number; objects: number }> {
  const factory = new IDBFactory();
  const store = new LocalStore({ indexedDB: () => factory, keyRange: IDBKeyRange });
  const doc = await createDocument(DOC, {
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
  return { ms, objects };
}

it('replays 50,000 committed patches into a replica of 10,000 objects', async () => {
  const rows = history();
  baseline(rows);
  await replica(rows);
  const runs = 9;
  const ours: number[] = [];
  const theirs: number[] = [];
  let objects = 0;
  for (let i = 0; i < runs; i++) {
    theirs.push(baseline(rows));
    const r = await replica(rows);
    ours.push(r.ms);
    objects = r.objects;
  }
  const median = (l: number[]) => [...l].sort((a, b) => a - b)[Math.floor(l.length / 2)]!;
  const m = median(ours);
  const b = median(theirs);
  console.log(
    `[bench] replica rebuild: ${rows.length} patches, ${objects} objects: ${m.toFixed(1)} ms (median of ${runs}); ` +
      `fast-json-patch alone: ${b.toFixed(1)} ms; ratio ${(m / b).toFixed(2)} (goal within 2x and under 300 ms)`
  );
});

it('downloads 10,000 changes from the backend double into the store and a current view', async () => {
  const backend = await startBackend();
  try {
    const control = (path: string, body: unknown) =>
      fetch(`${backend.origin}/_test/${path}`, { method: 'POST', body: JSON.stringify(body) });
    await control('feed/unsigned', { on: true });
    const changes = Array.from({ length: 10_000 }, (_, i) => ({
      request_id: `r${i}`,
      patches: [
        i < 2000
          ? {
              object_id: id(i),
              object_type: 'mapobject',
              op: 'add',
              path: '',
              value: { caption: `O${i}` }
            }
          : {
              object_id: id(i % 2000),
              object_type: 'mapobject',
              op: 'add',
              path: '/caption',
              value: `C${i}`
            }
      ]
    }));
    for (let at = 0; at < changes.length; at += 1000)
      await control('feed/commit', { document_id: DOC, changes: changes.slice(at, at + 1000) });

    const factory = new IDBFactory();
    const store = new LocalStore({ indexedDB: () => factory, keyRange: IDBKeyRange });
    const api = new MissionApi({
      fetch: unsignedFetch(),
      apiUrl: (p) => `${backend.origin}/api${p}`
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
      DOC
    );
    const start = performance.now();
    await worker.cycle();
    const stored = performance.now() - start;
    const doc = await createDocument(DOC, {
      store,
      notify: () => {},
      subscribeNotices: () => () => {}
    });
    const total = performance.now() - start;
    const state = await store.getState(DOC);
    console.log(
      `[bench] download: ${state.lastSeq} changes stored in ${stored.toFixed(0)} ms; current view of ${doc.getObjects().size} objects after ${total.toFixed(0)} ms (goal under 3000 ms; Node with fake-indexeddb)`
    );
    doc.dispose();
  } finally {
    await backend.close();
  }
});
