// Downloaded blob files as object URLs: one cache per page, at most 20 unpinned names,
// pinned names (thumbnails) never evicted, failed loads forgotten so the next try loads.

export const UNPINNED_LIMIT = 20;

export interface BlobUrlSource {
  getBlobUrl(name: string): Promise<string>;
}

export interface BlobUrlCacheDeps {
  fetch?: (url: string) => Promise<Response>;
  createObjectURL?: (blob: Blob) => string;
  revokeObjectURL?: (url: string) => void;
}

export class BlobUrlCache {
  readonly #entries = new Map<string, Promise<string>>();
  readonly #resolved = new Map<string, string>();
  readonly #order: string[] = [];
  readonly #pinned = new Set<string>();
  readonly #fetch: (url: string) => Promise<Response>;
  readonly #create: (blob: Blob) => string;
  readonly #revoke: (url: string) => void;

  constructor(deps: BlobUrlCacheDeps = {}) {
    this.#fetch = deps.fetch ?? ((url) => fetch(url));
    this.#create = deps.createObjectURL ?? ((blob) => URL.createObjectURL(blob));
    this.#revoke = deps.revokeObjectURL ?? ((url) => URL.revokeObjectURL(url));
  }

  load(source: BlobUrlSource, name: string, options: { pinned?: boolean } = {}): Promise<string> {
    if (options.pinned) {
      this.#pinned.add(name);
      this.#unorder(name);
    }
    const existing = this.#entries.get(name);
    if (existing) {
      if (!this.#pinned.has(name)) this.#touch(name);
      return existing;
    }
    const promise = this.#download(source, name);
    this.#entries.set(name, promise);
    if (!this.#pinned.has(name)) this.#touch(name);
    promise.then(
      (url) => {
        if (this.#entries.get(name) === promise) this.#resolved.set(name, url);
        else this.#revoke(url);
      },
      () => {
        if (this.#entries.get(name) === promise) this.#drop(name);
      }
    );
    this.#evict();
    return promise;
  }

  /** The object URL of a loaded name, or none. */
  cached(name: string): string | undefined {
    return this.#resolved.get(name);
  }

  /** The unpinned names, oldest first (for tests and diagnostics). */
  unpinnedNames(): readonly string[] {
    return [...this.#order];
  }

  async #download(source: BlobUrlSource, name: string): Promise<string> {
    const address = await source.getBlobUrl(name);
    const response = await this.#fetch(address);
    if (!response.ok) throw new Error(`Failed to load blob ${name}: ${response.status}`);
    return this.#create(await response.blob());
  }

  #touch(name: string): void {
    this.#unorder(name);
    this.#order.push(name);
  }
  #unorder(name: string): void {
    const index = this.#order.indexOf(name);
    if (index !== -1) this.#order.splice(index, 1);
  }
  #evict(): void {
    while (this.#order.length > UNPINNED_LIMIT) this.#drop(this.#order[0]!);
  }
  #drop(name: string): void {
    this.#unorder(name);
    this.#entries.delete(name);
    const url = this.#resolved.get(name);
    this.#resolved.delete(name);
    if (url !== undefined) this.#revoke(url);
  }
}

let pageCache: BlobUrlCache | undefined;
const cache = () => (pageCache ??= new BlobUrlCache());

/** The page's cache: the object URL of a blob, downloaded once. */
export const loadBlobUrl = (
  model: BlobUrlSource,
  name: string,
  options: { pinned?: boolean } = {}
): Promise<string> => cache().load(model, name, options);

export const cachedBlobUrl = (name: string): string | undefined => pageCache?.cached(name);
