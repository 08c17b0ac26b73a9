// The wind reading of one open mission: follows the mission's wind setting, looks
// the wind up at the mission's place, refreshes it and retries after failures.
import type { ChangeListener } from '../mission/sync/replica';
import {
  read_wind_setting,
  wind_at_mission,
  wind_place,
  WIND_TIME_ZONE,
  type WindMission,
  type WindReading,
  type WindServices
} from './wind';

export const WIND_RETRY_MS = 30000;
export const WIND_REFRESH_MS = 1200000;
export const WIND_REQUEST_LIMIT_MS = 15000;

export interface WindStoreMission extends WindMission {
  onAllChange(listener: ChangeListener): () => void;
}

export type WindListener = (reading: WindReading | undefined) => void;

export class WindStore {
  readonly #mission: WindStoreMission;
  readonly #services: WindServices;
  readonly #listeners = new Set<WindListener>();
  readonly #unsubscribe: () => void;
  #reading: WindReading | undefined;
  #generation = 0;
  #key: string | undefined;
  #historicalAt: number | undefined;
  #historicalText = '';
  #timer: ReturnType<typeof setTimeout> | undefined;
  #request: AbortController | undefined;
  #ended = false;

  constructor(mission: WindStoreMission, services: WindServices) {
    this.#mission = mission;
    this.#services = services;
    this.#unsubscribe = mission.onAllChange((event) => {
      if (event.changes.some((c) => c.object_type === 'mapsettings')) this.#sync();
    });
    this.#sync();
  }

  get reading(): WindReading | undefined {
    return this.#reading;
  }

  subscribe(listener: WindListener): () => void {
    this.#listeners.add(listener);
    listener(this.#reading);
    return () => this.#listeners.delete(listener);
  }

  tearDown(): void {
    this.#ended = true;
    this.#reset();
    this.#unsubscribe();
    this.#listeners.clear();
  }

  #sync(): void {
    if (this.#ended) return;
    const setting = read_wind_setting(this.#mission);
    if (setting.kind === 'manual') {
      this.#reset();
      this.#set({ speed: setting.speed, direction: setting.direction, source: 'manual' });
      return;
    }
    const place = wind_place(this.#mission);
    const at = setting.kind === 'historical' ? Date.parse(setting.at) : undefined;
    const where = place ? `${place.lat.toFixed(6)},${place.lon.toFixed(6)}` : 'no-pos';
    const key =
      setting.kind === 'historical'
        ? `historical:${where}${place ? `:${at}` : ''}`
        : `realtime:${where}`;
    if (key === this.#key) return;
    this.#reset();
    this.#key = key;
    this.#historicalAt = setting.kind === 'historical' ? at : undefined;
    this.#historicalText = setting.kind === 'historical' ? setting.at : '';
    this.#lookup(this.#generation);
  }

  #reset(): void {
    this.#generation++;
    if (this.#timer !== undefined) clearTimeout(this.#timer);
    this.#timer = undefined;
    this.#request?.abort();
    this.#request = undefined;
    this.#key = undefined;
  }

  #schedule(generation: number, ms: number): void {
    if (this.#timer !== undefined) clearTimeout(this.#timer);
    this.#timer = setTimeout(() => {
      this.#timer = undefined;
      this.#lookup(generation);
    }, ms);
  }

  #lookup(generation: number): void {
    if (generation !== this.#generation || this.#ended) return;
    if (!wind_place(this.#mission)) {
      this.#set(undefined);
      this.#schedule(generation, WIND_RETRY_MS);
      return;
    }
    this.#request?.abort();
    const request = new AbortController();
    this.#request = request;
    const limit = setTimeout(() => request.abort(), WIND_REQUEST_LIMIT_MS);
    const at = this.#historicalAt;
    const source = at === undefined ? 'realtime' : { at: this.#historicalText };
    const when = at === undefined ? (this.#services.now?.() ?? Date.now()) : at;
    wind_at_mission(this.#mission, when, this.#services, WIND_TIME_ZONE, request.signal)
      .then(
        (wind) => wind,
        () => undefined
      )
      .then((wind) => {
        clearTimeout(limit);
        if (generation !== this.#generation || this.#ended) return;
        if (this.#request === request) this.#request = undefined;
        if (wind) {
          this.#set({ ...wind, source });
          this.#schedule(generation, WIND_REFRESH_MS);
        } else {
          this.#set(undefined);
          this.#schedule(generation, WIND_RETRY_MS);
        }
      });
  }

  #set(reading: WindReading | undefined): void {
    this.#reading = reading;
    for (const listener of [...this.#listeners]) listener(reading);
  }
}
