import { IDBFactory, IDBKeyRange } from 'fake-indexeddb';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ObjectPatch } from '../../src/lib/mission/model/objects';
import {
  DATA_DB_NAME,
  DATA_DB_VERSION,
  LocalStore,
  STATE_STORE,
  type CommittedChange
} from '../../src/lib/mission/sync/store';

const DOC = '11111111-2222-4333-8444-555555555555';
const OTHER = '99999999-2222-4333-8444-555555555555';

function pages(now: () => number = () => clock) {
  const factory = new IDBFactory();
  const reports: [string, Record<string, unknown>][] = [];
  const make = (tabId: string) =>
    new LocalStore({
      indexedDB: () => factory,
      keyRange: IDBKeyRange,
      tabId,
      now,
      reportClientError: (e, p) => reports.push([e, p])
    });
  return { factory, a: make('tab-a'), b: make('tab-b'), reports };
}
let clock = 1_000_000;
const patch = (path: string, value: unknown = 1, type = 'mapobject'): ObjectPatch => ({
  object_id: 'aaaaaaaa-0000-4000-8000-000000000001',
  object_type: type,
  op: 'add',
  path,
  value
});
const change = (
  seq: number,
  request_id: string,
  patches = [patch(`/p${seq}`)]
): CommittedChange => ({
  seq,
  request_id,
  change_at: `2025-01-01T00:00:${String(seq).padStart(2, '0')}Z`,
  patches
});

