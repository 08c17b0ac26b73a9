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

export interface BackfillEnvironment {
  online?: () => boolean;
  addOnlineListener?: (listener: () => void) => () => void;
  log?: (...args: unknown[]) => void;
}

export interface ElevationBackfill {
  /** Runs a pass; the map calls it when the read-only rule stops holding. */
  readOnlyChanged(): void;
  tearDown(): void;
}

/**
 * Watches the map drawings and writes a height into every hose key node without
 * one. A height is written only while the node is still where it was asked for.
 */
export function start_elevation_backfill(
  mission: BackfillMission,
  drawings: Pick<DrawingModel, 'getDrawings' | 'setNodeElevation' | 'commit'>,
  provider: ElevationProvider,
  env: BackfillEnvironment = {}
): ElevationBackfill {
  const online = env.online ?? (() => globalThis.navigator?.onLine !== false);
  const log = env.log ?? ((...a: unknown[]) => console.error(...a));
  const inFlight = new Map<string, Promise<void>>();
  let ended = false;

  const find = (drawingId: string, nodeId: string) =>
    tableGet(drawings.getDrawings().find((d) => d.id === drawingId)?.properties.nodes, nodeId);

  const samePlace = (a: LatLng | undefined, b: LatLng) =>
    a !== undefined && a.lat === b.lat && a.lng === b.lng;

  function pass(): void {
    if (ended || !online() || mission.isReadOnly()) return;
    for (const drawing of drawings.getDrawings()) {
      if (drawing.properties?.stroke !== 'firehose') continue;
      for (const nodeId of key_nodes(drawing)) {
        const node = tableGet(drawing.properties.nodes, nodeId);
        if (!node || node.elevation !== undefined) continue;
        const key = `${drawing.id}:${nodeId}`;
        if (inFlight.has(key)) continue;
        const place = node_place(node);
        if (!place) continue;
        inFlight.set(key, request(drawing.id, nodeId, key, place));
      }
    }
  }

  async function request(drawingId: string, nodeId: string, key: string, place: LatLng) {
    let height: number | undefined;
    try {
      height = await provider.fetchElevation(place);
    } catch (failure) {
      log(`[Elevation] ${provider.name} failed for ${key}`, failure);
      inFlight.delete(key);
      return;
    }
    inFlight.delete(key);
    if (height === undefined || ended || mission.isReadOnly()) return;
    const node = find(drawingId, nodeId);
    if (!node || node.elevation !== undefined) return;
    if (!samePlace(node_place(node), place)) {
      pass(); // moved meanwhile: ask again for where it is now
      return;
    }
    drawings.setNodeElevation(drawingId, nodeId, height);
    drawings.commit();
  }

  const unsubscribe = mission.onAllChange((event) => {
    if (event.changes.some((c) => c.object_type === 'mapdrawing')) pass();
  });
  const offline =
    env.addOnlineListener?.(pass) ??
    (() => {
      const target = globalThis.window;
      target?.addEventListener('online', pass);
      return () => target?.removeEventListener('online', pass);
    })();
  pass();

  return {
    readOnlyChanged: pass,
    tearDown() {
      ended = true;
      unsubscribe();
      offline();
      inFlight.clear();
    }
  };
}
