import { IDBFactory, IDBKeyRange } from 'fake-indexeddb';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ObjectPatch } from '../../src/lib/mission/model/objects';
import { tableGet } from '../../src/lib/mission/model/sharedMap';
import {
  createDocument,
  type ChangeEvent,
  type ChangeNotice,
  type MissionDocument,
  type Timers
} from '../../src/lib/mission/sync/replica';
import { LocalStore, type CommittedChange } from '../../src/lib/mission/sync/store';
import { SyncController } from '../../src/lib/mission/sync/syncController';

const DOC = '11111111-2222-4333-8444-555555555555';
const OBJ = 'aaaaaaaa-0000-4000-8000-000000000001';
const OTHER = 'aaaaaaaa-0000-4000-8000-000000000002';
const SETTINGS = DOC;

class ManualTimers implements Timers {
  now = 0;
  #next = 1;
  readonly queue = new Map<number, { at: number; fn: () => void; every?: number }>();
  setTimeout(fn: () => void, ms: number) {
    const id = this.#next++;
    this.queue.set(id, { at: this.now + ms, fn });
    return id;
  }
  clearTimeout(id: unknown) {
    this.queue.delete(id as number);
  }
  setInterval(fn: () => void, ms: number) {
    const id = this.#next++;
    this.queue.set(id, { at: this.now + ms, fn, every: ms });
    return id;
  }
  clearInterval(id: unknown) {
    this.queue.delete(id as number);
  }
  /** Moves virtual time on, running every timer that falls due, in order. */
  advance(ms: number) {
    const end = this.now + ms;
    for (;;) {
      const due = [...this.queue.entries()]
        .filter(([, t]) => t.at <= end)
        .sort((a, b) => a[1].at - b[1].at)[0];
      if (!due) break;
      const [id, t] = due;
      this.now = t.at;
      if (t.every) t.at += t.every;
      else this.queue.delete(id);
      t.fn();
    }
    this.now = end;
  }
  pending(ms: number) {
    return [...this.queue.values()].filter((t) => !t.every && t.at - this.now === ms).length;
  }
}

function setup(options: { failWrites?: () => boolean } = {}) {
  const factory = new IDBFactory();
  const timers = new ManualTimers();
  const store = new LocalStore({
    indexedDB: () => factory,
    keyRange: IDBKeyRange,
    tabId: 'a',
    now: () => timers.now
  });
  const listeners = new Set<(n: ChangeNotice) => void>();
  const notices: ChangeNotice[] = [];
  const reports: string[] = [];
  const deps = {
    store,
    timers,
    now: () => timers.now,
    failWrites: options.failWrites,
    reportClientError: (event: string) => void reports.push(event),
    notify: (type: ChangeNotice['type'], id: string) => {
      const notice = { type, documentIds: [id] };
      notices.push(notice);
      for (const l of [...listeners]) l(notice);
    },
    subscribeNotices: (l: (n: ChangeNotice) => void) => {
      listeners.add(l);
      return () => listeners.delete(l);
    }
  };
  return { store, timers, deps, notices, reports };
}

const p = (
  path: string,
  value: unknown,
  object_id = OBJ,
  op: ObjectPatch['op'] = 'add',
  object_type = 'mapobject'
): ObjectPatch => ({
  object_id,
  object_type,
  op,
  path,
  value
});
const change = (
  seq: number,
  patches: ObjectPatch[],
  request_id = `remote-${seq}`
): CommittedChange => ({
  seq,
  request_id,
  change_at: `2025-01-01T00:00:${String(seq).padStart(2, '0')}Z`,
  patches
});

let documents: MissionDocument[] = [];
async function open(s: ReturnType<typeof setup>) {
  const doc = await createDocument(DOC, s.deps);
  documents.push(doc);
  s.timers.advance(100); // closes the window of the first refresh's event
  return doc;
}

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'log').mockImplementation(() => {});
});
afterEach(() => {
  documents.forEach((d) => d.dispose());
  documents = [];
  vi.restoreAllMocks();
});

