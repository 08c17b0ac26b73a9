import { IDBFactory } from 'fake-indexeddb';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CONFIG_DB_NAME, ConfigDatabase } from '../../src/lib/config/database';
import * as records from '../../src/lib/config/records';

function fresh() {
  const factory = new IDBFactory();
  const reload = vi.fn();
  return { factory, reload, db: new ConfigDatabase(() => factory, reload) };
}

function openRaw(factory: IDBFactory, version?: number, upgrade?: (db: IDBDatabase) => void) {
  return new Promise<IDBDatabase>((resolve, reject) => {
    const req =
      version === undefined ? factory.open(CONFIG_DB_NAME) : factory.open(CONFIG_DB_NAME, version);
    req.onupgradeneeded = () => upgrade?.(req.result);
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error);
  });
}

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe('a browser that never ran the web interface', () => {
  it('gets version 2 with both stores and every getter default', async () => {
    const { db, factory } = fresh();
    expect(await db.exists()).toBe(false);
    expect(await records.getGlobalMargins(db)).toEqual({ marginTop: 0, marginBottom: 0 });
    expect(await records.hasSeenDemoTutorial(db)).toBe(false);
    for (const get of [
      records.getIconSize,
      records.getTenantLocale,
      records.getTenantCountry,
      records.getTenantFlags,
      records.getLocaleOverride,
      records.getDemoSessionPrefs,
      records.loadEnrollmentState,
      records.readDeviceRecord
    ])
      expect(await get(db)).toBeUndefined();
    expect(await records.getSelectedScbaTeam('m1', db)).toBeUndefined();
    const conn = await db.open();
    expect(conn.version).toBe(2);
    expect([...conn.objectStoreNames].sort()).toEqual(['config', 'documentPreferences']);
    expect(await db.exists()).toBe(true);
    expect(await db.open()).toBe(conn);
    void factory;
  });
});

describe('upgrade from version 1', () => {
  it('adds documentPreferences and keeps every config record', async () => {
    const { db, factory } = fresh();
    const v1 = await openRaw(factory, 1, (d) => d.createObjectStore('config', { keyPath: 'id' }));
    await new Promise<void>((done) => {
      const tx = v1.transaction('config', 'readwrite');
      tx.objectStore('config').put({ id: 'device-keypair', credentialId: 'c1', tenantId: 't1' });
      tx.objectStore('config').put({ id: 'tenant-locale', locale: 'da' });
      tx.oncomplete = () => done();
    });
    v1.close();
    const log = vi.spyOn(console, 'log').mockImplementation(() => {});
    const conn = await db.open();
    expect(log).toHaveBeenCalledWith('[Config] Database upgrade from version 1 to 2');
    expect([...conn.objectStoreNames].sort()).toEqual(['config', 'documentPreferences']);
    expect(await records.readDeviceRecord(db)).toMatchObject({
      credentialId: 'c1',
      tenantId: 't1'
    });
    expect(await records.getTenantLocale(db)).toBe('da');
  });
});

