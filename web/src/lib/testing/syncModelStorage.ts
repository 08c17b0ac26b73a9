// The browser's own storage for the sync engine's model-based test: every simulated
// browser of the world gets the page's IndexedDB and BroadcastChannel, each under
// names of its own, and the world learns when a channel message is still on its way.
import type { ChannelFactory, ChannelLike } from '../mission/sync/revocations';

/** The page's IndexedDB with every database name given a suffix. */
function renamedFactory(suffix: string): IDBFactory {
  if (suffix === '') return indexedDB;
  return {
    open: (name: string, version?: number) => indexedDB.open(`${name}${suffix}`, version),
    deleteDatabase: (name: string) => indexedDB.deleteDatabase(`${name}${suffix}`),
    databases: () => indexedDB.databases(),
    cmp: (a: unknown, b: unknown) => indexedDB.cmp(a, b)
  } as IDBFactory;
}

/** Real broadcast channels under suffixed names, counting the messages not yet received. */
function countedChannels(suffix: string): { channels: ChannelFactory; busy: () => boolean } {
  const open = new Map<string, Set<{ waiting: number }>>();
  const channels: ChannelFactory = (name) => {
    const real = new BroadcastChannel(`${name}${suffix}`);
    const peers = open.get(name) ?? new Set();
    open.set(name, peers);
    const me = { waiting: 0 };
    peers.add(me);
    real.addEventListener('message', () => (me.waiting = Math.max(0, me.waiting - 1)));
    const channel: ChannelLike = {
      postMessage(message) {
        for (const peer of peers) if (peer !== me) peer.waiting += 1;
        real.postMessage(message);
      },
      addEventListener: (type, listener) => real.addEventListener(type, listener),
      close() {
        peers.delete(me);
        me.waiting = 0;
        real.close();
      }
    };
    return channel;
  };
  return {
    channels,
    busy: () => [...open.values()].some((peers) => [...peers].some((p) => p.waiting > 0))
  };
}

export function browserStorage(browser: number) {
  const suffix = browser === 0 ? '' : `-browser${browser}`;
  const { channels, busy } = countedChannels(suffix);
  return {
    indexedDB: renamedFactory(suffix),
    keyRange: IDBKeyRange,
    channels,
    channelsBusy: busy
  };
}

/** One turn of the page's event loop, after the tasks already queued. */
export function nextTurn(): Promise<void> {
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(0);
  });
}
