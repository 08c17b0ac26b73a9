// The poller of a mission's tracked units, and the status and age texts the cards
// show for them.
import { objectTypeById } from '../catalogue/objectTypes';
import type { GeoBounds } from '../model/projection';
import type { GpsFix, SymbolObject } from '../model/drawingModel';
import type { TrackedPosition, TrackedPositionsSource } from './trackerOverlay';

export const LIVE_POLL_MS = 5000;
export const RETRY_POLL_MS = 15000;
export const MOMENT_DELAY_MS = 300;

const isText = (v: unknown): v is string => typeof v === 'string';
const isNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/** The answer's positions of the right shape; the others are skipped. */
export function readTrackedPositions(answer: unknown): TrackedPosition[] {
  const list = (answer as { positions?: unknown } | null)?.positions;
  if (!Array.isArray(list)) throw new Error('tracker answer without positions');
  const out: TrackedPosition[] = [];
  for (const item of list) {
    const p = item as Record<string, unknown> | null;
    if (
      !p ||
      typeof p !== 'object' ||
      !isText(p['resource_id']) ||
      !isText(p['map_object_type']) ||
      !isText(p['callsign']) ||
      !isText(p['at']) ||
      !isNumber(p['latitude']) ||
      !isNumber(p['longitude'])
    ) {
      console.warn('[mission-gps] skipping a position of the wrong shape:', item);
      continue;
    }
    const position: TrackedPosition = {
      tenantId: isText(p['tenant_id']) ? p['tenant_id'] : '',
      resourceId: p['resource_id'],
      mapObjectType: p['map_object_type'],
      callsign: p['callsign'],
      at: p['at'],
      lat: p['latitude'],
      lng: p['longitude']
    };
    if (isNumber(p['speed_kmh'])) position.speedKmh = p['speed_kmh'];
    if (isNumber(p['angle_deg'])) position.angleDeg = p['angle_deg'];
    out.push(position);
  }
  return out;
}

export interface TrackerQuery {
  getTrackedPositions(
    documentId: string,
    bounds: GeoBounds,
    at?: string,
    signal?: AbortSignal
  ): Promise<unknown>;
}

export interface TrackerTimers {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export interface TrackedPositionsOptions {
  api: TrackerQuery;
  documentId: string;
  /** The area to ask about (the map's limit bounds), or nothing while unknown. */
  area: () => GeoBounds | undefined;
  hidden?: () => boolean;
  timers?: TrackerTimers;
}

const pageHidden = () => typeof document !== 'undefined' && document.visibilityState === 'hidden';

const realTimers: TrackerTimers = {
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>)
};

export class TrackedPositionsStore implements TrackedPositionsSource {
  readonly #options: TrackedPositionsOptions;
  readonly #timers: TrackerTimers;
  readonly #listeners = new Set<() => void>();
  #positions: TrackedPosition[] = [];
  #generation = 0;
  #timer: unknown;
  #request: AbortController | undefined;
  #running = false;
  #at: number | undefined;

  constructor(options: TrackedPositionsOptions) {
    this.#options = options;
    this.#timers = options.timers ?? realTimers;
  }

  getPositions(): readonly TrackedPosition[] {
    return this.#positions;
  }

  subscribe(listener: () => void): () => void {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  }

  start(): void {
    if (this.#running) return;
    this.#running = true;
    this.#reset();
    void this.#poll(this.#generation);
  }

  stop(): void {
    this.#running = false;
    this.#reset();
  }

  /** A past moment in ms, or nothing for live. */
  setAt(at: number | undefined): void {
    if (at === this.#at) return;
    this.#at = at;
    this.#reset();
    if (!this.#running) return;
    if (at === undefined) void this.#poll(this.#generation);
    else this.#schedule(MOMENT_DELAY_MS);
  }

  #reset(): void {
    this.#generation += 1;
    if (this.#timer !== undefined) this.#timers.clearTimeout(this.#timer);
    this.#timer = undefined;
    this.#request?.abort();
    this.#request = undefined;
  }

  #schedule(ms: number): void {
    const generation = this.#generation;
    this.#timer = this.#timers.setTimeout(() => {
      this.#timer = undefined;
      if (generation === this.#generation) void this.#poll(generation);
    }, ms);
  }

  async #poll(generation: number): Promise<void> {
    const live = this.#at === undefined;
    const area = this.#options.area();
    if (!area || (this.#options.hidden ?? pageHidden)()) {
      if (live) this.#schedule(RETRY_POLL_MS);
      return;
    }
    this.#request?.abort();
    const request = new AbortController();
    this.#request = request;
    try {
      const answer = await this.#options.api.getTrackedPositions(
        this.#options.documentId,
        area,
        live ? undefined : new Date(this.#at!).toISOString(),
        request.signal
      );
      if (generation !== this.#generation) return;
      this.#positions = readTrackedPositions(answer);
      for (const listener of [...this.#listeners]) listener();
      if (live) this.#schedule(LIVE_POLL_MS);
    } catch (error) {
      if (generation !== this.#generation) return;
      console.warn('[mission-gps] poll failed:', error);
      if (live) this.#schedule(RETRY_POLL_MS);
    } finally {
      if (this.#request === request) this.#request = undefined;
    }
  }
}

export type TrackedStatus = 'tracked' | 'manual';

/** Whether a symbol shows a tracker's position; nothing without tracking or for other types. */
export function tracked_status(
  object: Pick<SymbolObject, 'properties' | 'gpsFix'>,
  trackingOn: boolean
): TrackedStatus | undefined {
  if (!trackingOn) return undefined;
  const type = objectTypeById(object.properties?.type);
  if (!type || type.metatype !== 'marker' || !type.pictogram) return undefined;
  return object.gpsFix ? 'tracked' : 'manual';
}

export interface GpsTexts {
  justNow(): string;
  minAgo(minutes: number): string;
  hoursAgo(hours: number): string;
  line(age: string): string;
  lineWithSpeed(age: string, speed: number): string;
}

/** "just now", "<m> min ago" or "<h> h ago" for a fix. */
export function gps_age_text(fix: Pick<GpsFix, 'at'>, now: number, texts: GpsTexts): string {
  const minutes = Math.max(0, Math.round((now - Date.parse(fix.at)) / 60000));
  if (minutes < 1) return texts.justNow();
  if (minutes < 60) return texts.minAgo(minutes);
  return texts.hoursAgo(Math.round(minutes / 60));
}

/** The card's GPS line: the age, and the speed when there is one. */
export function gps_line(fix: GpsFix, now: number, texts: GpsTexts): string {
  const age = gps_age_text(fix, now, texts);
  return fix.speedKmh === undefined ? texts.line(age) : texts.lineWithSpeed(age, fix.speedKmh);
}

/** The coordinates the fix block shows and copies. */
export const fix_coordinates = (fix: Pick<GpsFix, 'lat' | 'lng'>): string =>
  `${fix.lat.toFixed(5)}, ${fix.lng.toFixed(5)}`;