describe('the replica', () => {
  it('refuses an id that is not a UUID', async () => {
    await expect(createDocument('nope', setup().deps)).rejects.toThrow('Invalid UUID format: nope');
  });

  it('replays committed rows, then pending rows, into the view and tells listeners once per window', async () => {
    const s = setup();
    await s.store.processBackendChanges(DOC, 0, [
      change(1, [p('', { caption: 'a' })]),
      change(2, [p('/caption', 'b')])
    ]);
    await s.store.writeLocalPatches(DOC, 'mine', [p('/caption', 'c')]);
    const doc = await open(s);
    expect(doc.wasNew).toBe(false);
    expect(doc.getObjects().get(OBJ)!.properties).toEqual({ caption: 'c' });
    expect(doc.getCommittedObjects().get(OBJ)!.properties).toEqual({ caption: 'b' });
    expect(doc.getCommittedObjects().get(OBJ)!._meta).toMatchObject({
      _seq: 2,
      caption: { _seq: 2 }
    });
    expect(doc.getObjectsByType('mapobject')).toHaveLength(1);
    expect([...doc.getPendingObjectIds()]).toEqual([OBJ]);

    const events: ChangeEvent[] = [];
    doc.onRemoteChange((e) => events.push(e));
    await s.store.processBackendChanges(DOC, 2, [change(3, [p('/x', 1)])]);
    await doc.refreshFromIndexedDB();
    await s.store.processBackendChanges(DOC, 3, [change(4, [p('/y', 2)])]);
    await doc.refreshFromIndexedDB();
    expect(events).toEqual([]);
    s.timers.advance(100);
    expect(events).toEqual([
      {
        remote: true,
        changes: [
          { object_id: OBJ, object_type: 'mapobject' },
          { object_id: OBJ, object_type: 'mapobject' }
        ]
      }
    ]);
    expect(doc.getObjects().get(OBJ)!.properties).toEqual({ caption: 'c', x: 1, y: 2 });
  });

  it('a rebuild keeps the bodies of objects that no change touched', async () => {
    const s = setup();
    await s.store.processBackendChanges(DOC, 0, [
      change(1, [
        p('', { caption: 'a', nodes: { '00001': { x: 1 } } }),
        p('', { caption: 'z' }, OTHER)
      ])
    ]);
    const doc = await open(s);
    const before = doc.getObjects().get(OBJ)!.properties as Record<string, unknown>;
    const other = doc.getObjects().get(OTHER)!.properties;
    await s.store.processBackendChanges(DOC, 1, [change(2, [p('/caption', 'b')])]);
    await doc.refreshFromIndexedDB();
    const after = doc.getObjects().get(OBJ)!.properties as Record<string, unknown>;
    expect(doc.getObjects().get(OTHER)!.properties).toBe(other);
    expect(after).not.toBe(before);
    expect(after['nodes']).toBe(before['nodes']); // only the changed path was copied
    expect(before['caption']).toBe('a'); // the old body was not written into
    expect(after['caption']).toBe('b');
    // a local edit of one object leaves the other's body and the committed body as they were
    doc.schedulePatches([p('/caption', 'c')]);
    expect(doc.getObjects().get(OTHER)!.properties).toBe(other);
    expect(doc.getCommittedObjects().get(OBJ)!.properties).toMatchObject({ caption: 'b' });
  });

  it('a drawing edited here keeps its body through the rebuilds of its commit, and only the edited path is copied', async () => {
    const s = setup();
    const DRAWING = 'aaaaaaaa-0000-4000-8000-000000000003';
    const d = (path: string, value: unknown, op: ObjectPatch['op'] = 'add') =>
      p(path, value, DRAWING, op, 'mapdrawing');
    const nodes = Object.fromEntries(
      Array.from({ length: 400 }, (_, i) => [String(i).padStart(5, '0'), { x: i, y: 0 }])
    );
    await s.store.processBackendChanges(DOC, 0, [
      change(1, [d('', { canvasId: 'm', stroke: 'red', nodes, edges: {} })])
    ]);
    const doc = await open(s);
    doc.schedulePatches([d('/nodes/00007/y', 5)]);
    const edited = doc.getObjects().get(DRAWING)!.properties;
    expect(JSON.parse(JSON.stringify(edited)).nodes['00007']).toEqual({ x: 7, y: 5 });
    doc.commit();
    await vi.waitFor(() => expect(s.notices.map((n) => n.type)).toEqual(['new-local']));
    await doc.refreshFromIndexedDB(); // the commit now pending: the view made again
    expect(doc.getObjects().get(DRAWING)!.properties).toBe(edited);
    const [pending] = await s.store.queryPendingPatches(DOC, -1);
    await s.store.processBackendChanges(DOC, 1, [
      change(2, [d('/nodes/00007/y', 5)], pending!.request_id)
    ]);
    await doc.refreshFromIndexedDB(); // confirmed: committed, no longer pending
    expect(doc.getObjects().get(DRAWING)!.properties).toBe(edited);
    // The committed record holds the body shown, not a copy of its own.
    expect(doc.getCommittedObjects().get(DRAWING)!.properties).toBe(edited);
    // A remote edit of another node makes a new body that shares the untouched nodes.
    await s.store.processBackendChanges(DOC, 2, [change(3, [d('/nodes/00100/x', -1)])]);
    await doc.refreshFromIndexedDB();
    const after = doc.getObjects().get(DRAWING)!.properties;
    expect(after).not.toBe(edited);
    expect(JSON.parse(JSON.stringify(after)).nodes['00100']).toEqual({ x: -1, y: 0 });
    expect(JSON.parse(JSON.stringify(edited)).nodes['00100']).toEqual({ x: 100, y: 0 });
    expect(tableGet(after.nodes, '00050')).toBe(tableGet(edited.nodes, '00050'));
    // A local edit of the shared body leaves the committed one as it was.
    const committed = doc.getCommittedObjects().get(DRAWING)!.properties;
    const stored = JSON.stringify(committed);
    doc.schedulePatches([d('/nodes/00050/x', 7), d('/nodes/00399', null, 'remove')]);
    expect(doc.getCommittedObjects().get(DRAWING)!.properties).toBe(committed);
    expect(JSON.stringify(committed)).toBe(stored);
    expect(
      JSON.parse(JSON.stringify(doc.getObjects().get(DRAWING)!.properties)).nodes['00050']
    ).toEqual({
      x: 7,
      y: 0
    });
  });

  it('commits: local listeners at once, the store, then the remote list with remote false', async () => {
    const s = setup();
    const doc = await open(s);
    expect(doc.wasNew).toBe(true);
    const all: ChangeEvent[] = [];
    doc.onAllChange((e) => all.push(e));
    doc.schedulePatches([p('', { caption: 'new' })]);
    expect(doc.getObjectsByType('mapobject')).toHaveLength(1);
    expect(all).toEqual([]);
    doc.commit();
    expect(all).toEqual([
      { remote: false, changes: [{ object_id: OBJ, object_type: 'mapobject' }] }
    ]);
    await vi.waitFor(() => expect(s.notices.map((n) => n.type)).toEqual(['new-local']));
    expect(doc.getLastCommitTime()).toBe(s.timers.now);
    await doc.refreshFromIndexedDB();
    s.timers.advance(100);
    expect(all[1]).toEqual({
      remote: false,
      changes: [{ object_id: OBJ, object_type: 'mapobject' }]
    });
    expect((await s.store.queryPendingPatches(DOC, -1)).map((r) => r.localSeq)).toEqual([0]);
  });

  it('makes a commit during a write the next commit, with what was scheduled meanwhile', async () => {
    const s = setup();
    const doc = await open(s);
    doc.schedulePatches([p('/a', 1)]);
    doc.commit();
    doc.schedulePatches([p('/b', 2)]);
    doc.commit();
    doc.schedulePatches([p('/c', 3)]);
    await vi.waitFor(async () =>
      expect((await s.store.queryPendingPatches(DOC, -1)).length).toBe(3)
    );
    const rows = await s.store.queryPendingPatches(DOC, -1);
    expect(rows.map((r) => [r.localSeq, r.path])).toEqual([
      [0, '/a'],
      [1, '/b'],
      [1, '/c']
    ]);
    expect(rows[0]!.request_id).not.toBe(rows[1]!.request_id);
  });

  it('keeps failed writes visible, retries after 1000 then 4000 ms (the second commit failed too) and stores them as one commit', async () => {
    let failing = true;
    const s = setup({ failWrites: () => failing });
    const doc = await open(s);
    doc.schedulePatches([p('/a', 1)]);
    doc.commit();
    await vi.waitFor(() => expect(doc.localWritesFailing()).toBe(true));
    expect(s.timers.pending(1000)).toBe(1);
    doc.schedulePatches([p('/b', 2)]);
    doc.commit();
    expect(doc.getObjects().get(OBJ)!.properties).toEqual({ a: 1, b: 2 });
    await doc.refreshFromIndexedDB();
    expect(doc.getObjects().get(OBJ)!.properties).toEqual({ a: 1, b: 2 });
    s.timers.advance(1000);
    await vi.waitFor(() => expect(s.timers.pending(4000)).toBe(1));
    expect(s.reports).toEqual([
      'sync.commit_write_failed',
      'sync.commit_write_failed',
      'sync.commit_write_failed'
    ]);
    failing = false;
    s.timers.advance(4000);
    await vi.waitFor(() => expect(doc.localWritesFailing()).toBe(false));
    const rows = await s.store.queryPendingPatches(DOC, -1);
    expect(rows.map((r) => [r.localSeq, r.path])).toEqual([
      [0, '/a'],
      [0, '/b']
    ]);
  });

  it('leaves the view as it was when schedulePatches fails', async () => {
    const s = setup();
    const doc = await open(s);
    doc.schedulePatches([p('', { a: 1 })]);
    expect(() =>
      doc.schedulePatches([
        p('/b', 2),
        p('/c', 3, 'bbbbbbbb-0000-4000-8000-000000000002'),
        p('/d', 1, OBJ, 'add', 'orgnode')
      ])
    ).toThrow('Object type mismatch: orgnode !== mapobject');
    expect(doc.getObjects().get(OBJ)!.properties).toEqual({ a: 1 });
    expect(doc.getObjects().size).toBe(1);
    doc.commit();
    await vi.waitFor(async () =>
      expect((await s.store.queryPendingPatches(DOC, -1)).length).toBe(1)
    );
  });

  it('leaves a committed change that cannot be applied out of the view, reported once, and goes on', async () => {
    const s = setup();
    await s.store.processBackendChanges(DOC, 0, [
      change(1, [p('', { a: 1 })]),
      change(2, [p('/a', 2), p('', { made: true }, OTHER), p('/missing', 1, OBJ, 'replace')]),
      change(3, [p('/b', 3)])
    ]);
    const doc = await open(s);
    expect(doc.getObjects().get(OBJ)!.properties).toEqual({ a: 1, b: 3 });
    // Nothing of the change is left: no object it made, no stamp it gave.
    expect(doc.getObjects().has(OTHER)).toBe(false);
    const at = (seq: number) => ({ _at: change(seq, []).change_at, _seq: seq });
    expect(doc.getCommittedObjects().get(OBJ)!._meta).toEqual({ ...at(3), b: at(3) });
    await s.store.processBackendChanges(DOC, 3, [change(4, [p('/c', 4)])]);
    await doc.refreshFromIndexedDB();
    await doc.refreshFromIndexedDB();
    expect(doc.getObjects().get(OBJ)!.properties).toEqual({ a: 1, b: 3, c: 4 });
    expect(doc.getCommittedObjects().get(OBJ)!._meta).toEqual({ ...at(4), b: at(3), c: at(4) });
    expect(s.reports).toEqual(['sync.change_apply_failed']);
  });

  it('travels in time: objects as of the cutoff, mapsettings as now, never the unsaved buffer', async () => {
    const s = setup();
    const changes: CommittedChange[] = [
      change(1, [p('', { name: 'm' }, SETTINGS, 'add', 'mapsettings')])
    ];
    for (let seq = 2; seq <= 25; seq++) changes.push(change(seq, [p('/n', seq)]));
    changes.push(change(26, [p('/name', 'renamed', SETTINGS, 'add', 'mapsettings')]));
    await s.store.processBackendChanges(DOC, 0, changes);
    const doc = await open(s);
    doc.schedulePatches([p('/unsaved', true)]);
    const events: ChangeEvent[] = [];
    doc.onRemoteChange((e) => events.push(e));
    doc.beginTimeTravel();
    s.timers.advance(100);
    expect(events[0]).toEqual({
      remote: false,
      changes: [{ object_id: OBJ, object_type: 'mapobject' }]
    });
    expect([...doc.getObjects().keys()]).toEqual([SETTINGS]);
    await doc.setTimeTravelCutoff(10);
    expect(doc.getObjects().get(OBJ)!.properties).toEqual({ n: 10 });
    expect(doc.getObjects().get(SETTINGS)!.properties).toEqual({ name: 'renamed' });
    await doc.setTimeTravelCutoff(20);
    expect(doc.getObjects().get(OBJ)!.properties).toEqual({ n: 20 });
    doc.beginTimeTravel();
    await doc.setTimeTravelCutoff(5);
    expect(doc.getObjects().get(OBJ)!.properties).toEqual({ n: 5 });
    await doc.endTimeTravel();
    expect(doc.getObjects().get(OBJ)!.properties).toEqual({ n: 25, unsaved: true });
  });

  it('travels over a snapshot of rows instead of the store', async () => {
    const s = setup();
    await s.store.processBackendChanges(DOC, 0, [change(1, [p('/n', 1)]), change(2, [p('/n', 2)])]);
    const doc = await open(s);
    const rows = (await s.store.queryCommittedPatches(DOC, -1)).slice(0, 1);
    doc.beginTimeTravel(rows);
    await doc.setTimeTravelCutoff(2);
    expect(doc.getObjects().get(OBJ)!.properties).toEqual({ n: 1 });
  });

  it('blockUntilCurrent resolves at once for a synced document and waits while batches arrive', async () => {
    const s = setup();
    const doc = await open(s);
    await s.store.updateState(DOC, { isSynced: true });
    await doc.blockUntilCurrent();
    await s.store.updateState(DOC, { isSynced: false });
    let settled: string | undefined;
    doc.blockUntilCurrent(1000).then(
      () => (settled = 'resolved'),
      (e: Error) => (settled = e.message)
    );
    await vi.waitFor(() => expect(s.timers.queue.size).toBeGreaterThan(2));
    for (let i = 1; i <= 6; i++) {
      await s.store.updateState(DOC, { lastSeq: i * 10 });
      s.timers.advance(500);
      await vi.waitFor(async () => expect((await s.store.getState(DOC)).lastSeq).toBe(i * 10));
      await new Promise((r) => setTimeout(r, 0));
    }
    expect(settled).toBeUndefined();
    s.deps.notify('synced', DOC);
    await vi.waitFor(() => expect(settled).toBe('resolved'));
  });

  it('blockUntilCurrent fails after the timeout without progress', async () => {
    const s = setup();
    const doc = await open(s);
    const result = doc.blockUntilCurrent(1000).catch((e: Error) => e.message);
    await vi.waitFor(() => expect(s.timers.queue.size).toBeGreaterThan(2));
    s.timers.advance(500);
    await new Promise((r) => setTimeout(r, 10));
    s.timers.advance(1000);
    expect(await result).toBe(`Timeout waiting for document ${DOC} to sync`);
  });
});

describe('the sync controller', () => {
  it('keeps one replica per document and forgets a failed creation', async () => {
    const factory = new IDBFactory();
    let fail = true;
    const store = new LocalStore({
      indexedDB: () => (fail ? (undefined as unknown as IDBFactory) : factory),
      keyRange: IDBKeyRange
    });
    const controller = new SyncController({
      api: { postChanges: async () => ({ ok: true }), getChanges: async () => ({ scope: 'rw' }) },
      store,
      sleep: () => new Promise(() => {}),
      timers: new ManualTimers()
    });
    await expect(controller.changeCurrentlyActive(DOC)).rejects.toThrow();
    fail = false;
    const first = controller.changeCurrentlyActive(DOC);
    expect(controller.changeCurrentlyActive(DOC)).toBe(first);
    const doc = await first;
    documents.push(doc);
    expect(controller.loops.has(DOC)).toBe(true);
  });
});
