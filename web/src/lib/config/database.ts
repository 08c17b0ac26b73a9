// The configuration database "quorbel-config": one connection per page, one
// transaction per operation, and the rules between tabs of one origin.
import { reloadPage } from '../platform/reload';
import { completion, request } from '../storage/idb';
import { PageDatabases, pageDatabases } from '../storage/pageDatabases';

export const CONFIG_DB_NAME = 'quorbel-config';
export const CONFIG_DB_VERSION = 2;
export const CONFIG_STORE = 'config';
export const PREFERENCES_STORE = 'documentPreferences';

export interface ConfigRecord {
  id: string;
  [member: string]: unknown;
}

export interface DocumentPreferences {
  documentId: string;
  selectedScbaTeamId?: string;
  defaultTankVolume?: number;
  selectedFloorplanCanvasId?: string;
}

export class ConfigDatabase {
  readonly #factory: () => IDBFactory;
  readonly #reload: () => void;
  readonly #pages: PageDatabases;
  #connection: Promise<IDBDatabase> | undefined;
  #blocked = false;

  /** Without `pages`, leaving a page is not watched (tests outside a page). */
  constructor(
    factory: () => IDBFactory,
    reload: () => void,
    pages: PageDatabases = new PageDatabases(undefined, reload)
  ) {
    this.#factory = factory;
    this.#reload = reload;
    this.#pages = pages;
  }

  /**
   * Whether the pending open waits for another tab's connection of an older version to
   * close. A reload would not help (the other tab still holds it), so the open waits.
   */
  get blocked(): boolean {
    return this.#blocked;
  }

  /** The open connection, opened first when there is none. */
  open(): Promise<IDBDatabase> {
    this.#connection ??= this.#openNew().then(
      (db) => {
        this.#blocked = false;
        return db;
      },
      (error: unknown) => {
        this.#blocked = false;
        this.#connection = undefined;
        console.error('[Config] Failed to open database:', error);
        throw error;
      }
    );
    return this.#connection;
  }

  #openNew(): Promise<IDBDatabase> {
    return this.#pages.open(this.#factory, CONFIG_DB_NAME, CONFIG_DB_VERSION, {
      upgrade: (db, event) => {
        console.log(
          `[Config] Database upgrade from version ${event.oldVersion} to ${event.newVersion}`
        );
        if (event.oldVersion < 1 && !db.objectStoreNames.contains(CONFIG_STORE))
          db.createObjectStore(CONFIG_STORE, { keyPath: 'id' });
        if (event.oldVersion < 2 && !db.objectStoreNames.contains(PREFERENCES_STORE))
          db.createObjectStore(PREFERENCES_STORE, { keyPath: 'documentId' });
      },
      blocked: () => {
        console.log('[Config] Database upgrade blocked by another tab, waiting for it');
        this.#blocked = true;
      },
      versionChange: (db) => {
        console.log('[Config] Database version changed by another tab, reloading page');
        db.close();
        this.#connection = undefined;
        this.#reload();
      },
      // The page was left: the connection is closed; the next operation opens anew.
      left: () => {
        this.#connection = undefined;
      },
      closed: () => {
        // The browser ends the connection itself when the origin's storage is cleared
        // (the logout page's Clear-Site-Data): the old login's state must not run on.
        console.log('[Config] Database connection terminated');
        this.#connection = undefined;
        this.#reload();
      }
    });
  }

  /** Whether the origin has the database already, without creating it. */
  async exists(): Promise<boolean> {
    const factory = this.#factory();
    if (typeof factory.databases !== 'function') return true;
    try {
      const list = await factory.databases();
      return list.some((d) => d.name === CONFIG_DB_NAME);
    } catch {
      return true;
    }
  }

  async read<T>(store: string, key: string): Promise<T | undefined> {
    const db = await this.open();
    const tx = db.transaction(store, 'readonly');
    const value = (await request(tx.objectStore(store).get(key))) as T | undefined;
    return value;
  }

  async write(store: string, value: object): Promise<void> {
    const db = await this.open();
    const tx = db.transaction(store, 'readwrite');
    tx.objectStore(store).put(value);
    await completion(tx);
  }

  async remove(store: string, key: string): Promise<void> {
    const db = await this.open();
    const tx = db.transaction(store, 'readwrite');
    tx.objectStore(store).delete(key);
    await completion(tx);
  }

  async clear(store: string): Promise<void> {
    const db = await this.open();
    const tx = db.transaction(store, 'readwrite');
    tx.objectStore(store).clear();
    await completion(tx);
  }

  /** Reads, changes and writes one record in one read-write transaction. */
  async update<T extends object>(store: string, key: string, change: (old: T | undefined) => T) {
    const db = await this.open();
    const tx = db.transaction(store, 'readwrite');
    const os = tx.objectStore(store);
    const old = (await request(os.get(key))) as T | undefined;
    os.put(change(old));
    await completion(tx);
  }
}

/** The page's configuration database. */
export const configDatabase = new ConfigDatabase(() => indexedDB, reloadPage, pageDatabases);

export const openConfigDatabase = (): Promise<IDBDatabase> => configDatabase.open();
export const configDatabaseExists = (): Promise<boolean> => configDatabase.exists();
/** Deletes every record of "config"; "documentPreferences" stays. */
export const clearConfigStore = (db: ConfigDatabase = configDatabase): Promise<void> =>
  db.clear(CONFIG_STORE);
