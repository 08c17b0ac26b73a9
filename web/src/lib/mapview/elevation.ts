// Terrain heights of fire-hose key nodes: the two outside elevation services, the
// chain that falls back from one to the next, and the backfill that writes missing
// heights into the mission document.
import { tableEntries, tableGet } from '../mission/model/sharedMap';
import { analyzeDrawing } from '../drawing/graph';
import type { DrawingModel, DrawingNode, DrawingObject } from '../mission/model/drawingModel';
import { lnglat_to_mercator, mercator_to_lnglat } from '../mission/model/projection';
import type { ChangeListener } from '../mission/sync/replica';

export const ELEVATION_LIMIT_MS = 5000;

export interface LatLng {
  lat: number;
  lng: number;
}

export interface ElevationProvider {
  name: string;
  fetchElevation(point: LatLng, signal?: AbortSignal): Promise<number | undefined>;
}

export interface ElevationServices {
  kartverketElevationUrl: string;
  mapServiceElevationUrl: string;
  mapServiceKey: string;
  fetch?: typeof fetch;
}

const isNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/** Full-precision plain decimal text of a coordinate (never exponent form). */
function decimal(v: number): string {
  const text = String(v);
  if (!/e/i.test(text)) return text;
  return v.toFixed(20).replace(/\.?0+$/, '');
}

async function json(response: Response): Promise<unknown> {
  try {
    return await response.json();
  } catch {
    return undefined;
  }
}

export function kartverket_provider(services: ElevationServices): ElevationProvider {
  return {
    name: 'kartverket',
    async fetchElevation(point, signal) {
      const url = new URL(services.kartverketElevationUrl);
      url.searchParams.set('ost', decimal(point.lng));
      url.searchParams.set('nord', decimal(point.lat));
      url.searchParams.set('koordsys', '4326');
      const response = await (services.fetch ?? fetch)(url.toString(), { signal });
      if (!response.ok) throw new Error(`Kartverket answered ${response.status}`);
      const body = (await json(response)) as { punkter?: unknown } | undefined;
      const first = Array.isArray(body?.punkter) ? (body.punkter[0] as { z?: unknown }) : undefined;
      return isNumber(first?.z) ? first.z : undefined;
    }
  };
}

export function maptiler_provider(services: ElevationServices): ElevationProvider {
  return {
    name: 'maptiler',
    async fetchElevation(point, signal) {
      if (!services.mapServiceKey) return undefined;
      const url = new URL(
        `${services.mapServiceElevationUrl}/${decimal(point.lng)},${decimal(point.lat)}.json`
      );
      url.searchParams.set('key', services.mapServiceKey);
      const response = await (services.fetch ?? fetch)(url.toString(), { signal });
      if (!response.ok) throw new Error(`MapTiler answered ${response.status}`);
      const body = await json(response);
      const first = Array.isArray(body) ? body[0] : undefined;
      return Array.isArray(first) && isNumber(first[2]) ? first[2] : undefined;
    }
  };
}

export interface ChainOptions {
  warn?: (...args: unknown[]) => void;
  limitMs?: number;
}

/** Each provider in turn under its own time limit; the first that answers decides. */
export function provider_chain(
  providers: readonly ElevationProvider[],
  options: ChainOptions = {}
): ElevationProvider {
  const warn = options.warn ?? ((...a: unknown[]) => console.warn(...a));
  const limitMs = options.limitMs ?? ELEVATION_LIMIT_MS;
  return {
    name: providers.map((p) => p.name).join('+'),
    async fetchElevation(point, signal) {
      for (let i = 0; i < providers.length; i++) {
        const provider = providers[i]!;
        const own = new AbortController();
        const timer = setTimeout(() => own.abort(new Error(`${provider.name} timed out`)), limitMs);
        const follow = () => own.abort(signal?.reason);
        signal?.addEventListener('abort', follow);
        try {
          if (signal?.aborted) own.abort(signal.reason);
          return await abortable(provider.fetchElevation(point, own.signal), own.signal);
        } catch (failure) {
          const last = i === providers.length - 1;
          if (last || signal?.aborted) throw failure;
          warn(`[Elevation] ${provider.name} failed, trying ${providers[i + 1]!.name}`, failure);
        } finally {
          clearTimeout(timer);
          signal?.removeEventListener('abort', follow);
        }
      }
      return undefined;
    }
  };
}

/** A provider that ignores its signal still ends when the signal fires. */
function abortable<T>(work: Promise<T>, signal: AbortSignal): Promise<T> {
  if (signal.aborted) return Promise.reject(signal.reason);
  return new Promise<T>((resolve, reject) => {
    const stop = () => reject(signal.reason);
    signal.addEventListener('abort', stop, { once: true });
    work.then(
      (v) => {
        signal.removeEventListener('abort', stop);
        resolve(v);
      },
      (e) => {
        signal.removeEventListener('abort', stop);
        reject(e);
      }
    );
  });
}

