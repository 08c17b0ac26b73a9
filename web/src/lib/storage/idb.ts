// The IndexedDB plumbing the page's databases share: opening with an upgrade step,
// requests and transactions as promises, and deletion that never fails.

/** What a database's owner does around an open. Every member is optional. */
export interface OpenHooks {
  /** Creates what the version needs; runs inside the upgrade transaction. */
  upgrade?(db: IDBDatabase, event: IDBVersionChangeEvent): void;
  /** Another page's connection holds an older version open. */
  blocked?(): void;
  /** Another page upgrades or deletes the database: give way (close) and forget the connection. */
  versionChange?(db: IDBDatabase): void;
  /** The browser closed the connection itself (site data cleared, disk failure). */
  closed?(db: IDBDatabase): void;
}

/** Opens a database at a version; rejects with the browser's error (or the factory's). */
export function openDatabase(
  factory: () => IDBFactory,
  name: string,
  version: number,
  hooks: OpenHooks = {}
): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    const open = factory().open(name, version);
    open.onupgradeneeded = (event) => hooks.upgrade?.(open.result, event);
    open.onblocked = () => hooks.blocked?.();
    open.onerror = () => reject(open.error);
    open.onsuccess = () => {
      const db = open.result;
      const { versionChange, closed } = hooks;
      if (versionChange) db.onversionchange = () => versionChange(db);
      if (closed) db.onclose = () => closed(db);
      resolve(db);
    };
  });
}

/** A request's result, or its error. */
export function request<T>(r: IDBRequest<T>): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    r.onsuccess = () => resolve(r.result);
    r.onerror = () => reject(r.error);
  });
}

/** Resolves once the transaction committed; rejects when it failed or was aborted. */
export function completion(t: IDBTransaction): Promise<void> {
  return new Promise<void>((resolve, reject) => {
    t.oncomplete = () => resolve();
    t.onerror = () => reject(t.error);
    t.onabort = () => reject(t.error ?? new DOMException('Transaction aborted', 'AbortError'));
  });
}

export interface DeleteOutcome {
  outcome: 'deleted' | 'failed' | 'blocked';
  /** Why it failed. */
  error?: unknown;
}

/**
 * Asks for a database's deletion and settles on the first answer: done, failed, or
 * blocked by an open connection (the deletion then waits for it in the browser).
 * Never rejects.
 */
export function deleteDatabase(factory: () => IDBFactory, name: string): Promise<DeleteOutcome> {
  return new Promise((resolve) => {
    let req: IDBOpenDBRequest;
    try {
      req = factory().deleteDatabase(name);
    } catch (error) {
      resolve({ outcome: 'failed', error });
      return;
    }
    req.onsuccess = () => resolve({ outcome: 'deleted' });
    req.onerror = () => resolve({ outcome: 'failed', error: req.error });
    req.onblocked = () => resolve({ outcome: 'blocked' });
  });
}
