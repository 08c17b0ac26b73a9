import { IDBFactory, IDBKeyRange } from 'fake-indexeddb';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DownloadWorker } from '../../src/lib/mission/sync/downloadWorker';
import {
  AccessRevokedError,
  HttpError,
  MissionApi,
  type PostChangesBody
} from '../../src/lib/mission/sync/missionApi';
import type { ObjectPatch } from '../../src/lib/mission/model/objects';
import { DocumentRevocations, DocumentScopes } from '../../src/lib/mission/sync/revocations';
import { LocalStore, type CommittedChange } from '../../src/lib/mission/sync/store';
import type { ChangeNoticeType, SyncContext } from '../../src/lib/mission/sync/syncContext';
import { SyncLog } from '../../src/lib/mission/sync/syncLog';
import { UploadWorker } from '../../src/lib/mission/sync/uploadWorker';
import { RequestStalled } from '../../src/lib/requests/errors';

const DOC = '11111111-2222-4333-8444-555555555555';
const p = (path: string): ObjectPatch => ({
  object_id: 'o',
  object_type: 'mapobject',
  op: 'add',
  path,
  value: 1
});

class Stop extends Error {}

/** A page's context on a shared database, with virtual time: sleeps only advance the clock. */
function page(factory: IDBFactory, tabId: string, api: SyncContext['api'], maxSleeps = 1000) {
  const waits: number[] = [];
  const notices: ChangeNoticeType[] = [];
  const reports: [string, Record<string, unknown>][] = [];
  const clock = { now: 10_000_000 };
  const store = new LocalStore({
    indexedDB: () => factory,
    keyRange: IDBKeyRange,
    tabId,
    now: () => clock.now
  });
  const ctx: SyncContext = {
    store,
    api,
    revocations: new DocumentRevocations(),
    scopes: new DocumentScopes(),
    now: () => clock.now,
    sleep: async (ms) => {
      waits.push(ms);
      clock.now += ms;
      if (waits.length >= maxSleeps) throw new Stop();
    },
    reportClientError: (e, payload) => reports.push([e, payload]),
    notify: (type) => notices.push(type),
    log: new SyncLog()
  };
  return { ctx, store, waits, notices, reports, clock };
}

