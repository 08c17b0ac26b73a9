// The satellite engine in the desktop window: the web map runs in the maps frame, which
// fills the satellite page's map element, and the app drives its camera by messages.
// The camera the adapter reads is the app's own (the one it last sent, or the one the
// frame reports once it has applied that), so pixels convert synchronously.
import { rect_to_lnglat_box, SatelliteAdapter, type SatelliteMap } from '../../mapview/adapters';
import { SATELLITE_MAP_OPTIONS, type SatelliteOptions } from '../../mapview/satelliteOptions';
import type { MapRect } from '../../mission/model/projection';
import { fitCamera, viewBounds, type Box, type Camera } from './camera';
import type { FrameEvent } from './channel';
import { openMapsFrame, type MapsFrame } from './frame';

const boxOf = (r: MapRect): Box => {
  const [[west, south], [east, north]] = rect_to_lnglat_box(r);
  return { west, south, east, north };
};

const latLng = (lat: number, lng: number) => ({ lat: () => lat, lng: () => lng });

/** The web map's calls the adapter makes, answered from the app's camera and sent on. */
export class FramedSatelliteMap implements SatelliteMap {
  #camera: Camera;
  #seq = 0;
  #scheduled = false;
  readonly #listeners = new Map<string, Set<() => void>>();

  constructor(
    private readonly element: HTMLElement,
    private readonly frame: Pick<MapsFrame, 'channel'>,
    start: Camera,
    private readonly minZoom: number
  ) {
    this.#camera = start;
    frame.channel.onEvent((event) => this.#heard(event));
  }

  get camera(): Camera {
    return this.#camera;
  }

  getCenter() {
    return latLng(this.#camera.center.lat, this.#camera.center.lng);
  }

  getZoom() {
    return this.#camera.zoom;
  }

  getBounds() {
    const w = this.element.clientWidth;
    const h = this.element.clientHeight;
    if (!w || !h) return undefined;
    const b = viewBounds(this.#camera, w, h);
    return {
      getNorthEast: () => latLng(b.north, b.east),
      getSouthWest: () => latLng(b.south, b.west)
    };
  }

  moveCamera(options: { center: { lat: number; lng: number }; zoom: number }): void {
    this.#move(
      { center: { ...options.center }, zoom: Math.max(options.zoom, this.minZoom) },
      'camera'
    );
  }

  fitBounds(bounds: Box): void {
    const fitted = fitCamera(
      bounds,
      this.element.clientWidth,
      this.element.clientHeight,
      this.#camera.zoom
    );
    this.moveCamera({ center: fitted.center, zoom: fitted.zoom });
  }

  panTo(place: { lat: number; lng: number }): void {
    this.#move({ center: { ...place }, zoom: this.#camera.zoom }, 'pan');
  }

  setOptions(options: { restriction: { latLngBounds: Box; strictBounds: boolean } }): void {
    this.frame.channel.command('restrict', { seq: ++this.#seq, restriction: options.restriction });
  }

  getDiv() {
    return this.element;
  }

  addListener(event: string, listener: () => void): { remove(): void } {
    if (!this.#listeners.has(event)) this.#listeners.set(event, new Set());
    this.#listeners.get(event)!.add(listener);
    return { remove: () => this.#listeners.get(event)?.delete(listener) };
  }

  #move(camera: Camera, kind: 'camera' | 'pan'): void {
    this.#camera = camera;
    this.frame.channel.command(kind, {
      seq: ++this.#seq,
      center: camera.center,
      zoom: camera.zoom
    });
    this.#changed();
  }

  // The frame's camera counts once it has applied the last command (its limits and
  // restriction may have moved it); the overlay's redraws reach the layers either way.
  #heard(event: FrameEvent): void {
    if (event.event !== 'camera') return;
    const settled = event.seq === this.#seq;
    const moved =
      settled &&
      (event.zoom !== this.#camera.zoom ||
        event.center.lat !== this.#camera.center.lat ||
        event.center.lng !== this.#camera.center.lng);
    if (moved) {
      this.#camera = { center: event.center, zoom: event.zoom };
      this.#changed();
    }
    if (event.draw) this.#emit('draw');
  }

  #changed(): void {
    if (this.#scheduled) return;
    this.#scheduled = true;
    requestAnimationFrame(() => {
      this.#scheduled = false;
      this.#emit('bounds_changed');
    });
  }

  #emit(event: string): void {
    for (const listener of [...(this.#listeners.get(event) ?? [])]) listener();
  }
}

/** The satellite adapter over the maps frame, once the frame's map is up; nothing when cancelled. */
export async function create_framed_satellite(
  o: SatelliteOptions
): Promise<SatelliteAdapter | undefined> {
  const opened = openMapsFrame(o.element, true);
  const w = o.element.clientWidth;
  const h = o.element.clientHeight;
  const start: Camera = o.bounds
    ? fitCamera(boxOf(o.bounds), w, h, 19)
    : { center: { lat: 59.9139, lng: 10.7522 }, zoom: 19 };
  start.zoom = Math.max(start.zoom, o.minZoom);
  const restriction = o.limitBounds
    ? { latLngBounds: boxOf(o.limitBounds), strictBounds: true }
    : undefined;
  const watch = setInterval(() => {
    if (o.cancelled() || !opened.frame.isConnected) {
      clearInterval(watch);
      opened.close();
    }
  }, 2000);
  const answer = await opened.channel.request<Camera>('satellite', {
    options: SATELLITE_MAP_OPTIONS,
    center: start.center,
    zoom: start.zoom,
    minZoom: o.minZoom,
    restriction
  });
  if (o.cancelled()) {
    clearInterval(watch);
    opened.close();
    return undefined;
  }
  if (!answer.ok) {
    clearInterval(watch);
    opened.close();
    throw new Error(answer.error);
  }
  const shown = answer.value;
  const camera =
    shown &&
    Number.isFinite(shown.zoom) &&
    Number.isFinite(shown.center?.lat) &&
    Number.isFinite(shown.center?.lng)
      ? { center: { lat: shown.center.lat, lng: shown.center.lng }, zoom: shown.zoom }
      : start;
  return framedSatelliteAdapter(
    new FramedSatelliteMap(o.element, opened, camera, o.minZoom),
    o.minZoom
  );
}

/** The adapter over a framed map: the frame overlay's redraws redraw the layers. */
export function framedSatelliteAdapter(map: FramedSatelliteMap, minZoom: number): SatelliteAdapter {
  return new SatelliteAdapter(map, minZoom, (listener) => {
    const subscription = map.addListener('draw', listener);
    return () => subscription.remove();
  });
}
