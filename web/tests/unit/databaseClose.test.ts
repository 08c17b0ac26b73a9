// A connection that the browser closes by itself (as clearing the origin's storage
// does) reloads the page, for every database the page holds, without cancelling a
// page load under way.
import { forceCloseDatabase, IDBFactory, IDBKeyRange } from 'fake-indexeddb';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ConfigDatabase } from '../../src/lib/config/database';
import { LocalDatabaseHandle } from '../../src/lib/storage/localDatabase';
import { LocalStore } from '../../src/lib/mission/sync/store';
import { LEAVING_GRACE_MS, PageReloader } from '../../src/lib/platform/reload';

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

function missionStore() {
  const factory = new IDBFactory();
  const reload = vi.fn();
  const handle = new LocalDatabaseHandle(() => factory);
  const store = new LocalStore({
    indexedDB: () => factory,
    keyRange: IDBKeyRange,
    reload,
    adopt: (connection, forget) => handle.adopt(connection, forget)
  });
  return { reload, handle, open: () => store.initDB() };
}

function configDatabase() {
  const factory = new IDBFactory();
  const reload = vi.fn();
  const db = new ConfigDatabase(() => factory, reload);
  return { reload, open: () => db.open() };
}

describe.each([
  ['quorbel-config', configDatabase, '[Config] Database connection terminated'],
  ['quorbel-data', missionStore, '[initDB] Database connection terminated, reloading page']
] as const)('the connection to %s', (_name, make, line) => {
  it('reloads the page when the browser closes it', async () => {
    const held = make();
    const connection = await held.open();
    // The package declares the parameter as the class, but takes the connection.
    forceCloseDatabase(connection as unknown as typeof IDBDatabase);
    expect(held.reload).toHaveBeenCalledTimes(1);
    expect(console.log).toHaveBeenCalledWith(line);
    // Should the reload not happen at once, the next operation opens afresh.
    expect(await held.open()).not.toBe(connection);
  });
});

it('does not reload when the page deletes the mission database itself', async () => {
  const held = missionStore();
  const connection = await held.open();
  await held.handle.destroy();
  expect(held.reload).not.toHaveBeenCalled();
  expect(await held.open()).not.toBe(connection);
});

describe('the page reloader', () => {
  function target() {
    const listeners: [string, () => void][] = [];
    const timers: [() => void, number][] = [];
    const reload = vi.fn();
    const fire = (type: string) => listeners.forEach(([t, f]) => t === type && f());
    return {
      reload,
      timers,
      leave: () => fire('beforeunload'),
      show: () => fire('pageshow'),
      reloader: new PageReloader({
        addEventListener: (type, f) => void listeners.push([type, f]),
        reload,
        setTimeout: (f, ms) => timers.push([f, ms])
      })
    };
  }

  it('reloads at once while the page stays', () => {
    const t = target();
    t.reloader.reload();
    expect(t.reload).toHaveBeenCalledTimes(1);
  });

  it('does not cancel a page load under way: it reloads only should the page still be here', () => {
    const t = target();
    t.leave();
    t.reloader.reload();
    t.reloader.reload();
    expect(t.reload).not.toHaveBeenCalled();
    expect(t.timers.map(([, ms]) => ms)).toEqual([LEAVING_GRACE_MS]);
    t.timers[0]![0]();
    expect(t.reload).toHaveBeenCalledTimes(1);
  });

  it('a page shown again after leaving (back from the cache) reloads at once', () => {
    const t = target();
    t.leave();
    t.show();
    t.reloader.reload();
    expect(t.reload).toHaveBeenCalledTimes(1);
  });
});
