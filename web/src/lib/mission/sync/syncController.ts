// Room rule: the sync engine imports the model and catalogue rooms, not tracking or pages.
// One per page: the replica of each open document, its two sync loops, and the
// page's two "quorbel-changes" channel objects (one posts, one listens, so that the
// page also hears its own notices).
import { reportClientError as reportPageClientError } from '../../app/clientError';
import { localDatabase } from '../../storage/localDatabase';
import { DownloadWorker } from './downloadWorker';
import type { MissionApi } from './missionApi';
import { createDocument, type ChangeNotice, type MissionDocument, type Timers } from './replica';
import {
  browserChannels,
  DocumentRevocations,
  DocumentScopes,
  type ChannelFactory,
  type ChannelLike
} from './revocations';
import { DEBUG_FAIL_WRITES_KEY, LocalStore, type ClientErrorReporter } from './store';
import { realSleep, type ChangeNoticeType, type SyncContext } from './syncContext';
import { SyncLog } from './syncLog';
import { UploadWorker } from './uploadWorker';
import { mapsettingsFeed } from './mapsettingsFeed';

export const CHANGES_CHANNEL = 'quorbel-changes';

export interface SyncControllerOptions {
  api: Pick<MissionApi, 'postChanges' | 'getChanges'>;
  store: LocalStore;
  channels?: ChannelFactory;
  revocations?: DocumentRevocations;
  scopes?: DocumentScopes;
  reportClientError?: ClientErrorReporter;
  failWrites?: () => boolean;
  timers?: Timers;
  sleep?: (ms: number) => Promise<void>;
  now?: () => number;
  log?: SyncLog;
}

export class SyncController {
  readonly store: LocalStore;
  readonly revocations: DocumentRevocations;
  readonly scopes: DocumentScopes;
  readonly log: SyncLog;
  readonly #options: SyncControllerOptions;
  readonly #documents = new Map<string, Promise<MissionDocument>>();
  readonly #poster: ChannelLike | undefined;
  readonly #listener: ChannelLike | undefined;
  readonly #subscribers = new Set<(notice: ChangeNotice) => void>();
  readonly #context: SyncContext;
  /** The loops of each document, for tests that wait for them to end. */
  readonly loops = new Map<string, Promise<void>>();

  constructor(options: SyncControllerOptions) {
    this.#options = options;
    this.store = options.store;
    this.revocations = options.revocations ?? new DocumentRevocations(options.channels);
    this.scopes = options.scopes ?? new DocumentScopes();
    this.log = options.log ?? new SyncLog();
    this.#poster = options.channels?.(CHANGES_CHANNEL);
    this.#listener = options.channels?.(CHANGES_CHANNEL);
    this.#listener?.addEventListener('message', (event) =>
      this.#dispatch(event.data as ChangeNotice)
    );
    this.#context = {
      store: this.store,
      api: options.api,
      revocations: this.revocations,
      scopes: this.scopes,
      sleep: options.sleep ?? realSleep,
      now: options.now ?? Date.now,
      reportClientError: options.reportClientError ?? reportPageClientError,
      notify: (type, documentId) => this.notify(type, documentId),
      log: this.log
    };
  }

  #dispatch(notice: ChangeNotice): void {
    if (!notice || !Array.isArray(notice.documentIds)) return;
    for (const subscriber of [...this.#subscribers]) subscriber(notice);
  }

  /** Posts {type, documentIds} to every page, this one included. */
  notify(type: ChangeNoticeType, documentId: string): void {
    const message: ChangeNotice = { type, documentIds: [documentId] };
    this.log.line('BroadcastChannel', 'Sending message:', message);
    if (this.#poster) this.#poster.postMessage(message);
    else this.#dispatch(message);
  }

  subscribeNotices(listener: (notice: ChangeNotice) => void): () => void {
    this.#subscribers.add(listener);
    return () => this.#subscribers.delete(listener);
  }

  /** The page's replica of the document, made (and its loops started) on first use. */
  changeCurrentlyActive(documentId: string): Promise<MissionDocument> {
    const known = this.#documents.get(documentId);
    if (known) return known;
    const made = createDocument(documentId, {
      store: this.store,
      notify: (type, id) => this.notify(type, id),
      subscribeNotices: (listener) => this.subscribeNotices(listener),
      reportClientError: this.#options.reportClientError,
      failWrites: this.#options.failWrites,
      timers: this.#options.timers,
      now: this.#options.now
    }).then(
      (document) => {
        this.startSyncWorkers(documentId);
        return document;
      },
      (error: unknown) => {
        this.#documents.delete(documentId);
        throw error;
      }
    );
    this.#documents.set(documentId, made);
    return made;
  }

  /** Starts the document's upload and download loops side by side. */
  startSyncWorkers(documentId: string): void {
    const upload = new UploadWorker(this.#context, documentId).run();
    const download = new DownloadWorker(this.#context, documentId).run();
    const both = Promise.all([upload, download]).then(
      () => undefined,
      (error: unknown) => console.error('[Sync Workers] Fatal error:', error)
    );
    this.loops.set(documentId, both);
  }
}

/** The diagnostic switch: any non-empty value under "quorbel-debug-fail-writes". */
export function debugFailWrites(storage: Pick<Storage, 'getItem'> | undefined): boolean {
  try {
    return Boolean(storage?.getItem(DEBUG_FAIL_WRITES_KEY));
  } catch {
    return false;
  }
}

let pageController: SyncController | undefined;

/**
 * The page's one controller over the browser's own database, channels and local
 * storage, made by the first call (with the page's MissionApi); later calls answer the
 * same one, so that each document has one replica and one pair of loops per page.
 * The loops, the replicas and the store report to one client error reporter, the
 * page's own unless another is given.
 */
export function defaultSyncController(
  api: Pick<MissionApi, 'postChanges' | 'getChanges'>,
  options: Partial<SyncControllerOptions> = {}
): SyncController {
  if (pageController) return pageController;
  const reportClientError = options.reportClientError ?? reportPageClientError;
  pageController = new SyncController({
    api,
    store:
      options.store ??
      new LocalStore({
        indexedDB: () => indexedDB,
        adopt: (connection, forget) => localDatabase.adopt(connection, forget),
        reportClientError,
        feed: mapsettingsFeed
      }),
    channels: options.channels ?? browserChannels,
    failWrites: options.failWrites ?? (() => debugFailWrites(globalThis.localStorage)),
    ...options,
    reportClientError
  });
  return pageController;
}
