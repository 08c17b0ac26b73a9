// Per page: the documents this device lost access to (kept in agreement with the
// other pages over "quorbel-revocation") and the caller's scope per document.
import { writable, type Readable } from 'svelte/store';
import type { Scope } from './store';

export const REVOCATION_CHANNEL = 'quorbel-revocation';

export interface RevocationMessage {
  kind: 'revoked' | 'restored';
  documentId: string;
}

/** What the page needs of a broadcast channel. */
export interface ChannelLike {
  postMessage(message: unknown): void;
  addEventListener(type: 'message', listener: (event: MessageEvent) => void): void;
  close(): void;
}

export type ChannelFactory = (name: string) => ChannelLike;

export const browserChannels: ChannelFactory = (name) => new BroadcastChannel(name);

export class DocumentRevocations {
  readonly #store = writable<ReadonlySet<string>>(new Set());
  #ids: Set<string> = new Set();
  readonly #channel: ChannelLike | undefined;
  readonly subscribe: Readable<ReadonlySet<string>>['subscribe'] = this.#store.subscribe;

  constructor(channels?: ChannelFactory) {
    this.#channel = channels?.(REVOCATION_CHANNEL);
    this.#channel?.addEventListener('message', (event) => {
      const message = event.data as Partial<RevocationMessage> | null;
      if (!message || typeof message.documentId !== 'string') return;
      if (message.kind === 'restored') this.#remove(message.documentId);
      else this.#add(message.documentId);
    });
  }

  get revokedDocumentIds(): ReadonlySet<string> {
    return this.#ids;
  }

  isRevoked(documentId: string): boolean {
    return this.#ids.has(documentId);
  }

  markRevoked(documentId: string): void {
    if (this.#add(documentId)) this.#post({ kind: 'revoked', documentId });
  }

  markRestored(documentId: string): void {
    if (this.#remove(documentId)) this.#post({ kind: 'restored', documentId });
  }

  #post(message: RevocationMessage): void {
    try {
      this.#channel?.postMessage(message);
    } catch (error) {
      console.warn('[DocumentRevocations] could not post:', error);
    }
  }

  #add(id: string): boolean {
    if (this.#ids.has(id)) return false;
    this.#ids = new Set(this.#ids).add(id);
    this.#store.set(this.#ids);
    return true;
  }

  #remove(id: string): boolean {
    if (!this.#ids.has(id)) return false;
    const next = new Set(this.#ids);
    next.delete(id);
    this.#ids = next;
    this.#store.set(this.#ids);
    return true;
  }

  close(): void {
    this.#channel?.close();
  }
}

export class DocumentScopes {
  #scopes: ReadonlyMap<string, Scope> = new Map();
  readonly #store = writable<ReadonlyMap<string, Scope>>(this.#scopes);
  readonly subscribe: Readable<ReadonlyMap<string, Scope>>['subscribe'] = this.#store.subscribe;

  get scopes(): ReadonlyMap<string, Scope> {
    return this.#scopes;
  }

  get(documentId: string): Scope | undefined {
    return this.#scopes.get(documentId);
  }

  /** Replaces the map (so views notice) only when the value differs. */
  set(documentId: string, scope: Scope): void {
    if (this.#scopes.get(documentId) === scope) return;
    this.#scopes = new Map(this.#scopes).set(documentId, scope);
    this.#store.set(this.#scopes);
  }
}

export const SCOPE_REFRESH_MS = 30000;

/**
 * Keeps a shown document's scope fresh from the store: at once, every 30000 ms, on
 * window focus and when the page becomes visible. Answers the function that stops it.
 */
export function keepScopeFresh(
  documentId: string,
  read: (documentId: string) => Promise<Scope | undefined>,
  scopes: DocumentScopes,
  target: { window?: Window; document?: Document } = {
    window: typeof window === 'undefined' ? undefined : window,
    document: typeof document === 'undefined' ? undefined : document
  }
): () => void {
  const refresh = () => {
    read(documentId).then(
      (scope) => {
        if (scope) scopes.set(documentId, scope);
      },
      (error: unknown) => console.warn('Failed to refresh document scope from IDB:', error)
    );
  };
  const onVisible = () => {
    if (target.document?.visibilityState === 'visible') refresh();
  };
  refresh();
  const timer = setInterval(refresh, SCOPE_REFRESH_MS);
  target.window?.addEventListener('focus', refresh);
  target.document?.addEventListener('visibilitychange', onVisible);
  return () => {
    clearInterval(timer);
    target.window?.removeEventListener('focus', refresh);
    target.document?.removeEventListener('visibilitychange', onVisible);
  };
}
