import { IDBFactory, IDBKeyRange } from 'fake-indexeddb';
import { describe, expect, it, vi } from 'vitest';
import {
  abortableSleep,
  applyOverlay,
  MapsettingsFeed,
  pruneOverlay,
  type UncommittedChange
} from '../../src/lib/mission/sync/mapsettingsFeed';
import {
  DocumentsState,
  GUEST_WRITE_REFUSED
} from '../../src/lib/mission/pages/documentsState.svelte';
import { LoginUnknownError } from '../../src/lib/mission/sync/missionApi';
import { LocalStore } from '../../src/lib/mission/sync/store';
import type { ObjectPatch } from '../../src/lib/mission/model/objects';
import { ClockSkewError } from '../../src/lib/requests/reachability';
import { NetworkError, PageReturnCut, ServerError } from '../../src/lib/requests/errors';

const DOC = '5b0f7f5e-7a8a-4b8e-9d55-0c1f5a3d2e11';
const OTHER = '7c2e1a4b-3d5f-4e6a-8b9c-1d2e3f4a5b6c';
const T = 1_000_000;

const rename = (name: string): ObjectPatch => ({
  object_id: 'ms',
  object_type: 'mapsettings',
  op: 'add',
  path: '/name',
  value: name
});
const change = (requestId: string, more: Partial<UncommittedChange>): UncommittedChange => ({
  requestId,
  patches: [rename(requestId)],
  source: 'direct',
  addedAt: T,
  ...more
});

describe('pruning an overlay against a listing requested at T', () => {
  const pendingOf = (ids: string[]) => async (id: string) => ids.includes(id);
  it.each([
    ['a direct change under 60 s stays', change('a', { addedAt: T - 59_999 }), [], 'kept'],
    ['a direct change of 60 s is dropped', change('a', { addedAt: T - 60_000 }), [], 'dropped'],
    [
      'a direct change without addedAt is dropped',
      change('a', { addedAt: undefined as never }),
      [],
      'dropped'
    ],
    ['an upload change with pending rows stays', change('a', { source: 'upload' }), ['a'], 'kept'],
    [
      'an upload change without pending rows is confirmed',
      change('a', { source: 'upload' }),
      [],
      'confirmed'
    ],
    ['confirmed at T stays', change('a', { confirmedAt: T }), [], 'kept'],
    ['confirmed before T is dropped', change('a', { confirmedAt: T - 1 }), [], 'dropped']
  ])('%s', async (_name, entry, pending, outcome) => {
    const now = T;
    const pruned = await pruneOverlay([entry], T, now, pendingOf(pending));
    if (outcome === 'dropped') expect(pruned).toEqual([]);
    if (outcome === 'kept') expect(pruned).toEqual([entry]);
    if (outcome === 'confirmed') expect(pruned).toEqual([{ ...entry, confirmedAt: now }]);
  });

  it('the second of three staying keeps the third unchanged, whatever its state', async () => {
    const first = change('a', { confirmedAt: T - 5 });
    const second = change('b', { source: 'upload' });
    const third = change('c', { confirmedAt: T - 5 });
    expect(await pruneOverlay([first, second, third], T, T, pendingOf(['b']))).toEqual([
      second,
      third
    ]);
  });
});

describe('applying an overlay', () => {
  it('replaces the state with a whole-body add and skips a patch that fails', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const base = { name: 'Listed', labels: ['a'] };
    const state = applyOverlay(base, [
      change('a', {
        patches: [
          { ...rename(''), path: '', value: { name: 'Whole', kind: 'real' } },
          { ...rename(''), op: 'replace', path: '/missing/deep', value: 1 },
          rename('Renamed')
        ]
      })
    ]);
    expect(state).toEqual({ name: 'Renamed', kind: 'real' });
    expect(base).toEqual({ name: 'Listed', labels: ['a'] });
    expect(warn).toHaveBeenCalledWith(
      '[MapsettingsFeed] Failed to apply overlay patch',
      expect.objectContaining({ requestId: 'a' })
    );
    warn.mockRestore();
  });

  it.each([
    ['a list', []],
    ['a text', 'x'],
    ['null', null]
  ])('reads a whole body of %s as an empty state, and skips what is no patch', (_name, body) => {
    expect(
      applyOverlay({ name: 'L' }, [
        change('a', { patches: [{ ...rename(''), path: '', value: body }] })
      ])
    ).toEqual({});
    expect(
      applyOverlay({ name: 'L' }, [change('a', { patches: [null, 7, rename('R')] as never })])
    ).toEqual({ name: 'R' });
  });
});

