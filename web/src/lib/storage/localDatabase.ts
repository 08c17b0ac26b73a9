// The mission workspace's database "quorbel-data" as the frame sees it: the page's one
// connection (the workspace's store hands it over here) and its deletion.
import { deleteDatabase } from './idb';

export const LOCAL_DB_NAME = 'quorbel-data';

export class LocalDatabaseHandle {
  #connection: IDBDatabase | undefined;
  #onForget: (() => void)[] = [];
  readonly #factory: () => IDBFactory;

  constructor(factory: () => IDBFactory) {
    this.#factory = factory;
  }

  /** The store's open connection; destroy() closes it. */
  adopt(connection: IDBDatabase, onForget?: () => void): void {
    this.#connection = connection;
    if (onForget) this.#onForget.push(onForget);
  }

  get connection(): IDBDatabase | undefined {
    return this.#connection;
  }

  /** Closes and forgets the connection, then deletes the database; never fails. */
  destroy(): Promise<void> {
    this.#connection?.close();
    this.#connection = undefined;
    const forget = this.#onForget.splice(0);
    for (const f of forget) f();
    return deleteDatabase(this.#factory, LOCAL_DB_NAME).then(({ outcome, error }) => {
      if (outcome === 'failed') console.warn('[destroyLocalDatabase] delete failed:', error);
      if (outcome === 'blocked')
        console.warn('[destroyLocalDatabase] delete blocked by open connection');
    });
  }
}

export const localDatabase = new LocalDatabaseHandle(() => indexedDB);

export const destroyLocalDatabase = (): Promise<void> => localDatabase.destroy();
