// Workspace benchmarks (figures, not tests): the map model's symbol list through the
// tracker overlay against the plain drawing model, and writing a 1,000-mission snapshot
// of the list feed against bare puts of the same rows.
import { IDBFactory, IDBKeyRange } from 'fake-indexeddb';
import { it } from 'vitest';
import { CanvasDrawingModel } from '../src/lib/mission/model/drawingModel';
import { createMissionModel, type ModelDocument } from '../src/lib/mission/pages/missionModel';
import { MapsettingsFeed, type MissionListing } from '../src/lib/mission/sync/mapsettingsFeed';
import { applyObjectPatches, type ObjectMap } from '../src/lib/mission/model/objects';
import { LocalStore, MAPSETTINGS_FEED_STORE } from '../src/lib/mission/sync/store';
import type { TrackedPosition } from '../src/lib/mission/tracking/trackerOverlay';
import { figureLine } from './figure.ts';

const DOC = '0f6d2c9e-1b6a-4c0e-8a33-2f3c1d2e4b5a';
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!;
const time = (work: () => void, runs = 31) => {
  const out: number[] = [];
  for (let i = 0; i < runs; i++) {
    const start = performance.now();
    work();
    out.push(performance.now() - start);
  }
  return median(out);
};

function document(): ModelDocument {
  const objects: ObjectMap = new Map();
  const patches = [];
  for (let i = 0; i < 5000; i++)
    patches.push({
      object_id: `o${i}`,
      object_type: 'mapobject',
      op: 'add' as const,
      path: '',
      value: {
        canvasId: 'm',
        type: i % 2 ? 'firetruck' : 'zone',
        caption: `C-${i}`,
        position: { lat: 59.9 + i * 1e-5, lng: 10.7, x: 1191000 + i, y: 8375000 + i }
      }
    });
  applyObjectPatches(objects, patches);
  const byType = [...objects.values()];
  return {
    documentUUID: DOC,
    getObjects: () => objects,
    getObjectsByType: (type) => (type === 'mapobject' ? byType : []),
    schedulePatches: (p) => applyObjectPatches(objects, p),
    commit: () => {},
    getPendingObjectIds: () => new Set(),
    localWritesFailing: () => false,
    getLastCommitTime: () => 0,
    onRemoteChange: () => () => {},
    onAllChange: () => () => {}
  };
}

it('getObjects through the tracker overlay: 5,000 objects, 100 units', () => {
  const doc = document();
  const plain = new CanvasDrawingModel(doc, {
    canvasId: 'm',
    objectType: 'mapobject',
    drawingType: 'mapdrawing'
  });
  const poll = (shift: number): TrackedPosition[] =>
    Array.from({ length: 100 }, (_, i) => ({
      tenantId: 't',
      resourceId: `r${i}`,
      mapObjectType: 'firetruck',
      callsign: `T-${i}`,
      at: '2026-01-01T10:00:00Z',
      lat: 59.9,
      lng: 10.7 + i * 1e-4 + shift * 1e-7
    }));
  let positions = poll(0);
  const model = createMissionModel({} as never, doc);
  model.setTrackedPositions({ getPositions: () => positions, subscribe: () => () => {} });
  const overlay = model.mapDrawingModel('m');
  // Interleaved, so that both see the same machine and collector. Repeated reads of an
  // unchanged mission (every redraw), reads after one symbol moved (every edit) and
  // reads after a poll brought new positions (every 5 s).
  const move = (i: number) =>
    doc.schedulePatches([
      {
        object_id: `o${(i * 37) % 5000}`,
        object_type: 'mapobject',
        op: 'replace',
        path: '/position',
        value: { lat: 59.9, lng: 10.7 + i * 1e-6, x: 1191000 + i, y: 8375000 }
      }
    ]);
  for (let i = 0; i < 300; i++) {
    plain.getObjects();
    overlay.getObjects();
    move(i);
  }
  const rounds = (change?: (i: number) => void) => {
    const plainRuns: number[] = [];
    const overlayRuns: number[] = [];
    for (let i = 0; i < 101; i++) {
      change?.(2 * i);
      plainRuns.push(time(() => plain.getObjects(), 1));
      change?.(2 * i + 1);
      overlayRuns.push(time(() => overlay.getObjects(), 1));
    }
    return [median(plainRuns), median(overlayRuns)] as const;
  };
  const cases: [string, ((i: number) => void) | undefined][] = [
    ['unchanged', undefined],
    ['after one move', move],
    ['after a poll', (i) => (positions = poll(i))]
  ];
  for (const [label, change] of cases) {
    const [base, ours] = rounds(change);
    console.log(
      `getObjects (${label}): plain ${base.toFixed(2)} ms, overlay ${ours.toFixed(2)} ms, ratio ${(ours / base).toFixed(2)} (goal under 4 ms ${ours < 4 ? 'met' : 'MISSED'})\n` +
        figureLine(`workspace-getObjects-${label.replaceAll(' ', '-')}`, ours / base, 1.5)
    );
  }
});

