// The device's own position while the user has it switched on: read through the
// browser's geolocation, only shown on the map, sent nowhere.
import { latlng_to_xy, type MapRect, type Point } from '../mission/model/projection';

export type OwnPositionStatus = 'idle' | 'unavailable' | 'searching' | 'granted' | 'denied';
export interface OwnPosition {
  lat: number;
  lng: number;
  accuracy: number;
}
export interface OwnPositionState {
  status: OwnPositionStatus;
  position?: OwnPosition;
  positionFresh: boolean;
}

export const OUT_OF_AREA_MS = 10000;
const PERMISSION_DENIED = 1;
export const WATCH_OPTIONS: PositionOptions = { enableHighAccuracy: true, maximumAge: 60000 };

export interface GeolocationLike {
  watchPosition(
    ok: (p: { coords: { latitude: number; longitude: number; accuracy: number } }) => void,
    fail: (e: { code: number }) => void,
    options?: PositionOptions
  ): number;
  clearWatch(id: number): void;
}

export type OwnPositionListener = (state: OwnPositionState) => void;

export class OwnPositionStore {
  #state: OwnPositionState = { status: 'idle', positionFresh: false };
  #remembered: OwnPosition | undefined;
  #watch: number | undefined;
  readonly #listeners = new Set<OwnPositionListener>();

  constructor(
    private readonly geolocation: () => GeolocationLike | undefined = () =>
      globalThis.navigator?.geolocation
  ) {}

  get state(): OwnPositionState {
    return this.#state;
  }

  subscribe(listener: OwnPositionListener): () => void {
    this.#listeners.add(listener);
    listener(this.#state);
    return () => this.#listeners.delete(listener);
  }

  isActive(): boolean {
    return this.#watch !== undefined;
  }

  toggle(): void {
    if (this.isActive()) this.#off();
    else this.#on();
  }

  tearDown(): void {
    if (this.isActive()) this.#off();
    this.#listeners.clear();
  }

  #on(): void {
    const geo = this.geolocation();
    if (!geo) {
      this.#set({ status: 'unavailable', positionFresh: false });
      return;
    }
    this.#set(
      this.#remembered
        ? { status: 'granted', position: this.#remembered, positionFresh: false }
        : { status: 'searching', positionFresh: false }
    );
    const id = geo.watchPosition(
      ({ coords }) => {
        if (this.#watch !== id) return;
        const position = { lat: coords.latitude, lng: coords.longitude, accuracy: coords.accuracy };
        if (![position.lat, position.lng].every(Number.isFinite)) return;
        if (!Number.isFinite(position.accuracy) || position.accuracy < 0) position.accuracy = 0;
        this.#remembered = position;
        this.#set({ status: 'granted', position, positionFresh: true });
      },
      (error) => {
        if (this.#watch !== id) return;
        geo.clearWatch(id);
        this.#watch = undefined;
        this.#set({
          status: error.code === PERMISSION_DENIED ? 'denied' : 'unavailable',
          positionFresh: false
        });
      },
      WATCH_OPTIONS
    );
    this.#watch = id;
  }

  #off(): void {
    if (this.#watch !== undefined) this.geolocation()?.clearWatch(this.#watch);
    this.#watch = undefined;
    this.#set({ status: 'idle', positionFresh: false });
  }

  #set(state: OwnPositionState): void {
    this.#state = state;
    for (const listener of [...this.#listeners]) listener(state);
  }
}

export const inside_rect = (p: Point, r: MapRect): boolean =>
  p.x >= r.left && p.x <= r.right && p.y >= r.bottom && p.y <= r.top;

export interface MarkerUpdate {
  marker:
    { point: { lat: number; lng: number; x: number; y: number }; accuracy: number } | undefined;
  outOfArea: boolean;
  /** Centre the map here (scale kept). */
  centreOn: Point | undefined;
}

/** The map's reaction to each state: the marker, the out-of-area flag, and one centring per activation. */
export class OwnPositionFollower {
  #centred = false;

  update(state: OwnPositionState, limit: MapRect | undefined): MarkerUpdate {
    const position = state.position;
    if (!position) {
      this.#centred = false;
      return { marker: undefined, outOfArea: false, centreOn: undefined };
    }
    const point = latlng_to_xy(position.lat, position.lng);
    const inside = limit !== undefined && inside_rect(point, limit);
    const outOfArea = state.positionFresh && !inside;
    let centreOn: Point | undefined;
    if (state.positionFresh && !this.#centred) {
      this.#centred = true;
      if (inside) centreOn = point;
    }
    return {
      marker: {
        point: { lat: position.lat, lng: position.lng, ...point },
        accuracy: position.accuracy
      },
      outOfArea,
      centreOn
    };
  }
}

/** The toggle's looks: active and loading. */
export function toggle_looks(state: OwnPositionState, outOfArea: boolean) {
  const active = !outOfArea && (state.status === 'granted' || state.status === 'searching');
  const loading =
    state.status === 'searching' ||
    (state.status === 'granted' && !state.positionFresh && !outOfArea);
  return { active, loading };
}

/** The out-of-area warning: shown once per stay outside, then the feature switches off. */
export class OutOfAreaWarning {
  #timer: ReturnType<typeof setTimeout> | undefined;
  #shown = false;

  constructor(
    private readonly store: Pick<OwnPositionStore, 'isActive' | 'toggle'>,
    private readonly show: (shown: boolean) => void
  ) {}

  get shown(): boolean {
    return this.#shown;
  }

  update(state: OwnPositionState, outOfArea: boolean): void {
    if (state.status === 'idle') {
      this.#cancel();
      return;
    }
    if (!outOfArea || this.#shown) return;
    this.#shown = true;
    this.show(true);
    this.#timer = setTimeout(() => {
      this.#timer = undefined;
      this.#hide();
      if (this.store.isActive()) this.store.toggle();
    }, OUT_OF_AREA_MS);
  }

  dispose(): void {
    this.#cancel();
  }

  #cancel(): void {
    if (this.#timer !== undefined) clearTimeout(this.#timer);
    this.#timer = undefined;
    this.#hide();
  }

  #hide(): void {
    if (!this.#shown) return;
    this.#shown = false;
    this.show(false);
  }
}
