// Benchmark workloads of the mission store: a long committed history for the replica
// rebuild and a long change feed for the download, with their goals. Only type imports,
// so that Node scripts (bench/browser.ts) load it as it is.
import type { ChangeRequest } from '../mission/sync/missionApi';
import type { ObjectPatch } from '../mission/model/objects';
import type { CommittedPatchRow } from '../mission/sync/store';

export const BENCH_DOC = '11111111-2222-4333-8444-555555555555';
export const REBUILD_OBJECTS = 10_000;
export const REBUILD_PATCHES = 50_000;
export const DOWNLOAD_CHANGES = 10_000;
export const REBUILD_GOAL_MS = 300;
export const DOWNLOAD_GOAL_MS = 3000;

const id = (i: number) => `00000000-0000-4000-8000-${String(i).padStart(12, '0')}`;

/** A reproducible history: every object created whole, then edits of captions, positions and nodes. */
export function rebuildHistory(): CommittedPatchRow[] {
  let state = 42;
  const random = () => (state = (state * 1103515245 + 12345) % 2 ** 31) / 2 ** 31;
  const rows: CommittedPatchRow[] = [];
  let seq = 0;
  const row = (patch: ObjectPatch, patchIndex: number): CommittedPatchRow => ({
    documentId: BENCH_DOC,
    seq,
    patchIndex,
    request_id: `r${seq}`,
    timestamp: 0,
    change_at: `2025-01-01T00:00:00.${String(seq % 1000).padStart(3, '0')}Z`,
    ...patch
  });
  for (let i = 0; i < REBUILD_OBJECTS; i++) {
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
  while (rows.length < REBUILD_PATCHES) {
    seq += 1;
    const count = 1 + Math.floor(random() * 4);
    for (let k = 0; k < count && rows.length < REBUILD_PATCHES; k++) {
      const i = Math.floor(random() * REBUILD_OBJECTS);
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

/** The download's feed: 2,000 objects created, then caption edits of them. */
export function downloadFeed(): ChangeRequest[] {
  return Array.from({ length: DOWNLOAD_CHANGES }, (_, i) => ({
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
}

/** Puts the download's feed into the backend double (its unsigned mode), in commits of 1,000. */
export async function seedDownloadFeed(backendOrigin: string): Promise<void> {
  const control = async (path: string, body: unknown) => {
    const r = await fetch(`${backendOrigin}/_test/${path}`, {
      method: 'POST',
      body: JSON.stringify(body)
    });
    if (!r.ok) throw new Error(`${path}: HTTP ${r.status}`);
  };
  await control('feed/unsigned', { on: true });
  const changes = downloadFeed();
  for (let at = 0; at < changes.length; at += 1000)
    await control('feed/commit', { document_id: BENCH_DOC, changes: changes.slice(at, at + 1000) });
}

export const median = (list: number[]): number =>
  [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)]!;
