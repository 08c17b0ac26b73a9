import { IDBFactory, IDBKeyRange } from 'fake-indexeddb';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { LOCAL_DB_NAME, LocalDatabaseHandle } from '../../src/lib/storage/localDatabase';
import { LocalStore } from '../../src/lib/mission/sync/store';

const open = (factory: IDBFactory) =>
  new Promise<IDBDatabase>((resolve, reject) => {
    const req = factory.open(LOCAL_DB_NAME, 1);
    req.onupgradeneeded = () => req.result.createObjectStore('state');
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error);
  });

afterEach(() => vi.restoreAllMocks());

describe('destroyLocalDatabase', () => {
  it('closes and forgets the page connection, then deletes the database', async () => {
    const factory = new IDBFactory();
    const handle = new LocalDatabaseHandle(() => factory);
    const forgotten = vi.fn();
    handle.adopt(await open(factory), forgotten);
    await handle.destroy();
    expect(handle.connection).toBeUndefined();
    expect(forgotten).toHaveBeenCalledOnce();
    expect((await factory.databases()).map((d) => d.name)).not.toContain(LOCAL_DB_NAME);
  });

  it('resolves after the warning when another connection blocks the deletion', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const factory = new IDBFactory();
    const other = await open(factory);
    other.onversionchange = () => {}; // keeps its connection open
    await new LocalDatabaseHandle(() => factory).destroy();
    expect(warn).toHaveBeenCalledWith('[destroyLocalDatabase] delete blocked by open connection');
    other.close();
  });

  it('resolves after the warning when the browser has no IndexedDB', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const missing = new Error('IndexedDB unavailable');
    const handle = new LocalDatabaseHandle(() => {
      throw missing;
    });
    await handle.destroy();
    expect(warn).toHaveBeenCalledWith('[destroyLocalDatabase] delete failed:', missing);
  });

  it("closes the mission store's connection, which opens afresh afterwards", async () => {
    const factory = new IDBFactory();
    const handle = new LocalDatabaseHandle(() => factory);
    const store = new LocalStore({
      indexedDB: () => factory,
      keyRange: IDBKeyRange,
      adopt: (connection, forget) => handle.adopt(connection, forget)
    });
    const first = await store.initDB();
    expect(handle.connection).toBe(first);
    await handle.destroy();
    expect((await factory.databases()).map((d) => d.name)).not.toContain(LOCAL_DB_NAME);
    const second = await store.initDB();
    expect(second).not.toBe(first);
    expect(handle.connection).toBe(second);
  });
});
