// The page's IndexedDB connections and unfinished transactions, known in one place, so
// that a page that is left never keeps work of its own that blocks the next page.
//
// The browsers keep a left page frozen in memory (the back/forward cache) together with
// its database work: an upgrade still pending, or a transaction not yet finished, then
// holds its database or stores, and every later page of the origin waits on them with
// no answer. So on `pagehide` every unfinished transaction is aborted and every
// connection closed; opens wait while the page is hidden; and while an open is pending
// the page keeps an `unload` listener, which keeps the browsers from caching it, until
// the open settles. A page shown again from the cache (`pageshow` with `persisted`)
// opens its databases anew on their next use, writes again what leaving cut off, and
// reloads when leaving cut off other work (a start half done).
import { reloadPage } from '../platform/reload';
import { openDatabase, type OpenHooks } from './idb';

/** The page's events as this module uses them (the window's, or a test's). */
export interface PageEvents {
  addEventListener(type: string, listener: (event: Event) => void): void;
  removeEventListener(type: string, listener: (event: Event) => void): void;
}

/** The work was cut off because the page was left; it is not a failure of the storage. */
export class PageLeft extends Error {
  override readonly name = 'PageLeft';
  constructor() {
    super('The page was left while its storage was in use');
  }
}

export interface PageOpenHooks extends OpenHooks {
  /** The page was left and closed the connection: forget it, and open anew when needed. */
  left?(db: IDBDatabase): void;
}

/** The `unload` listener that keeps a page with a pending open out of the cache. */
const keepOutOfCache = (): void => {};

export class PageDatabases {
  readonly #page: PageEvents | undefined;
  readonly #reload: () => void;
  readonly #connections = new Map<IDBDatabase, PageOpenHooks>();
  readonly #transactions = new Set<IDBTransaction>();
  readonly #cut = new WeakSet<IDBTransaction>();
  readonly #redo = new Set<() => void>();
  #opening = 0;
  #hidden = false;
  #cutOff = false;
  #shown: Promise<void> = Promise.resolve();
  #show: () => void = () => {};

  /** Without `page` (outside a browser) nothing listens: the page is never left. */
  constructor(page: PageEvents | undefined, reload: () => void) {
    this.#page = page;
    this.#reload = reload;
    page?.addEventListener('pagehide', () => this.#leave());
    page?.addEventListener('pageshow', (event) => {
      if ((event as PageTransitionEvent).persisted) this.#return();
    });
  }

  /** Whether the page was left and not shown again. */
  get hidden(): boolean {
    return this.#hidden;
  }

  /** How many transactions of the page's connections have not finished. */
  get unfinished(): number {
    return this.#transactions.size;
  }

  /** Whether the transaction was aborted because the page was left. */
  wasCut(t: IDBTransaction): boolean {
    return this.#cut.has(t);
  }

  /**
   * Runs `redo` once the page is shown again, in place of the reload that work cut off
   * by leaving otherwise brings (an edit's write: the edit is still in its queue).
   */
  redoWhenShown(redo: () => void): void {
    this.#redo.add(redo);
  }

  /**
   * Opens a database; while the page is hidden the open waits until it is shown. Every
   * transaction of the connection is known until it finishes.
   */
  async open(
    factory: () => IDBFactory,
    name: string,
    version: number,
    hooks: PageOpenHooks = {}
  ): Promise<IDBDatabase> {
    for (;;) {
      if (this.#hidden) await this.#shown;
      const db = await this.#pending(openDatabase(factory, name, version, hooks));
      // Left while the open was pending: the connection would outlive the page's
      // leaving, so it goes, and the open is made again once the page shows.
      if (this.#hidden) {
        db.close();
        continue;
      }
      this.#track(db, hooks);
      return db;
    }
  }

  async #pending<T>(open: Promise<T>): Promise<T> {
    if (this.#opening++ === 0) this.#page?.addEventListener('unload', keepOutOfCache);
    try {
      return await open;
    } finally {
      if (--this.#opening === 0) this.#page?.removeEventListener('unload', keepOutOfCache);
    }
  }

  #track(db: IDBDatabase, hooks: PageOpenHooks): void {
    this.#connections.set(db, hooks);
    const transaction = db.transaction.bind(db);
    const live = this.#transactions;
    const connections = this.#connections;
    // Every transaction of the connection, whoever makes it, is known until it ends. One
    // asked for after leaving closed the connection is cut off as well, not failed.
    db.transaction = ((stores: string | string[], mode?: IDBTransactionMode) => {
      if (!connections.has(db) && this.#hidden) throw new PageLeft();
      const t = transaction(stores, mode);
      live.add(t);
      const end = () => live.delete(t);
      t.addEventListener('complete', end);
      t.addEventListener('abort', end);
      t.addEventListener('error', end);
      return t;
    }) as IDBDatabase['transaction'];
  }

  #leave(): void {
    if (this.#hidden) return;
    this.#hidden = true;
    this.#shown = new Promise((resolve) => (this.#show = resolve));
    if (this.#transactions.size > 0 || this.#opening > 0) this.#cutOff = true;
    for (const t of this.#transactions) {
      this.#cut.add(t);
      try {
        t.abort();
      } catch {
        // finished meanwhile
      }
    }
    this.#transactions.clear();
    const connections = [...this.#connections];
    this.#connections.clear();
    for (const [db, hooks] of connections) {
      db.close();
      hooks.left?.(db);
    }
  }

  #return(): void {
    if (!this.#hidden) return;
    this.#hidden = false;
    const cutOff = this.#cutOff;
    this.#cutOff = false;
    const redo = [...this.#redo];
    this.#redo.clear();
    this.#show();
    if (redo.length > 0) {
      for (const f of redo) f();
      return;
    }
    if (cutOff) this.#reload();
  }
}

/** The page's databases, for every store of the page. */
export const pageDatabases = new PageDatabases(
  typeof window === 'undefined' ? undefined : window,
  reloadPage
);
