// A simulated world for the sync engine: browsers (each with its own database and
// channels), their tabs (each a real SyncController with its replica and both loops),
// the real backend double behind each tab's fetch seam, scripted faults of those
// requests, and one virtual clock for every wait the engine makes. The world runs
// in Node (fake-indexeddb) and in Chromium (its own IndexedDB and BroadcastChannel).
import { MissionApi, type SignedFetch } from '../../src/lib/mission/sync/missionApi';
import type { ObjectPatch } from '../../src/lib/mission/model/objects';
import type { MissionDocument, Timers } from '../../src/lib/mission/sync/replica';
import {
  DocumentRevocations,
  type ChannelFactory,
  type ChannelLike
} from '../../src/lib/mission/sync/revocations';
import { LocalStore } from '../../src/lib/mission/sync/store';
import { SyncController } from '../../src/lib/mission/sync/syncController';
import { SyncLog } from '../../src/lib/mission/sync/syncLog';
import { RequestStalled } from '../../src/lib/requests/errors';

/** What happens to one request of the change routes. */
export type Outcome =
  | { kind: 'ok' }
  | { kind: 'status'; status: number }
  | { kind: 'drop' }
  | { kind: 'commitThenDrop' }
  | { kind: 'slow'; ms: number }
  | { kind: 'stall'; ms: number }
  /** The answer's body breaks off after this share of its bytes. */
  | { kind: 'cut'; share: number };

export type Route = 'GET' | 'POST';

/** One browser's storage: a database factory and broadcast channels of its own. */
export interface BrowserStorage {
  indexedDB: IDBFactory;
  keyRange: typeof IDBKeyRange;
  channels: ChannelFactory;
  /** Whether a channel message is still on its way (for channels the world does not deliver). */
  channelsBusy?: () => boolean;
}

export interface Environment {
  /** Fresh storage for browser i of a new world. */
  storage(browser: number, run: string): BrowserStorage;
  /** The double's origin; the change routes run unsigned. */
  origin: string;
  control(path: string, body?: unknown): Promise<unknown>;
  /** One turn of the event loop (after pending I/O callbacks). */
  nextTurn(): Promise<void>;
  fetch: typeof fetch;
}

export interface Accepted {
  browser: number;
  tab: string;
  requestId: string;
  patches: ObjectPatch[];
  at: number;
}

export const START_TIME = 1_700_000_000_000;

class Closed extends Error {
  constructor() {
    super('page closed');
  }
}

interface Timer {
  at: number;
  order: number;
  fn: () => void;
  every?: number;
  owner: Tab;
}

/** In-memory broadcast channels of one browser, delivered a turn later as a browser does. */
export class ChannelHub {
  readonly #listeners = new Map<string, Set<{ fn: (e: MessageEvent) => void; channel: object }>>();
  queued = 0;
  readonly #turn: () => Promise<void>;
  constructor(turn: () => Promise<void>) {
    this.#turn = turn;
  }
  factory: ChannelFactory = (name) => {
    const self = {};
    const hub = this;
    const set = this.#listeners.get(name) ?? new Set();
    this.#listeners.set(name, set);
    const mine: { fn: (e: MessageEvent) => void; channel: object }[] = [];
    return {
      postMessage(message: unknown) {
        const data = structuredClone(message);
        const targets = [...set].filter((l) => l.channel !== self);
        hub.queued += 1;
        void hub.#turn().then(() => {
          hub.queued -= 1;
          for (const t of targets) if (set.has(t)) t.fn({ data } as MessageEvent);
        });
      },
      addEventListener(_type: 'message', fn: (e: MessageEvent) => void) {
        const entry = { fn, channel: self };
        mine.push(entry);
        set.add(entry);
      },
      close() {
        for (const entry of mine) set.delete(entry);
      }
    };
  };
}

export class Browser {
  readonly index: number;
  readonly storage: BrowserStorage;
  offset = 0;
  /** 403 answers that may revoke: a refused upload, or a download asked while synced. */
  reasons = 0;
  readonly plans: Record<Route, Outcome[]> = { GET: [], POST: [] };
  /** When each discard of pending commits (after a refused upload) ended. */
  readonly discards: number[] = [];
  constructor(index: number, storage: BrowserStorage) {
    this.index = index;
    this.storage = storage;
  }
}

export class Tab {
  readonly id: string;
  readonly browser: Browser;
  readonly reasonsAtStart: number;
  closed = false;
  controller!: SyncController;
  doc: MissionDocument | undefined;
  readonly sleeps = new Set<() => void>();
  readonly channels: ChannelLike[] = [];
  constructor(id: string, browser: Browser) {
    this.id = id;
    this.browser = browser;
    this.reasonsAtStart = browser.reasons;
  }
}

export class World {
  readonly env: Environment;
  readonly docId: string;
  readonly browsers: Browser[];
  readonly tabs: Tab[] = [];
  readonly accepted: Accepted[] = [];
  readonly outside: string[] = [];
  /** Failures of the engine that must never happen (a loop ending outright...). */
  readonly faults: string[] = [];
  t = START_TIME;
  #events = 0;
  #busy = 0;
  #order = 0;
  #tabs = 0;
  readonly #timers = new Set<Timer>();