beforeEach(() => {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

const noDownload = {
  getChanges: async () => ({ scope: 'rw' as const }),
  postChanges: async () => ({ ok: true as const })
};

describe('UploadWorker', () => {
  it('sends every pending commit in one request and advances the cursor', async () => {
    const sent: PostChangesBody[] = [];
    const api = {
      ...noDownload,
      postChanges: async (b: PostChangesBody) => (sent.push(b), { ok: true as const })
    };
    const a = page(new IDBFactory(), 'a', api);
    for (const r of ['r0', 'r1', 'r2'])
      await a.store.writeLocalPatches(DOC, r, [p(`/${r}`), p(`/${r}b`)]);
    const worker = new UploadWorker(a.ctx, DOC);
    expect(await worker.cycle()).toBe(0);
    expect(sent).toHaveLength(1);
    expect(sent[0]!.changes.map((c) => [c.request_id, c.patches.map((x) => x.path)])).toEqual([
      ['r0', ['/r0', '/r0b']],
      ['r1', ['/r1', '/r1b']],
      ['r2', ['/r2', '/r2b']]
    ]);
    expect(sent[0]!.changes[0]!.patches[0]).toEqual(p('/r0'));
    expect((await a.store.getState(DOC)).uploadProcess).toMatchObject({
      cursor: 2,
      lockedUntil: 0
    });
    expect((await a.store.queryPendingPatches(DOC, -1)).length).toBe(6);
    await a.store.writeLocalPatches(DOC, 'r3', [p('/x')]);
    await worker.cycle();
    expect(sent[1]!.changes.map((c) => c.request_id)).toEqual(['r3']);
    expect(await worker.cycle()).toBe(1000);
    expect(sent).toHaveLength(2);
  });

  it('backs off 200, 400, 800, 1600, 3200, then 4000 ms, and starts over after a success', async () => {
    let fail = true;
    const api = {
      ...noDownload,
      postChanges: async () => {
        if (fail) throw new RequestStalled('POST /api/change', 'response');
        return { ok: true as const };
      }
    };
    const a = page(new IDBFactory(), 'a', api);
    await a.store.writeLocalPatches(DOC, 'r0', [p('/a')]);
    const worker = new UploadWorker(a.ctx, DOC);
    const waits: (number | 'stop')[] = [];
    for (let i = 0; i < 7; i++) waits.push(await worker.cycle());
    expect(waits).toEqual([200, 400, 800, 1600, 3200, 4000, 4000]);
    expect(a.reports[0]).toEqual([
      'sync.upload.stalled',
      {
        documentId: DOC,
        error: expect.stringContaining('stalled awaiting response'),
        consecutiveErrors: 1
      }
    ]);
    fail = false;
    expect(await worker.cycle()).toBe(0);
    fail = true;
    await a.store.writeLocalPatches(DOC, 'r1', [p('/b')]);
    expect(await worker.cycle()).toBe(200);
  });

  it('polls every 1100 ms and sends nothing while another page holds the lease', async () => {
    const postChanges = vi.fn(async () => ({ ok: true as const }));
    const factory = new IDBFactory();
    const a = page(factory, 'a', { ...noDownload, postChanges }, 6);
    const b = page(factory, 'b', { ...noDownload, postChanges });
    a.clock.now = b.clock.now;
    await a.store.writeLocalPatches(DOC, 'r0', [p('/a')]);
    await b.store.tryClaim(DOC, 'uploadProcess', 5000);
    await expect(new UploadWorker(a.ctx, DOC).run()).rejects.toBeInstanceOf(Stop);
    expect(a.waits.slice(0, 4)).toEqual([100, 1000, 100, 1000]);
    expect(postChanges).not.toHaveBeenCalled();
  });

  it('halves a send answered 413 and reports a single too-large change once', async () => {
    const sizes: number[] = [];
    const api = {
      ...noDownload,
      postChanges: async (b: PostChangesBody) => {
        sizes.push(b.changes.length);
        if (b.changes.length > 2 || b.changes[0]!.request_id === 'huge')
          throw new HttpError(413, 'HTTP 413: ');
        return { ok: true as const };
      }
    };
    const a = page(new IDBFactory(), 'a', api);
    for (let i = 0; i < 5; i++) await a.store.writeLocalPatches(DOC, `r${i}`, [p('/a')]);
    const worker = new UploadWorker(a.ctx, DOC);
    for (let i = 0; i < 5; i++) await worker.cycle();
    expect(sizes).toEqual([5, 2, 2, 1]);
    expect((await a.store.getState(DOC)).uploadProcess!.cursor).toBe(4);
    await a.store.writeLocalPatches(DOC, 'huge', [p('/big')]);
    for (let i = 0; i < 3; i++) await worker.cycle();
    expect(a.reports.filter((r) => r[0] === 'sync.upload.too_large')).toEqual([
      [
        'sync.upload.too_large',
        expect.objectContaining({ documentId: DOC, requestId: 'huge', patchCount: 1 })
      ]
    ]);
  });

  it('drops the pending commits and ends on 403', async () => {
    const api = {
      ...noDownload,
      postChanges: async () => {
        throw new AccessRevokedError(DOC);
      }
    };
    const a = page(new IDBFactory(), 'a', api);
    await a.store.writeLocalPatches(DOC, 'r0', [p('/a')]);
    const posted = vi.spyOn(a.ctx.revocations, 'markRevoked');
    await new UploadWorker(a.ctx, DOC).run();
    expect(posted).toHaveBeenCalledWith(DOC);
    expect(await a.store.queryPendingPatches(DOC, -1)).toEqual([]);
    expect((await a.store.getState(DOC)).uploadProcess!.holder).toBeUndefined();
  });
});

/** The change feed of one document served as the backend would, through the real MissionApi. */
function feedApi(changes: CommittedChange[], options: { status?: () => number | undefined } = {}) {
  const requests: number[] = [];
  const api = new MissionApi({
    apiUrl: (path) => `https://api.test/api${path}`,
    fetch: async (url) => {
      const status = options.status?.();
      if (status) return new Response('refused', { status });
      const q = new URL(url).searchParams;
      const after = Number(q.get('last_seq'));
      requests.push(after);
      const page = changes.filter((c) => c.seq > after).slice(0, Number(q.get('limit')));
      return new Response(page.map((c) => JSON.stringify(c) + '\n').join(''), {
        headers: { 'Quorbel-Document-Scope': 'r' }
      });
    }
  });
  return { api, requests };
}

const committed = (seq: number, request_id = `remote-${seq}`): CommittedChange => ({
  seq,
  request_id,
  change_at: `t${seq}`,
  patches: [p(`/s${seq}`)]
});

describe('DownloadWorker', () => {
  it('fetches 250 changes in three answers, then marks the document synced once', async () => {
    const { api, requests } = feedApi(Array.from({ length: 250 }, (_, i) => committed(i + 1)));
    const a = page(new IDBFactory(), 'a', api);
    const worker = new DownloadWorker(a.ctx, DOC);
    expect(await worker.cycle()).toBe(1000);
    expect(requests).toEqual([0, 100, 200]);
    const state = await a.store.getState(DOC);
    expect([state.lastSeq, state.isSynced, state.scope]).toEqual([250, true, 'r']);
    expect(a.ctx.scopes.get(DOC)).toBe('r');
    expect(a.notices).toEqual(['new-remote', 'new-remote', 'new-remote', 'synced']);
    a.clock.now += 1000;
    await worker.cycle();
    expect(requests).toEqual([0, 100, 200, 250]);
    expect(a.notices.filter((n) => n === 'synced')).toHaveLength(1);
  });

  it('follows an answer of exactly 100 with another request', async () => {
    const { api, requests } = feedApi(Array.from({ length: 100 }, (_, i) => committed(i + 1)));
    const a = page(new IDBFactory(), 'a', api);
    await new DownloadWorker(a.ctx, DOC).cycle();
    expect(requests).toEqual([0, 100]);
  });

  it("removes this page's confirmed commit and posts committed", async () => {
    const a = page(new IDBFactory(), 'a', noDownload);
    await a.store.writeLocalPatches(DOC, 'mine', [p('/m')]);
    const { api } = feedApi([committed(1, 'mine')]);
    a.ctx.api = api;
    await new DownloadWorker(a.ctx, DOC).cycle();
    expect(a.notices).toEqual(['committed', 'synced']);
    expect(await a.store.queryPendingPatches(DOC, -1)).toEqual([]);
  });

  it('waits 1000 ms after a recent pass, but not when the pass time lies ahead of the clock', async () => {
    const { api, requests } = feedApi([committed(1)]);
    const a = page(new IDBFactory(), 'a', api);
    const worker = new DownloadWorker(a.ctx, DOC);
    await worker.cycle();
    expect(await worker.cycle()).toBe(1000);
    expect(requests).toEqual([0]);
    a.clock.now -= 86_400_000;
    await worker.cycle();
    expect(requests).toEqual([0, 1]);
  });

  it('backs off 1000, 2000, 4000, 8000, 16000, then 30000 ms', async () => {
    const { api } = feedApi([], { status: () => 500 });
    const a = page(new IDBFactory(), 'a', api);
    const worker = new DownloadWorker(a.ctx, DOC);
    const waits: (number | 'stop')[] = [];
    for (let i = 0; i < 7; i++) {
      waits.push(await worker.cycle());
      a.clock.now += 1000;
    }
    expect(waits).toEqual([1000, 2000, 4000, 8000, 16000, 30000, 30000]);
  });

  it('ignores a 403 before the first full download and revokes after it', async () => {
    let refuse = false;
    const { api } = feedApi([committed(1)], { status: () => (refuse ? 403 : undefined) });
    const a = page(new IDBFactory(), 'a', api);
    const worker = new DownloadWorker(a.ctx, DOC);
    refuse = true;
    expect(await worker.cycle()).toBe(1000);
    expect(a.ctx.revocations.isRevoked(DOC)).toBe(false);
    refuse = false;
    a.clock.now += 1000;
    await worker.cycle();
    refuse = true;
    a.clock.now += 1000;
    expect(await worker.cycle()).toBe('stop');
    expect(a.ctx.revocations.isRevoked(DOC)).toBe(true);
    await worker.run();
  });

  it('stores nothing of the answer requested ahead when the full answer before it fails', async () => {
    const factory = new IDBFactory();
    const { api, requests } = feedApi(Array.from({ length: 250 }, (_, i) => committed(i + 1)));
    const a = page(factory, 'a', api);
    const b = page(factory, 'b', api);
    // Page B stores the first answer while A handles it: A's store finds the cursor moved.
    let raced = false;
    a.ctx.api = {
      postChanges: async () => ({ ok: true }),
      getChanges: async (id, after, onBatch) =>
        api.getChanges(id, after, async (batch) => {
          if (!raced) {
            raced = true;
            await b.store.processBackendChanges(DOC, 0, batch);
          }
          await onBatch(batch);
        })
    };
    expect(await new DownloadWorker(a.ctx, DOC).cycle()).toBe(1000);
    expect(requests).toEqual([0, 100]);
    expect((await a.store.getState(DOC)).lastSeq).toBe(100);
    expect((await a.store.queryCommittedPatches(DOC, -1)).map((r) => r.seq)).toEqual(
      Array.from({ length: 100 }, (_, i) => i + 1)
    );
    a.clock.now += 1000;
    expect(await new DownloadWorker(a.ctx, DOC).cycle()).toBe(1000);
    expect(requests).toEqual([0, 100, 100, 200]);
    expect((await a.store.queryCommittedPatches(DOC, -1)).map((r) => r.seq)).toHaveLength(250);
  });

  it('fails the pass of the page that lost the race and starts over from the new cursor', async () => {
    const factory = new IDBFactory();
    const changes = [committed(1), committed(2)];
    const { api } = feedApi(changes);
    const a = page(factory, 'a', api);
    const b = page(factory, 'b', api);
    // Page B stores the batch after A read its cursor: A's store finds the cursor moved.
    const slow: SyncContext['api'] = {
      postChanges: async () => ({ ok: true }),
      getChanges: async (id, after, onBatch) =>
        api.getChanges(id, after, async (batch) => {
          await b.store.processBackendChanges(DOC, 0, batch);
          await onBatch(batch);
        })
    };
    a.ctx.api = slow;
    expect(await new DownloadWorker(a.ctx, DOC).cycle()).toBe(1000);
    expect(console.error).toHaveBeenCalledWith(
      '[processBackendChanges]',
      'Race condition detected: expected lastSeq=0 but DB has 2'
    );
    expect((await a.store.queryCommittedPatches(DOC, -1)).map((r) => r.seq)).toEqual([1, 2]);
  });
});

describe('a late 403 of the download', () => {
  it('is judged by the sync state its pass read before asking: no revocation, every commit lands', async () => {
    // The backend: one log, deduplicated by request id; a document it does not know is refused.
    const log: CommittedChange[] = [];
    const held: (() => void)[] = [];
    let holdGets = false;
    const api = new MissionApi({
      apiUrl: (path) => `https://api.test/api${path}`,
      fetch: async (url, init) => {
        if (init?.method === 'POST') {
          const body = JSON.parse(String(init.body)) as PostChangesBody;
          for (const c of body.changes)
            if (!log.some((x) => x.request_id === c.request_id))
              log.push({
                seq: log.length + 1,
                request_id: c.request_id,
                change_at: 't',
                patches: c.patches
              });
          return new Response('{"ok":true}', { headers: { 'Content-Type': 'application/json' } });
        }
        const refused = log.length === 0;
        if (holdGets) await new Promise<void>((resolve) => held.push(resolve));
        if (refused) return new Response('{"error":"no access"}', { status: 403 });
        const after = Number(new URL(url).searchParams.get('last_seq'));
        return new Response(
          log
            .filter((c) => c.seq > after)
            .map((c) => JSON.stringify(c) + '\n')
            .join(''),
          { headers: { 'Quorbel-Document-Scope': 'rw' } }
        );
      }
    });
    const factory = new IDBFactory();
    const a0 = page(factory, 'a0', api);
    const a1 = page(factory, 'a1', api);
    a0.clock.now = a1.clock.now;
    await a0.store.writeLocalPatches(DOC, 'from-a0', [p('/a0')]);
    // A1 asks before the document exists; its answer is slow to come.
    holdGets = true;
    const late = new DownloadWorker(a1.ctx, DOC).cycle();
    await until(() => held.length === 1);
    holdGets = false;
    // Meanwhile A0 uploads its commit and, once A1's lease lapsed, finishes the first sync.
    expect(await new UploadWorker(a0.ctx, DOC).cycle()).toBe(0);
    a0.clock.now += 6000;
    a1.clock.now = a0.clock.now;
    expect(await new DownloadWorker(a0.ctx, DOC).cycle()).toBe(1000);
    expect((await a0.store.getState(DOC)).isSynced).toBe(true);
    held.shift()!();
    expect(await late).toBe(1000);
    expect(a1.ctx.revocations.isRevoked(DOC)).toBe(false);
    // A1's commit made after the late answer goes out and comes back; nothing stays pending.
    await a1.store.writeLocalPatches(DOC, 'from-a1', [p('/a1')]);
    a1.clock.now += 6000;
    expect(await new UploadWorker(a1.ctx, DOC).cycle()).toBe(0);
    expect(await new DownloadWorker(a1.ctx, DOC).cycle()).toBe(1000);
    expect(log.map((c) => c.request_id)).toEqual(['from-a0', 'from-a1']);
    expect(await a1.store.queryPendingPatches(DOC, -1)).toEqual([]);
    // A 403 of a pass that began after the first sync still revokes.
    const refusing = page(factory, 'a2', {
      ...noDownload,
      getChanges: async () => {
        throw new AccessRevokedError(DOC);
      }
    });
    refusing.clock.now = a1.clock.now + 6000;
    expect(await new DownloadWorker(refusing.ctx, DOC).cycle()).toBe('stop');
    expect(refusing.ctx.revocations.isRevoked(DOC)).toBe(true);
  });
});

async function until(done: () => boolean): Promise<void> {
  for (let i = 0; i < 1000 && !done(); i++) await new Promise((r) => setTimeout(r, 1));
  expect(done()).toBe(true);
}
