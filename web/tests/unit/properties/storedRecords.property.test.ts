// Properties of the records read back from the browser database: a sync-state row or
// a mission list entry of an older or a broken shape reads as the fallback, and the
// operations over it go on instead of failing for good.
import fc from 'fast-check';
import { runs } from './runs';
import { IDBFactory, IDBKeyRange } from 'fake-indexeddb';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MapsettingsFeed, readFeedEntry } from '../../../src/lib/mission/sync/mapsettingsFeed';
import { readLease } from '../../../src/lib/mission/sync/leases';
import {
  LocalStore,
  MAPSETTINGS_FEED_STORE,
  STATE_STORE
} from '../../../src/lib/mission/sync/store';

const DOC = '11111111-2222-4333-8444-555555555555';

beforeEach(() => {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'log').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

/** Either a value of the right shape or anything at all, or nothing. */
const maybe = <T>(good: fc.Arbitrary<T>) =>
  fc.option(fc.oneof(good, fc.anything({ maxDepth: 2 })), { nil: undefined });

const leaseArb = fc.record(
  {
    holder: maybe(fc.constantFrom('tab-a', 'tab-b')),
    lease: maybe(fc.nat(5)),
    lockedUntil: maybe(fc.integer({ min: 0, max: 2_000_000 })),
    cursor: maybe(fc.integer({ min: -1, max: 9 })),
    lastSuccessAt: maybe(fc.integer({ min: 0, max: 2_000_000 }))
  },
  { requiredKeys: [] }
);
const stateArb = fc.record(
  {
    nextLocalSeq: maybe(fc.nat(9)),
    isSynced: maybe(fc.boolean()),
    lastSeq: maybe(fc.integer({ min: 0, max: 9 })),
    lastUploadTime: maybe(fc.nat(1_000_000)),
    lastDownloadTime: maybe(fc.nat(1_000_000)),
    scope: maybe(fc.constantFrom('r', 'rw')),
    uploadProcess: fc.option(fc.oneof(leaseArb, fc.anything({ maxDepth: 1 })), { nil: undefined }),
    downloadProcess: fc.option(fc.oneof(leaseArb, fc.anything({ maxDepth: 1 })), {
      nil: undefined
    })
  },
  { requiredKeys: [] }
);

async function putRaw(store: LocalStore, name: string, row: Record<string, unknown>) {
  const db = await store.initDB();
  await new Promise<void>((resolve, reject) => {
    const t = db.transaction([name], 'readwrite');
    t.objectStore(name).put(row);
    t.oncomplete = () => resolve();
    t.onerror = () => reject(t.error);
  });
}

const isCount = (n: unknown) => Number.isSafeInteger(n);

describe('a sync-state row read back', () => {
  it('reads leases with number fields, and both loops can claim, send and store over it', async () => {
    await fc.assert(
      fc.asyncProperty(stateArb, async (row) => {
        const now = 1_000_000;
        const store = new LocalStore({
          indexedDB: () => new IDBFactory(),
          keyRange: IDBKeyRange,
          tabId: 'tab-a',
          now: () => now,
          reportClientError: () => {}
        });
        await putRaw(store, STATE_STORE, { ...row, documentId: DOC });
        const state = await store.getState(DOC);
        for (const kind of ['uploadProcess', 'downloadProcess'] as const) {
          const lease = readLease(state, kind);
          expect(isCount(lease.cursor) && lease.cursor >= -1).toBe(true);
          expect(typeof lease.lockedUntil).toBe('number');
          expect(typeof lease.lastSuccessAt).toBe('number');
        }
        expect(typeof state.isSynced).toBe('boolean');
        expect(isCount(state.lastSeq)).toBe(true);
        const seq = await store.writeLocalPatches(DOC, 'r1', [
          { object_id: 'o', object_type: 'mapobject', op: 'add', path: '/a', value: 1 }
        ]);
        expect(isCount(seq) && seq >= 0).toBe(true);
        const upload = await store.tryClaim(DOC, 'uploadProcess', 5000);
        if (upload.acquired) {
          const rows = await store.queryPendingPatches(DOC, upload.cursor);
          expect(Array.isArray(rows)).toBe(true);
          await store.releaseAndAdvance(DOC, 'uploadProcess', upload.lease!, seq, now);
        }
        const download = await store.tryClaim(DOC, 'downloadProcess', 5000);
        // The feed reader refuses a seq beyond the safe integers before it reaches the store.
        if (download.acquired && Number.isSafeInteger(download.cursor + 1)) {
          await store.processBackendChanges(DOC, download.cursor, [
            { seq: download.cursor + 1, request_id: 'r1', change_at: 't', patches: [] }
          ]);
          expect((await store.getState(DOC)).lastSeq).toBe(download.cursor + 1);
        }
        store.close();
      }),
      { numRuns: runs(150) }
    );
  });
});

const patchArb = fc.record({
  object_id: fc.constant('ms'),
  object_type: fc.constant('mapsettings'),
  op: fc.constantFrom('add', 'remove', 'replace'),
  path: fc.constantFrom('/name', '/labels', '', '/x/y'),
  value: fc.jsonValue({ maxDepth: 1 })
});
const changeArb = fc.record(
  {
    requestId: maybe(fc.constantFrom('q1', 'q2')),
    patches: maybe(fc.array(fc.oneof(patchArb, fc.anything({ maxDepth: 1 })), { maxLength: 3 })),
    source: maybe(fc.constantFrom('upload', 'direct')),
    addedAt: maybe(fc.nat(2_000_000)),
    confirmedAt: maybe(fc.nat(2_000_000))
  },
  { requiredKeys: [] }
);
const entryArb = fc.record(
  {
    mapsettingsId: maybe(fc.constant('ms')),
    serverState: maybe(fc.dictionary(fc.constantFrom('name', 'status'), fc.jsonValue())),
    fullState: maybe(fc.dictionary(fc.constantFrom('name', 'status'), fc.jsonValue())),
    ownerTenantName: maybe(fc.string()),
    scope: maybe(fc.constantFrom('r', 'rw')),
    uncommittedPatches: maybe(
      fc.array(fc.oneof(changeArb, fc.anything({ maxDepth: 1 })), {
        maxLength: 3
      })
    )
  },
  { requiredKeys: [] }
);

describe('a mission list entry read back', () => {
  it('reads as an entry of the written shape, and the feed polls and takes local changes over it', async () => {
    await fc.assert(
      fc.asyncProperty(entryArb, fc.boolean(), async (row, listed) => {
        let now = 1_000_000;
        const store = new LocalStore({
          indexedDB: () => new IDBFactory(),
          keyRange: IDBKeyRange,
          reportClientError: () => {}
        });
        await putRaw(store, MAPSETTINGS_FEED_STORE, { ...row, documentId: DOC });
        const feed = new MapsettingsFeed({
          api: {
            listMissions: async () =>
              listed
                ? [{ document_id: DOC, mapsettings_id: 'ms', name: 'Listed', scope: 'rw' }]
                : []
          },
          database: store,
          keyRange: IDBKeyRange,
          now: () => now,
          reportClientError: () => {}
        });
        const check = async () => {
          for (const entry of await feed.queryAllMapsettings()) {
            expect(readFeedEntry(entry)).toEqual(entry);
            expect(entry.fullState).toBeTypeOf('object');
            expect(Array.isArray(entry.uncommittedPatches)).toBe(true);
          }
        };
        await check();
        await feed.handleLocalChange(
          DOC,
          [
            { object_id: 'ms', object_type: 'mapsettings', op: 'add', path: '/name', value: 'Mine' }
          ],
          'q3'
        );
        expect((await feed.queryMapsettings(DOC))?.uncommittedPatches.at(-1)?.requestId).toBe('q3');
        await feed.confirmLocalChange(DOC, 'q1');
        await feed.discardLocalChange(DOC, 'q2');
        now += 120_000;
        await feed.poll();
        await check();
        if (listed)
          expect((await feed.queryMapsettings(DOC))?.serverState?.['name']).toBe('Listed');
        store.close();
      }),
      { numRuns: runs(150) }
    );
  });
});