/** The page's chain: Kartverket first in its market, the tile service always. */
export function make_elevation_provider(
  kartverketMarket: boolean,
  services: ElevationServices,
  options?: ChainOptions
): ElevationProvider {
  const tile = maptiler_provider(services);
  return provider_chain(kartverketMarket ? [kartverket_provider(services), tile] : [tile], options);
}

let pageProvider: ElevationProvider | undefined;

/** The page's one provider chain, built on first use. */
export function elevation_provider(make: () => ElevationProvider): ElevationProvider {
  pageProvider ??= make();
  return pageProvider;
}

/** The place of a node: its x and y, else its lat and lng, else none. */
export function node_place(node: DrawingNode | undefined): LatLng | undefined {
  if (!node) return undefined;
  const n = node as { x?: unknown; y?: unknown; lat?: unknown; lng?: unknown };
  if (isNumber(n.x) && isNumber(n.y)) {
    const [lng, lat] = mercator_to_lnglat(n.x, n.y);
    return { lat, lng };
  }
  if (isNumber(n.lat) && isNumber(n.lng)) return { lat: n.lat, lng: n.lng };
  return undefined;
}

/** Endpoints, then junctions, then pumps of a drawing's network, each once. */
export function key_nodes(drawing: DrawingObject): string[] {
  // Older nodes carry only degrees; the network needs them in metres too.
  const nodes: Record<string, DrawingNode> = {};
  for (const [id, node] of tableEntries(drawing.properties.nodes)) {
    const n = node as { x?: unknown; y?: unknown; lat?: unknown; lng?: unknown } | null;
    if (n && !(isNumber(n.x) && isNumber(n.y)) && isNumber(n.lat) && isNumber(n.lng)) {
      const [x, y] = lnglat_to_mercator(n.lng, n.lat);
      nodes[id] = { ...node, x, y };
    } else nodes[id] = node;
  }
  const graph = analyzeDrawing({ ...drawing.properties, nodes });
  return [...new Set([...graph.endpoints, ...graph.junctions, ...graph.pumps])];
}

export interface BackfillMission {
  onAllChange(listener: ChangeListener): () => void;
  isReadOnly(): boolean;
}

/**
 * Hands this page the turn to write a mission's heights: `lead` is called once the page
 * has it (at once, or when the page that had it goes); the returned function gives the
 * turn up, or stops waiting for it.
 */
export type Leadership = (lead: () => void) => () => void;

/** What the Web Locks interface offers that a leadership needs. */
export interface LockManagerLike {
  request(
    name: string,
    options: { signal?: AbortSignal },
    callback: () => Promise<void>
  ): Promise<unknown>;
}

/**
 * One page of the profile writes the heights of a mission: the one holding the Web Lock
 * of that name. Pages of the same mission see each other's heights through the sync, so
 * asking in each would only spend requests. Without the interface the page leads alone.
 */
export function lock_leadership(name: string, locks: LockManagerLike | undefined): Leadership {
  return (lead) => {
    if (!locks) {
      lead();
      return () => undefined;
    }
    const waiting = new AbortController();
    let release: (() => void) | undefined;
    let ended = false;
    locks
      .request(
        name,
        { signal: waiting.signal },
        () =>
          new Promise<void>((resolve) => {
            release = resolve;
            if (ended) resolve();
            else lead();
          })
      )
      .catch(() => undefined); // given up while waiting: the request ends aborted
    return () => {
      ended = true;
      waiting.abort();
      release?.();
    };
  };
}

/** The wait after a first failed lookup; each failure in a row doubles it, up to the most. */
export const ELEVATION_RETRY_MS = 60_000;
export const ELEVATION_RETRY_MAX_MS = 30 * 60_000;
/**
 * Lookups under way at once: a dead service costs this many failed lookups, not one per
 * node. After a failure one lookup alone tries the service again; its answer lets the
 * rest go.
 */
export const ELEVATION_PARALLEL = 2;

export interface BackfillEnvironment {
  online?: () => boolean;
  addOnlineListener?: (listener: () => void) => () => void;
  log?: (...args: unknown[]) => void;
  /** The page's turn to write the heights; without one the page always writes them. */
  leadership?: Leadership;
  now?: () => number;
  /** Calls `run` after `ms`; the returned function cancels it. */
  setTimer?: (run: () => void, ms: number) => () => void;
}

export interface ElevationBackfill {
  /** Runs a pass; the map calls it when the read-only rule stops holding. */
  readOnlyChanged(): void;
  tearDown(): void;
}

interface Lookup {
  drawingId: string;
  nodeId: string;
  key: string;
}

/**
 * Watches the map drawings and writes a height into every hose key node without
 * one. A height is written only while the node is still where it was asked for. Each
 * node is asked once per place and height source; a failed lookup stops all lookups for
 * a wait that grows with each failure in a row, ended early when the network returns.
 */