  constructor(env: Environment, docId: string, browsers: number) {
    this.env = env;
    this.docId = docId;
    this.browsers = Array.from(
      { length: browsers },
      (_, i) => new Browser(i, env.storage(i, docId))
    );
  }

  get live(): Tab[] {
    return this.tabs.filter((t) => !t.closed);
  }

  #event(): number {
    return ++this.#events;
  }

  #schedule(owner: Tab, ms: number, fn: () => void, every?: number): Timer | undefined {
    if (owner.closed) return undefined;
    const timer: Timer = { at: this.t + Math.max(0, ms), order: ++this.#order, fn, every, owner };
    this.#timers.add(timer);
    return timer;
  }

  #sleep(owner: Tab, ms: number): Promise<void> {
    if (owner.closed) return Promise.reject(new Closed());
    return new Promise<void>((resolve, reject) => {
      const cancel = () => {
        this.#timers.delete(timer!);
        reject(new Closed());
      };
      const timer = this.#schedule(owner, ms, () => {
        owner.sleeps.delete(cancel);
        resolve();
      });
      owner.sleeps.add(cancel);
    });
  }

  #timersOf(owner: Tab): Timers {
    return {
      setTimeout: (fn, ms) => this.#schedule(owner, ms, fn),
      clearTimeout: (h) => void this.#timers.delete(h as Timer),
      setInterval: (fn, ms) => this.#schedule(owner, ms, fn, Math.max(1, ms)),
      clearInterval: (h) => void this.#timers.delete(h as Timer)
    };
  }

  /** Runs every callback the engine has queued until nothing moves any more. */
  async settle(): Promise<void> {
    let idle = 0;
    for (let turn = 0; idle < 3; turn++) {
      await this.env.nextTurn();
      const busy = this.#busy > 0 || this.browsers.some((b) => b.storage.channelsBusy?.() ?? false);
      idle = busy ? 0 : idle + 1;
      if (turn > 500_000) throw new Error('the engine never came to rest');
    }
  }

  /** Moves virtual time on by ms, running each timer that falls due in order. */
  async advance(ms: number): Promise<void> {
    const end = this.t + ms;
    await this.settle();
    for (;;) {
      let next: Timer | undefined;
      for (const timer of this.#timers)
        if (
          timer.at <= end &&
          (!next || timer.at < next.at || (timer.at === next.at && timer.order < next.order))
        )
          next = timer;
      if (!next) break;
      this.t = Math.max(this.t, next.at);
      if (next.every) next.at += next.every;
      else this.#timers.delete(next);
      next.fn();
      await this.settle();
    }
    this.t = end;
  }

  /** The store of a tab: every operation counted while it runs, refused once the tab closed. */
  #store(tab: Tab): LocalStore {
    const browser = tab.browser;
    const store = new LocalStore({
      indexedDB: () => browser.storage.indexedDB,
      keyRange: browser.storage.keyRange,
      tabId: tab.id,
      now: () => this.t + browser.offset,
      reportClientError: () => {},
      reload: () => {}
    });
    const world = this;
    for (const name of Object.getOwnPropertyNames(LocalStore.prototype)) {
      if (name === 'constructor' || name === 'now' || name === 'close') continue;
      const original = (store as unknown as Record<string, unknown>)[name];
      if (typeof original !== 'function') continue;
      (store as unknown as Record<string, unknown>)[name] = (...args: unknown[]) => {
        if (tab.closed) return Promise.reject(new Closed());
        world.#busy += 1;
        const result = (original as (...a: unknown[]) => Promise<unknown>).apply(store, args);
        return Promise.resolve(result).then(
          (value) => {
            world.#busy -= 1;
            if (name === 'writeLocalPatches')
              world.accepted.push({
                browser: browser.index,
                tab: tab.id,
                requestId: args[1] as string,
                patches: structuredClone(args[2] as ObjectPatch[]),
                at: world.#event()
              });
            if (name === 'discardPendingAndReleaseUpload') browser.discards.push(world.#event());
            return value;
          },
          (error: unknown) => {
            world.#busy -= 1;
            throw error;
          }
        );
      };
    }
    return store;
  }

  /** A request of the change routes leaving a tab: the browser's next scripted outcome. */
  #fetch(tab: Tab, store: LocalStore): SignedFetch {
    const browser = tab.browser;
    return async (url, init) => {
      if (tab.closed) throw new TypeError('page closed');
      const route: Route = init?.method === 'POST' ? 'POST' : 'GET';
      const outcome = browser.plans[route].shift() ?? { kind: 'ok' };
      const syncedAtSend = route === 'GET' && (await store.getState(this.docId)).isSynced;
      const answer = async (status: number, body: string, headers: Record<string, string> = {}) => {
        if (status === 403 && (route === 'POST' || syncedAtSend)) browser.reasons += 1;
        return new Response(body, { status, headers });
      };
      if (outcome.kind === 'status')
        return answer(outcome.status, JSON.stringify({ error: 'scripted' }));
      if (outcome.kind === 'drop') throw new TypeError('fetch failed');
      if (outcome.kind === 'stall') {
        await this.#sleep(tab, outcome.ms);
        throw new RequestStalled(`${route} /api/change`, 'response');
      }
      const target = url.replace(/^.*?\/api\//, `${this.env.origin}/api/`);
      this.#busy += 1;
      let forwarded: { status: number; body: string; scope: string | null };
      try {
        const response = await this.env.fetch(target, {
          method: route,
          headers: route === 'POST' ? { 'Content-Type': 'application/json' } : {},
          body: route === 'POST' ? (init?.body as string) : undefined
        });
        forwarded = {
          status: response.status,
          body: await response.text(),
          scope: response.headers.get('Quorbel-Document-Scope')
        };
      } finally {
        this.#busy -= 1;
      }
      if (outcome.kind === 'commitThenDrop') throw new TypeError('fetch failed');
      if (outcome.kind === 'slow') await this.#sleep(tab, outcome.ms);
      if (tab.closed) throw new TypeError('page closed');
      if (outcome.kind === 'cut') {
        const bytes = new TextEncoder().encode(forwarded.body);
        const kept = bytes.slice(0, Math.floor(bytes.length * outcome.share));
        const body = new ReadableStream<Uint8Array>({
          start(controller) {
            controller.enqueue(kept);
            controller.error(new TypeError('network error'));
          }
        });
        return new Response(body, {
          status: forwarded.status,
          headers: forwarded.scope ? { 'Quorbel-Document-Scope': forwarded.scope } : {}
        });
      }
      return answer(
        forwarded.status,
        forwarded.body,
        forwarded.scope ? { 'Quorbel-Document-Scope': forwarded.scope } : {}
      );
    };
  }

  /** Opens a new tab in browser b on the document and waits until its replica stands. */
  async open(b: number): Promise<Tab> {
    const browser = this.browsers[b]!;
    const tab = new Tab(`tab-${b}-${++this.#tabs}`, browser);
    this.tabs.push(tab);
    const store = this.#store(tab);
    const channels: ChannelFactory = (name) => {
      const channel = browser.storage.channels(name);
      tab.channels.push(channel);
      return {
        postMessage: (m) => {
          if (!tab.closed) channel.postMessage(m);
        },
        addEventListener: (type, fn) =>
          channel.addEventListener(type, (e) => {
            if (!tab.closed) fn(e);
          }),
        close: () => channel.close()
      };
    };
    const api = new MissionApi({
      fetch: this.#fetch(tab, store),
      apiUrl: (path) => `https://backend.invalid/api${path}`
    });
    tab.controller = new SyncController({
      api,
      store,
      channels,
      revocations: new DocumentRevocations(channels),
      reportClientError: () => {},
      failWrites: () => false,
      timers: this.#timersOf(tab),
      sleep: (ms) => this.#sleep(tab, ms),
      now: () => this.t + browser.offset,
      log: new SyncLog()
    });
    const made = tab.controller.changeCurrentlyActive(this.docId);
    await this.settle();
    tab.doc = await made;
    const loops = tab.controller.loops.get(this.docId);
    void loops?.then(() => {
      if (!tab.closed && !tab.controller.revocations.isRevoked(this.docId))
        this.faults.push(`the loops of ${tab.id} ended`);
    });
    await this.settle();
    return tab;
  }

  /** Closes a tab as the browser does: its waits, requests, timers and channels end. */
  async close(tab: Tab): Promise<void> {
    if (tab.closed) return;
    tab.closed = true;
    for (const timer of [...this.#timers]) if (timer.owner === tab) this.#timers.delete(timer);
    for (const cancel of [...tab.sleeps]) cancel();
    tab.sleeps.clear();
    for (const channel of tab.channels) channel.close();
    tab.controller.store.close();
    await this.settle();
  }

  async reload(tab: Tab): Promise<Tab> {
    await this.close(tab);
    return this.open(tab.browser.index);
  }

  /** A tab's revocation that no 403 could have caused since it opened. */
  unexplainedRevocations(): string[] {
    return this.live
      .filter(
        (tab) =>
          tab.controller.revocations.isRevoked(this.docId) &&
          tab.browser.reasons === tab.reasonsAtStart
      )
      .map((tab) => tab.id);
  }

  async commitOutside(patches: ObjectPatch[][]): Promise<void> {
    const changes = patches.map((p) => ({ request_id: crypto.randomUUID(), patches: p }));
    this.outside.push(...changes.map((c) => c.request_id));
    await this.env.control('feed/commit', { document_id: this.docId, changes });
  }

  async log(): Promise<{ seq: number; request_id: string; patches: ObjectPatch[] }[]> {
    const answer = (await this.env.control(`feed/changes?document_id=${this.docId}`)) as {
      changes: { seq: number; request_id: string; patches: ObjectPatch[] }[];
    };
    return answer.changes;
  }

  async dispose(): Promise<void> {
    for (const tab of this.live) await this.close(tab);
  }
}