function setup(listing: unknown[] = []) {
  const factory = new IDBFactory();
  let now = T;
  const store = new LocalStore({ indexedDB: () => factory, keyRange: IDBKeyRange, now: () => now });
  const api = { listMissions: vi.fn(async () => listing) };
  const revocations = { markRestored: vi.fn() };
  const feed = new MapsettingsFeed({
    api,
    database: store,
    revocations,
    keyRange: IDBKeyRange,
    now: () => now
  });
  return {
    store,
    api,
    feed,
    revocations,
    tick: (ms: number) => (now += ms),
    setListing: (l: unknown[]) => api.listMissions.mockResolvedValue(l)
  };
}

const listing = (id: string, name: string) => ({
  document_id: id,
  mapsettings_id: 'ms',
  name,
  status: 'active',
  kind: 'real',
  owner_tenant_name: '',
  scope: 'rw'
});

describe('snapshots', () => {
  it.each([
    [
      'cut short as the page came back',
      new PageReturnCut('GET /api/missions', T, 'response'),
      false
    ],
    ['refused by the server', new ServerError('GET /api/missions', 500), true]
  ])('a poll %s is reported, and an error only when it is one', async (_name, failure, isError) => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const factory = new IDBFactory();
    const store = new LocalStore({ indexedDB: () => factory, keyRange: IDBKeyRange, now: () => T });
    const reports: string[] = [];
    let slept!: () => void;
    const sleeping = new Promise<void>((r) => (slept = r));
    const feed = new MapsettingsFeed({
      api: { listMissions: vi.fn(async () => Promise.reject(failure)) },
      database: store,
      revocations: { markRestored: vi.fn() },
      keyRange: IDBKeyRange,
      now: () => T,
      reportClientError: (kind) => void reports.push(kind),
      sleep: async () => slept()
    });
    feed.start();
    await sleeping;
    feed.stop();
    expect(error.mock.calls.length > 0).toBe(isError);
    if (!isError) {
      expect(reports).toEqual(['missions.snapshot.cut']);
      expect(warn).toHaveBeenCalled();
    }
    vi.restoreAllMocks();
  });

  it('writes listed missions, skips bad lines and restores listed documents', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { feed, revocations } = setup([listing(DOC, 'One'), 'not an object', { name: 'x' }]);
    const events: unknown[] = [];
    feed.onChange((e) => events.push(e));
    expect(await feed.poll()).toEqual([DOC]);
    const entry = await feed.queryMapsettings(DOC);
    expect(entry).toMatchObject({
      mapsettingsId: 'ms',
      serverState: { name: 'One', status: 'active', kind: 'real' },
      fullState: { name: 'One' },
      scope: 'rw',
      uncommittedPatches: []
    });
    expect(entry).not.toHaveProperty('ownerTenantName');
    expect(revocations.markRestored).toHaveBeenCalledWith(DOC);
    expect(events).toEqual([{ changedDocumentIds: [DOC], source: 'remote' }]);
    expect(feed.scopeOf(DOC)).toBe('rw');
    warn.mockRestore();
  });

  it('a listing that reads as stored changes nothing and tells no one', async () => {
    const { feed, setListing } = setup([listing(DOC, 'One'), listing(OTHER, 'Two')]);
    const events: unknown[] = [];
    feed.onChange((e) => events.push(e));
    expect(await feed.poll()).toEqual([DOC, OTHER]);
    expect(await feed.poll()).toEqual([]);
    setListing([listing(DOC, 'One'), { ...listing(OTHER, 'Two'), labels: ['x'] }]);
    expect(await feed.poll()).toEqual([OTHER]);
    expect((await feed.queryMapsettings(OTHER))!.fullState['labels']).toEqual(['x']);
    expect(events).toEqual([
      { changedDocumentIds: [DOC, OTHER], source: 'remote' },
      { changedDocumentIds: [OTHER], source: 'remote' }
    ]);
  });

  it('an upload change stays while its pending rows exist, is confirmed, then dropped', async () => {
    const { feed, store, tick } = setup([listing(DOC, 'Old')]);
    await store.writeLocalPatches(DOC, 'r1', [rename('New')]);
    await feed.handleLocalChange(DOC, [rename('New')], 'r1', 'upload');
    await feed.poll();
    expect((await feed.queryMapsettings(DOC))!.fullState['name']).toBe('New');
    // The upload committed it: its pending rows go.
    await store.processBackendChanges(DOC, 0, [
      { seq: 1, request_id: 'r1', change_at: '2026-01-01T00:00:00Z', patches: [rename('New')] }
    ]);
    expect(await store.queryPendingPatches(DOC, -1)).toEqual([]);
    tick(10);
    await feed.poll();
    const confirmed = (await feed.queryMapsettings(DOC))!;
    expect(confirmed.uncommittedPatches[0]!.confirmedAt).toBe(T + 10);
    expect(confirmed.fullState['name']).toBe('New');
    tick(10);
    await feed.poll();
    expect((await feed.queryMapsettings(DOC))!.uncommittedPatches).toEqual([]);
  });

  it('an unlisted mission keeps its entry while it has overlay entries', async () => {
    const { feed, tick, setListing } = setup([listing(DOC, 'Listed')]);
    await feed.poll();
    await feed.handleLocalChange(OTHER, [rename('Local')], 'd1', 'direct');
    setListing([]);
    tick(1000);
    await feed.poll();
    expect((await feed.queryMapsettings(OTHER))!.fullState).toEqual({ name: 'Local' });
    expect(await feed.queryMapsettings(DOC)).toBeUndefined();
    tick(60_000);
    expect(await feed.poll()).toEqual([OTHER]);
    expect(await feed.queryAllMapsettings()).toEqual([]);
  });

  it('reads a stored entry of a broken shape as what reads well of it, and polls and takes local changes over it', async () => {
    const { store, feed, tick } = setup([listing(DOC, 'Listed')]);
    const db = await store.initDB();
    const t = db.transaction(['mapsettings-feed'], 'readwrite');
    t.objectStore('mapsettings-feed').put({
      documentId: DOC,
      fullState: 'broken',
      uncommittedPatches: [
        null,
        { requestId: 'no-patches' },
        { requestId: 'bad-patch', patches: [null], source: 'direct', addedAt: T }
      ]
    });
    t.objectStore('mapsettings-feed').put({ documentId: OTHER, uncommittedPatches: 'broken' });
    await new Promise((resolve) => (t.oncomplete = resolve));
    expect(await feed.queryMapsettings(OTHER)).toEqual({
      documentId: OTHER,
      fullState: {},
      uncommittedPatches: []
    });
    await feed.handleLocalChange(DOC, [rename('Local')], 'd1', 'direct');
    expect((await feed.queryMapsettings(DOC))!.fullState).toEqual({ name: 'Local' });
    tick(1000);
    await feed.poll();
    expect((await feed.queryMapsettings(DOC))!.uncommittedPatches.map((c) => c.requestId)).toEqual([
      'd1'
    ]);
    expect(await feed.queryMapsettings(OTHER)).toBeUndefined();
  });
});