it('a 1,000-mission snapshot against bare puts', async () => {
  const listings: MissionListing[] = Array.from({ length: 1000 }, (_, i) => ({
    document_id: `00000000-0000-4000-8000-${String(i).padStart(12, '0')}`,
    mapsettings_id: `m${i}`,
    name: `Mission ${i}`,
    description: 'x'.repeat(80),
    bounds: { north: 60, south: 59, east: 11, west: 10 },
    labels: ['a', 'b'],
    status: 'active',
    kind: 'real',
    scope: 'rw'
  }));
  // Both sides put the same rows in one transaction of a fresh, open database: the bare side
  // puts copies of the rows the snapshot writes, so the ratio is the snapshot's own work (reading
  // what is stored, building the entries) over the store's. Two runs warm both up unmeasured,
  // each part follows a collection, and which goes first alternates.
  const collect = (globalThis as { gc?: () => void }).gc ?? (() => undefined);
  const ours: number[] = [];
  const bare: number[] = [];
  const WARM = 2;
  for (let run = 0; run < WARM + 9; run++) {
    const factory = new IDBFactory();
    const store = new LocalStore({ indexedDB: () => factory, keyRange: IDBKeyRange });
    const feed = new MapsettingsFeed({
      api: { listMissions: async () => [] },
      database: store,
      keyRange: IDBKeyRange
    });
    await store.initDB();
    // The bare puts go to a database of their own: in the snapshot's they would be rows it
    // finds stored (and leaves, or deletes).
    const bareFactory = new IDBFactory();
    const db = await new LocalStore({
      indexedDB: () => bareFactory,
      keyRange: IDBKeyRange
    }).initDB();
    const snapshot = async () => {
      collect();
      const start = performance.now();
      await feed.writeSnapshot(listings, Date.now());
      return performance.now() - start;
    };
    const puts = async (rows: Record<string, unknown>[]) => {
      collect();
      const start = performance.now();
      await new Promise<void>((resolve, reject) => {
        const t = db.transaction([MAPSETTINGS_FEED_STORE], 'readwrite');
        const s = t.objectStore(MAPSETTINGS_FEED_STORE);
        for (const row of rows) s.put(row);
        t.oncomplete = () => resolve();
        t.onerror = () => reject(t.error);
      });
      return performance.now() - start;
    };
    // The rows the snapshot writes, taken from a snapshot in a database of their own.
    const model = new IDBFactory();
    const modelStore = new LocalStore({ indexedDB: () => model, keyRange: IDBKeyRange });
    await new MapsettingsFeed({
      api: { listMissions: async () => [] },
      database: modelStore,
      keyRange: IDBKeyRange
    }).writeSnapshot(listings, Date.now());
    const modelDb = await modelStore.initDB();
    const rows = await new Promise<Record<string, unknown>[]>((resolve, reject) => {
      const r = modelDb
        .transaction([MAPSETTINGS_FEED_STORE])
        .objectStore(MAPSETTINGS_FEED_STORE)
        .getAll();
      r.onsuccess = () => resolve(r.result as Record<string, unknown>[]);
      r.onerror = () => reject(r.error);
    });
    if (rows.length !== listings.length)
      throw new Error(`the snapshot wrote ${rows.length} rows, not ${listings.length}`);
    let a: number;
    let b: number;
    if (run % 2 === 0) {
      a = await snapshot();
      b = await puts(rows);
    } else {
      b = await puts(rows);
      a = await snapshot();
    }
    if (run < WARM) continue;
    ours.push(a);
    bare.push(b);
  }
  const a = median(ours);
  const b = median(bare);
  console.log(
    `snapshot of 1,000 missions: ${a.toFixed(1)} ms, bare puts ${b.toFixed(1)} ms, ratio ${(a / b).toFixed(2)}\n` +
      figureLine('workspace-snapshot', a / b, 2)
  );
});
