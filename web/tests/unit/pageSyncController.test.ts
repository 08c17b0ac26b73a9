// The page's one sync controller: made once, and one client error reporter for its
// loops, replicas and store alike.
import { IDBFactory, IDBKeyRange } from 'fake-indexeddb';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ChannelFactory } from '../../src/lib/mission/sync/revocations';

const DOC = '11111111-2222-4333-8444-555555555555';
const api = { postChanges: async () => ({ ok: true }), getChanges: async () => ({ scope: 'rw' }) };
const channels: ChannelFactory = () => ({
  postMessage: () => {},
  addEventListener: () => {},
  removeEventListener: () => {},
  close: () => {}
});

/** The module afresh, as a new page loads it. */
async function freshPage() {
  vi.resetModules();
  return import('../../src/lib/mission/sync/syncController');
}

// The first import transforms the whole module graph, which on a busy machine takes
// longer than one test may; later fresh imports reuse the transformed files.
beforeAll(async () => {
  await import('../../src/lib/mission/sync/syncController');
}, 120_000);

beforeEach(() => {
  vi.stubGlobal('indexedDB', new IDBFactory());
  vi.stubGlobal('IDBKeyRange', IDBKeyRange);
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const uncloneable = [
  {
    object_id: 'aaaaaaaa-0000-4000-8000-000000000001',
    object_type: 'mapobject',
    op: 'add' as const,
    path: '/f',
    value: { run: () => 1 }
  }
];

describe('defaultSyncController', () => {
  it('is one per page', async () => {
    const { defaultSyncController } = await freshPage();
    const first = defaultSyncController(api as never, { channels });
    const again = defaultSyncController({ ...api } as never, { channels });
    expect(again).toBe(first);
    expect(again.store).toBe(first.store);
  });

  it('hands the store the reporter that the loops are given', async () => {
    const { defaultSyncController } = await freshPage();
    const report = vi.fn();
    const controller = defaultSyncController(api as never, { channels, reportClientError: report });
    await expect(controller.store.writeLocalPatches(DOC, 'r1', uncloneable)).rejects.toThrow(
      '[writeLocalPatches] patch.value is not cloneable'
    );
    expect(report).toHaveBeenCalledWith(
      'sync.structured_clone_failed',
      expect.objectContaining({ documentId: DOC, path: '/f' })
    );
  });

  it("reports to the page's client error reporter by default", async () => {
    const { defaultSyncController } = await freshPage();
    const controller = defaultSyncController(api as never, { channels });
    await expect(controller.store.writeLocalPatches(DOC, 'r1', uncloneable)).rejects.toThrow();
    expect(console.error).toHaveBeenCalledWith(
      '[clientError] sync.structured_clone_failed',
      expect.objectContaining({ documentId: DOC })
    );
  });
});