export function start_elevation_backfill(
  mission: BackfillMission,
  drawings: Pick<DrawingModel, 'getDrawings' | 'setNodeElevation' | 'commit'>,
  provider: ElevationProvider,
  env: BackfillEnvironment = {}
): ElevationBackfill {
  const online = env.online ?? (() => globalThis.navigator?.onLine !== false);
  const log = env.log ?? ((...a: unknown[]) => console.error(...a));
  const now = env.now ?? (() => Date.now());
  const setTimer =
    env.setTimer ??
    ((run: () => void, ms: number) => {
      const id = setTimeout(run, ms);
      return () => clearTimeout(id);
    });
  const inFlight = new Set<string>();
  /** Nodes the source had no height for, by key: the place it was asked at. */
  const noHeight = new Map<string, string>();
  let queue: Lookup[] = [];
  let leading = !env.leadership;
  let ended = false;
  let wait = 0;
  let retryAt = 0;
  let cancelRetry: (() => void) | undefined;

  const find = (drawingId: string, nodeId: string) =>
    tableGet(drawings.getDrawings().find((d) => d.id === drawingId)?.properties.nodes, nodeId);

  const placeKey = (p: LatLng) => `${p.lat},${p.lng}`;
  const samePlace = (a: LatLng | undefined, b: LatLng) =>
    a !== undefined && a.lat === b.lat && a.lng === b.lng;
  const mayAsk = () => !ended && leading && online() && !mission.isReadOnly();
  const backingOff = () => now() < retryAt;

  function pass(): void {
    if (!mayAsk() || backingOff()) return;
    queue = [];
    for (const drawing of drawings.getDrawings()) {
      if (drawing.properties?.stroke !== 'firehose') continue;
      for (const nodeId of key_nodes(drawing)) {
        const key = `${drawing.id}:${nodeId}`;
        if (!inFlight.has(key)) queue.push({ drawingId: drawing.id, nodeId, key });
      }
    }
    pump();
  }

  /** Starts lookups from the queue up to the limit, each for a node still without a height. */
  function pump(): void {
    while (inFlight.size < (wait === 0 ? ELEVATION_PARALLEL : 1) && queue.length > 0) {
      if (!mayAsk() || backingOff()) return;
      const next = queue.shift()!;
      if (inFlight.has(next.key)) continue;
      const node = find(next.drawingId, next.nodeId);
      if (!node || node.elevation !== undefined) continue;
      const place = node_place(node);
      if (!place || noHeight.get(next.key) === placeKey(place)) continue;
      inFlight.add(next.key);
      void request(next, place);
    }
  }

  function failed(): void {
    wait = wait === 0 ? ELEVATION_RETRY_MS : Math.min(2 * wait, ELEVATION_RETRY_MAX_MS);
    retryAt = now() + wait;
    cancelRetry?.();
    cancelRetry = setTimer(() => {
      cancelRetry = undefined;
      pass();
    }, wait);
  }

  function resetWait(): void {
    wait = 0;
    retryAt = 0;
    cancelRetry?.();
    cancelRetry = undefined;
  }

  async function request(lookup: Lookup, place: LatLng) {
    const { drawingId, nodeId, key } = lookup;
    let height: number | undefined;
    try {
      height = await provider.fetchElevation(place);
    } catch (failure) {
      inFlight.delete(key);
      if (ended) return;
      log(`[Elevation] ${provider.name} failed for ${key}`, failure);
      if (!backingOff()) failed();
      return;
    }
    inFlight.delete(key);
    if (ended) return;
    if (wait !== 0) resetWait();
    if (height === undefined) noHeight.set(key, placeKey(place));
    if (height !== undefined && !mission.isReadOnly()) {
      const node = find(drawingId, nodeId);
      if (node && node.elevation === undefined) {
        if (!samePlace(node_place(node), place)) {
          pass(); // moved meanwhile: ask again for where it is now
          return;
        }
        drawings.setNodeElevation(drawingId, nodeId, height);
        drawings.commit();
      }
    }
    pump();
  }

  const unsubscribe = mission.onAllChange((event) => {
    if (event.changes.some((c) => c.object_type === 'mapdrawing')) pass();
  });
  const back = () => {
    resetWait();
    pass();
  };
  const offline =
    env.addOnlineListener?.(back) ??
    (() => {
      const target = globalThis.window;
      target?.addEventListener('online', back);
      return () => target?.removeEventListener('online', back);
    })();
  const resign = env.leadership?.(() => {
    leading = true;
    pass();
  });
  pass();

  return {
    readOnlyChanged: pass,
    tearDown() {
      ended = true;
      unsubscribe();
      offline();
      resign?.();
      cancelRetry?.();
      queue = [];
      inFlight.clear();
    }
  };
}