beforeEach(() => {
  clock = 1_000_000;
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe('the local store', () => {
  it('creates version 1 with the five stores and reads defaults without writing', async () => {
    const { a, factory } = pages();
    expect(await a.getState(DOC)).toEqual({
      documentId: DOC,
      nextLocalSeq: 0,
      lastSeq: 0,
      lastUploadTime: 0,
      lastDownloadTime: 0,
      isSynced: false
    });
    const db = await a.initDB();
    expect(db.name).toBe(DATA_DB_NAME);
    expect(db.version).toBe(DATA_DB_VERSION);
    expect([...db.objectStoreNames].sort()).toEqual([
      'committed-patches',
      'feedstate',
      'mapsettings-feed',
      'pending-patches',
      'state'
    ]);
    const count = await new Promise((r) => {
      const req = db.transaction(STATE_STORE).objectStore(STATE_STORE).count();
      req.onsuccess = () => r(req.result);
    });
    expect(count).toBe(0);
    expect((await factory.databases()).map((d) => d.name)).toEqual([DATA_DB_NAME]);
  });

  it('reads a row written before leases existed through its copies', async () => {
    const { a } = pages();
    await a.updateState(DOC, { lastSeq: 7, lastDownloadTime: 5, lastUploadTime: 4 });
    const state = await a.getState(DOC);
    expect(state.downloadProcess).toMatchObject({ cursor: 7, lastSuccessAt: 5 });
    expect(state.uploadProcess).toMatchObject({ cursor: -1, lastSuccessAt: 4 });
  });

  it('reads a row of a broken shape with its defaults, a broken lease through the copies', async () => {
    const { a } = pages();
    await a.writeLocalPatches(DOC, 'r0', [patch('/a')]);
    await a.writeLocalPatches(DOC, 'r1', [patch('/a')]);
    const db = await a.initDB();
    const t = db.transaction([STATE_STORE], 'readwrite');
    t.objectStore(STATE_STORE).put({
      documentId: DOC,
      lastSeq: 3,
      nextLocalSeq: '4',
      isSynced: 'yes',
      downloadProcess: [],
      uploadProcess: { cursor: null, lockedUntil: 0, lastSuccessAt: 0 }
    });
    await new Promise((resolve) => (t.oncomplete = resolve));
    const state = await a.getState(DOC);
    expect([state.nextLocalSeq, state.isSynced]).toEqual([0, false]);
    expect((await a.tryClaim(DOC, 'downloadProcess', 5000)).cursor).toBe(3);
    expect((await a.tryClaim(DOC, 'uploadProcess', 5000)).cursor).toBe(-1);
    // The broken counter counts on from the last pending commit, and from the upload cursor.
    expect(await a.writeLocalPatches(DOC, 'r2', [patch('/a')])).toBe(2);
    expect((await a.getState(DOC)).nextLocalSeq).toBe(3);
    await a.discardPendingAndReleaseUpload(DOC);
    await a.updateState(DOC, {
      nextLocalSeq: 0,
      uploadProcess: { lockedUntil: 0, cursor: 6, lastSuccessAt: 0 }
    });
    expect(await a.writeLocalPatches(DOC, 'r3', [patch('/a')])).toBe(7);
  });

  it('lets one page of two hold a lease until it lapses', async () => {
    const { a, b } = pages();
    const claimA = await a.tryClaim(DOC, 'uploadProcess', 5000);
    expect(claimA).toEqual({ acquired: true, cursor: -1, lease: 1 });
    expect(await b.tryClaim(DOC, 'uploadProcess', 5000)).toEqual({ acquired: false, cursor: -1 });
    expect(await b.tryClaim(DOC, 'downloadProcess', 5000)).toMatchObject({
      acquired: true,
      cursor: 0
    });
    clock += 5001;
    const claimB = await b.tryClaim(DOC, 'uploadProcess', 5000);
    expect(claimB.acquired).toBe(true);
    expect(await a.renewLease(DOC, 'uploadProcess', claimA.lease!, 5000)).toBe(false);
    expect(await a.releaseLease(DOC, 'uploadProcess', claimA.lease!, clock)).toBe(false);
    expect(await a.releaseAndAdvance(DOC, 'uploadProcess', claimA.lease!, 9, clock)).toBe(false);
    expect(await b.releaseAndAdvance(DOC, 'uploadProcess', claimB.lease!, 3, clock)).toBe(true);
    expect((await a.getState(DOC)).uploadProcess).toEqual({
      lockedUntil: 0,
      cursor: 3,
      lastSuccessAt: clock
    });
  });

  it('gives a new token on a second claim by the holder; the old one stops working', async () => {
    const { a } = pages();
    const first = await a.tryClaim(DOC, 'downloadProcess', 5000);
    const second = await a.tryClaim(DOC, 'downloadProcess', 5000);
    expect(second.lease).toBe(first.lease! + 1);
    expect(await a.renewLease(DOC, 'downloadProcess', first.lease!, 5000)).toBe(false);
    expect(await a.renewLease(DOC, 'downloadProcess', second.lease!, 5000)).toBe(true);
  });

  it('never moves a cursor back', async () => {
    const { a } = pages();
    let claim = await a.tryClaim(DOC, 'uploadProcess', 5000);
    await a.releaseAndAdvance(DOC, 'uploadProcess', claim.lease!, 10, clock);
    claim = await a.tryClaim(DOC, 'uploadProcess', 5000);
    await a.releaseAndAdvance(DOC, 'uploadProcess', claim.lease!, 4, clock);
    expect((await a.getState(DOC)).uploadProcess!.cursor).toBe(10);
  });

  it('treats a claim reaching implausibly far ahead (the clock went back) as lapsed', async () => {
    const { a, b } = pages();
    await a.tryClaim(DOC, 'uploadProcess', 5000);
    clock -= 3_600_000;
    expect((await b.tryClaim(DOC, 'uploadProcess', 5000)).acquired).toBe(true);
  });

  it('numbers commits in a row and stores nothing of a failed one', async () => {
    const { a, reports } = pages();
    expect(await a.writeLocalPatches(DOC, 'r1', [patch('/a'), patch('/b')])).toBe(0);
    await expect(a.writeLocalPatches(DOC, 'r2', [patch('/f', { f: () => 1 })])).rejects.toThrow(
      /^\[writeLocalPatches\] patch.value is not cloneable \(path \/f, object aaaaaaaa/
    );
    expect(reports.map((r) => r[0])).toEqual(['sync.structured_clone_failed']);
    expect(await a.writeLocalPatches(DOC, 'r3', [patch('/c')])).toBe(1);
    const rows = await a.queryPendingPatches(DOC, -1);
    expect(rows.map((r) => [r.localSeq, r.patchIndex, r.request_id, r.path])).toEqual([
      [0, 0, 'r1', '/a'],
      [0, 1, 'r1', '/b'],
      [1, 0, 'r3', '/c']
    ]);
    expect((await a.queryPendingPatches(DOC, 0)).length).toBe(1);
    expect(await a.queryPendingPatches(OTHER, -1)).toEqual([]);
  });

  it('hands mapsettings commits to the mission list feed', async () => {
    const factory = new IDBFactory();
    const handleLocalChange = vi.fn();
    const store = new LocalStore({
      indexedDB: () => factory,
      keyRange: IDBKeyRange,
      feed: () => ({ handleLocalChange })
    });
    await store.writeLocalPatches(DOC, 'r1', [patch('/name', 'x', 'mapsettings'), patch('/a')]);
    await Promise.resolve();
    await Promise.resolve();
    expect(handleLocalChange).toHaveBeenCalledWith(
      DOC,
      [patch('/name', 'x', 'mapsettings')],
      'r1',
      'upload'
    );
  });

  it('stores a batch, removes the pending rows it confirms and moves the cursor', async () => {
    const { a } = pages();
    await a.writeLocalPatches(DOC, 'mine', [patch('/m')]);
    await a.writeLocalPatches(DOC, 'later', [patch('/l')]);
    await a.processBackendChanges(DOC, 0, [change(1, 'other'), change(2, 'mine')]);
    expect((await a.queryPendingPatches(DOC, -1)).map((r) => r.request_id)).toEqual(['later']);
    const state = await a.getState(DOC);
    expect(state.lastSeq).toBe(2);
    expect(state.downloadProcess).toMatchObject({ cursor: 2, lastSuccessAt: clock });
    expect(state.lastDownloadTime).toBe(clock);
    expect(await a.hasCommittedPatches(DOC)).toBe(true);
    expect(await a.hasCommittedPatches(OTHER)).toBe(false);
    const THIRD = 'ffffffff-2222-4333-8444-555555555555';
    await a.processBackendChanges(THIRD, 0, [change(1, 'x'), change(2, 'y')]);
    expect(await a.documentsWithCommittedPatches()).toEqual(new Set([DOC, THIRD]));
    expect((await a.queryCommittedPatches(DOC, 1)).map((r) => [r.seq, r.change_at])).toEqual([
      [2, '2025-01-01T00:00:02Z']
    ]);
    const both = await a.queryCommittedAndPending(DOC, 0);
    expect([both.committed.length, both.pending.length]).toEqual([2, 1]);
    expect((await a.queryObjectPatches(DOC, patch('').object_id, 1)).map((r) => r.seq)).toEqual([
      2
    ]);
  });

  it("removes every row of a confirmed commit, only in the batch's document, and answers the pending ids", async () => {
    const { a } = pages();
    await a.writeLocalPatches(DOC, 'mine', [patch('/m1'), patch('/m2'), patch('/m3')]);
    await a.writeLocalPatches(DOC, 'later', [patch('/l')]);
    await a.writeLocalPatches(OTHER, 'mine', [patch('/o')]);
    const seen = await a.processBackendChanges(DOC, 0, [change(1, 'other'), change(2, 'mine')]);
    expect([...seen].sort()).toEqual(['later', 'mine']);
    expect((await a.queryPendingPatches(DOC, -1)).map((r) => r.request_id)).toEqual(['later']);
    expect((await a.queryPendingPatches(OTHER, -1)).map((r) => r.path)).toEqual(['/o']);
    expect([...(await a.processBackendChanges(DOC, 2, []))]).toEqual([]);
  });

  it("renews the download lease in the batch's write only under the holder's current token", async () => {
    const { a } = pages();
    const first = (await a.tryClaim(DOC, 'downloadProcess', 5000)).lease!;
    clock += 1000;
    await a.processBackendChanges(DOC, 0, [change(1, 'x')], { token: first, duration: 5000 });
    expect((await a.getState(DOC)).downloadProcess).toMatchObject({
      cursor: 1,
      lockedUntil: clock + 5000,
      lease: first
    });
    const second = (await a.tryClaim(DOC, 'downloadProcess', 5000)).lease!;
    const claimedUntil = clock + 5000;
    clock += 1000;
    await a.processBackendChanges(DOC, 1, [change(2, 'y')], { token: first, duration: 5000 });
    expect((await a.getState(DOC)).downloadProcess).toMatchObject({
      cursor: 2,
      lockedUntil: claimedUntil,
      lease: second
    });
  });

  it('refuses a seq at or below the cursor and a batch after a moved cursor', async () => {
    const { a, b } = pages();
    await expect(a.processBackendChanges(DOC, 0, [change(0, 'x')])).rejects.toThrow(
      'Backend protocol violation: received seq 0 but prevLastSeq was 0'
    );
    await a.processBackendChanges(DOC, 0, [change(1, 'x')]);
    await expect(b.processBackendChanges(DOC, 0, [change(1, 'x')])).rejects.toThrow(
      'Race condition detected: expected lastSeq=0 but DB has 1'
    );
    expect((await b.queryCommittedPatches(DOC, -1)).length).toBe(1);
  });

  it('accepts a stored row with the same contents and aborts on different contents', async () => {
    const { a } = pages();
    await a.processBackendChanges(DOC, 0, [change(1, 'x')]);
    await a.updateState(DOC, { lastSeq: 0 });
    await a.processBackendChanges(DOC, 0, [change(1, 'x'), change(2, 'y')]);
    expect(console.warn).toHaveBeenCalledWith(
      '[processBackendChanges] Patch 0 for seq 1 already exists (idempotent)'
    );
    expect((await a.getState(DOC)).lastSeq).toBe(2);
    await a.updateState(DOC, { lastSeq: 1 });
    await expect(
      a.processBackendChanges(DOC, 1, [change(2, 'y', [patch('/p2', 'different')]), change(3, 'z')])
    ).rejects.toThrow(/different data/);
    expect((await a.queryCommittedPatches(DOC, -1)).map((r) => r.seq)).toEqual([1, 2]);
    expect((await a.getState(DOC)).lastSeq).toBe(1);
  });

  it('drops every pending row and frees the upload lease on revocation', async () => {
    const { a, b } = pages();
    await a.writeLocalPatches(DOC, 'r1', [patch('/a'), patch('/b')]);
    await a.writeLocalPatches(OTHER, 'r2', [patch('/a')]);
    await a.tryClaim(DOC, 'uploadProcess', 5000);
    expect(await b.discardPendingAndReleaseUpload(DOC)).toBe(2);
    expect(await a.queryPendingPatches(DOC, -1)).toEqual([]);
    expect((await a.queryPendingPatches(OTHER, -1)).length).toBe(1);
    expect((await a.getState(DOC)).uploadProcess!.holder).toBeUndefined();
  });

  it('stores the scope and falls back to the feed', async () => {
    const factory = new IDBFactory();
    const store = new LocalStore({
      indexedDB: () => factory,
      keyRange: IDBKeyRange,
      feed: () => ({ handleLocalChange: () => {}, scopeOf: () => 'r' })
    });
    expect(await store.getDocumentScope(DOC)).toBe('r');
    await store.updateState(DOC, { scope: 'rw' });
    expect(await store.getDocumentScope(DOC)).toBe('rw');
  });

  it('opens again after close', async () => {
    const { a } = pages();
    await a.updateState(DOC, { isSynced: true });
    a.close();
    expect((await a.getState(DOC)).isSynced).toBe(true);
  });
});