describe('records', () => {
  it('round-trips the setters and clears only the config store', async () => {
    const { db } = fresh();
    await records.setTenantFlags(['demo-replay'], db);
    await records.setTenantCountry('no', db);
    await records.setLocaleOverride('nb', db);
    await records.setIconSize(48, db);
    await records.setDemoSessionPrefs('a@b.test', true, db);
    await records.markDemoTutorialSeen(db);
    await records.saveEnrollmentState({ tenantName: 'Brann', next: 'admin' }, db);
    await records.setSelectedScbaTeam('m1', 'team-2', db);
    expect(await records.getTenantFlags(db)).toEqual(['demo-replay']);
    expect(await records.getTenantCountry(db)).toBe('no');
    expect(await records.getIconSize(db)).toBe(48);
    expect(await records.getDemoSessionPrefs(db)).toMatchObject({
      email: 'a@b.test',
      marketingConsent: true
    });
    expect(await records.hasSeenDemoTutorial(db)).toBe(true);
    expect(await records.loadEnrollmentState(db)).toMatchObject({
      tenantName: 'Brann',
      next: 'admin'
    });
    await records.clearLocaleOverride(db);
    expect(await records.getLocaleOverride(db)).toBeUndefined();

    await records.clearEnrollmentState(db);
    expect(await records.loadEnrollmentState(db)).toBeUndefined();
    const { clearConfigStore } = await import('../../src/lib/config/database');
    await clearConfigStore(db);
    expect(await records.getTenantFlags(db)).toBeUndefined();
    expect(await records.hasSeenDemoTutorial(db)).toBe(false);
    expect(await records.getSelectedScbaTeam('m1', db)).toBe('team-2');
  });

  it('per-mission preferences keep the other members', async () => {
    const { db } = fresh();
    await records.setSelectedScbaTeam('m1', 'team-2', db);
    await records.setDefaultTankVolume('m1', 6.8, db);
    await records.setDefaultTankVolume('m2', 9, db);
    await records.setSelectedFloorplan('m1', 'canvas-1', db);
    expect(await db.read('documentPreferences', 'm1')).toEqual({
      documentId: 'm1',
      selectedScbaTeamId: 'team-2',
      defaultTankVolume: 6.8,
      selectedFloorplanCanvasId: 'canvas-1'
    });
    expect(await db.read('documentPreferences', 'm2')).toEqual({
      documentId: 'm2',
      defaultTankVolume: 9
    });
  });

  it('getters give defaults and preference operations log when the database fails', async () => {
    const factory = new IDBFactory();
    vi.spyOn(factory, 'open').mockImplementation(() => {
      throw new Error('storage disabled');
    });
    const db = new ConfigDatabase(
      () => factory,
      () => {}
    );
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(await records.getGlobalMargins(db)).toEqual({ marginTop: 0, marginBottom: 0 });
    expect(await records.getTenantFlags(db)).toBeUndefined();
    await expect(records.setSelectedFloorplan('m1', 'c', db)).resolves.toBeUndefined();
    await expect(records.setTenantFlags(['x'], db)).rejects.toThrow('storage disabled');
    await records.clearLocaleOverride(db);
    const lines = error.mock.calls.map((c) => c[0]);
    expect(lines).toContain('[Config] Failed to get global margins:');
    expect(lines).toContain('[Config] Failed to set selected floorplan:');
    expect(lines).toContain('[Config] Failed to open database:');
  });
});

describe('rules between tabs', () => {
  it('deleting the database in another tab closes the connection and reloads', async () => {
    const { db, factory, reload } = fresh();
    await records.setIconSize(32, db);
    const log = vi.spyOn(console, 'log').mockImplementation(() => {});
    await new Promise<void>((done, fail) => {
      const req = factory.deleteDatabase(CONFIG_DB_NAME);
      req.onsuccess = () => done();
      req.onerror = () => fail(req.error);
    });
    expect(reload).toHaveBeenCalledTimes(1);
    expect(log).toHaveBeenCalledWith(
      '[Config] Database version changed by another tab, reloading page'
    );
    // The connection was forgotten: the next operation opens a new database.
    expect(await records.getIconSize(db)).toBeUndefined();
  });

  it('an upgrade blocked by an older open version waits for it, without reloading', async () => {
    const { db, factory, reload } = fresh();
    const old = await openRaw(factory, 1, (d) => d.createObjectStore('config', { keyPath: 'id' }));
    old.onversionchange = () => {}; // the old tab does not give way
    vi.spyOn(console, 'log').mockImplementation(() => {});
    const opening = db.open();
    // A reload would open again behind the same old connection, over and over.
    await vi.waitFor(() => expect(db.blocked).toBe(true));
    expect(reload).not.toHaveBeenCalled();
    old.close();
    await opening;
    expect(db.blocked).toBe(false);
    expect(await records.getIconSize(db)).toBeUndefined();
  });
});