function documentsState(feed: MapsettingsFeed | undefined, demo = false) {
  return new DocumentsState({
    feed: () => feed,
    demo: () => demo,
    applyTenantCountry: () => {},
    setTenantFlags: () => {},
    startFlagRefresh: () => {}
  });
}

describe('DocumentsState', () => {
  const quiet = () => {
    vi.spyOn(console, 'log').mockImplementation(() => {});
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
  };

  it('a rename shows at once, and a refused one reverts with its failure', async () => {
    quiet();
    const { feed } = setup([listing(DOC, 'Old')]);
    feed.start();
    await feed.firstSnapshot;
    let release!: () => void;
    const api = {
      getTenantInfo: async () => ({
        forbidden: false,
        tenant_id: 't',
        display_name: 'Oslo',
        locale: 'nb'
      }),
      postChanges: vi.fn(() => new Promise<{ ok: true }>((r) => (release = () => r({ ok: true }))))
    };
    const state = documentsState(feed);
    await state.initialize(api);
    expect(state.tenantName).toBe('Oslo');
    expect(state.list.map((i) => i.name)).toEqual(['Old']);
    const posting = state.updateMetadata({ id: DOC, mapsettings_id: 'ms' }, { name: 'New' });
    await vi.waitFor(() => expect(api.postChanges).toHaveBeenCalled());
    await state.updateList();
    expect(state.list.map((i) => i.name)).toEqual(['New']);
    release();
    await posting;
    api.postChanges.mockRejectedValueOnce(new Error('HTTP 400: no'));
    await expect(state.setMissionStatus({ id: DOC }, 'archived')).rejects.toThrow('HTTP 400');
    await state.updateList();
    expect(state.list[0]!.status).toBe('active');
    feed.stop();
    vi.restoreAllMocks();
  });

  it.each([
    [
      'a guest device',
      async () => ({ forbidden: true }),
      { isGuestMode: true, isInitialized: true }
    ],
    [
      'an unreachable tenant',
      async () => Promise.reject(new NetworkError('GET /api/tenant', new TypeError('x'))),
      { isInitialized: true }
    ],
    [
      'a failing tenant',
      async () => Promise.reject(new ServerError('GET /api/tenant', 503)),
      { isInitialized: true }
    ],
    [
      'an invalid answer',
      async () => ({ forbidden: false }),
      { isInitialized: false, error: 'Invalid tenant info response', loginUnknown: false }
    ],
    [
      'a login the backend does not know',
      async () =>
        Promise.reject(new LoginUnknownError('Failed to get tenant info', 'credential_not_found')),
      { isInitialized: false, loginUnknown: true }
    ]
  ])('initialize with %s', async (_n, getTenantInfo, expected) => {
    quiet();
    const state = documentsState(undefined);
    await state.initialize({ getTenantInfo, postChanges: vi.fn() } as never);
    expect(state).toMatchObject(expected);
    expect(state.loading).toBe(false);
    if (state.isGuestMode)
      await expect(state.setMissionStatus({ id: DOC }, 'archived')).rejects.toThrow(
        GUEST_WRITE_REFUSED
      );
    vi.restoreAllMocks();
  });

  it('a refused clock reaches the caller and is remembered for the notice', async () => {
    quiet();
    const state = documentsState(undefined);
    const api = { getTenantInfo: () => Promise.reject(new ClockSkewError()), postChanges: vi.fn() };
    await expect(state.initialize(api as never)).rejects.toBeInstanceOf(ClockSkewError);
    expect(state).toMatchObject({ clockSkew: true, isInitialized: false, loading: false });
    vi.restoreAllMocks();
  });

  it.each([
    ['a saved language', async () => ({ forbidden: false, tenant_id: 't', locale: 'da' }), 'da'],
    [
      'no answer',
      async () => Promise.reject(new NetworkError('GET /api/tenant', new TypeError('x'))),
      'nb'
    ],
    ['a guest answer', async () => ({ forbidden: true }), 'nb']
  ])('reading the tenant again after %s', async (_n, again, locale) => {
    quiet();
    const state = documentsState(undefined);
    const getTenantInfo = vi
      .fn()
      .mockResolvedValueOnce({ forbidden: false, tenant_id: 't', locale: 'nb' })
      .mockImplementationOnce(again);
    await state.initialize({ getTenantInfo, postChanges: vi.fn() } as never);
    expect(state.tenantLocale).toBe('nb');
    await state.refreshTenant();
    expect(getTenantInfo).toHaveBeenCalledTimes(2);
    expect(state.tenantLocale).toBe(locale);
    vi.restoreAllMocks();
  });

  it('demo mode skips the tenant', async () => {
    quiet();
    const getTenantInfo = vi.fn();
    const state = documentsState(undefined, true);
    await state.initialize({ getTenantInfo, postChanges: vi.fn() } as never);
    expect(getTenantInfo).not.toHaveBeenCalled();
    expect(state.isInitialized).toBe(true);
    vi.restoreAllMocks();
  });
});

describe('the poll wait', () => {
  it('ends at its time or at the abort, and leaves no listener on the run signal either way', async () => {
    const run = new AbortController();
    const added = vi.spyOn(run.signal, 'addEventListener');
    const removed = vi.spyOn(run.signal, 'removeEventListener');
    const held = () => added.mock.calls.length - removed.mock.calls.length;
    for (let i = 0; i < 20; i++) await abortableSleep(1, run.signal);
    expect(held()).toBe(0);
    const waiting = abortableSleep(60000, run.signal);
    run.abort();
    await waiting;
    expect(held()).toBe(0);
  });
});
