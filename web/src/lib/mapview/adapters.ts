// The two map engines behind one interface. Neither takes user input itself: the
// workspace recognises gestures and moves the active engine through these calls.
import {
  lnglat_to_mercator,
  mercator_to_lnglat,
  resolution_for_zoom,
  satellite_ground_resolution,
  SATELLITE_CIRCUMFERENCE,
  METRES_PER_DEGREE,
  zoom_about_point,
  zoom_for_resolution,
  type MapRect,
  type ViewState
} from '../mission/model/projection';

export const VECTOR_MAX_ZOOM = 23;
export const SATELLITE_WHEEL_MAX_ZOOM = 20;
export const DEFAULT_MIN_ZOOM = 10;
/** The vector engine's bounds source tag. */
export const VECTOR_SOURCE = 'maplibre';
export const SATELLITE_SOURCE = 'google-maps';
const PAN_MS = 300;
const DEG = Math.PI / 180;

export interface MapAdapter {
  readonly source: string;
  applyPanZoom(dx: number, dy: number, scale: number, clientX: number, clientY: number): void;
  applyWheelZoom(dz: number, x: number, y: number): void;
  panToShowAt(x: number, y: number, px: number, py: number): void;
  getBounds(): MapRect;
  setBounds(rect: MapRect): void;
  getViewState(): ViewState;
  setViewState(x: number, y: number, r: number): void;
  onViewChange(listener: () => void): () => void;
  setLimitBounds(rect: MapRect): void;
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** [[west, south], [east, north]] in degrees of a Web-Mercator rectangle. */
export function rect_to_lnglat_box(r: MapRect): [[number, number], [number, number]] {
  const [west, south] = mercator_to_lnglat(r.left, r.bottom);
  const [east, north] = mercator_to_lnglat(r.right, r.top);
  return [
    [west, south],
    [east, north]
  ];
}

/** What the vector adapter needs of the map library's map. */
export interface VectorMap {
  getCenter(): { lng: number; lat: number };
  getZoom(): number;
  jumpTo(options: { center: [number, number]; zoom?: number }): void;
  panBy(offset: [number, number], options: { duration: number }): void;
  fitBounds(
    bounds: [[number, number], [number, number]],
    options: { padding: number; animate: boolean }
  ): void;
  resize(): void;
  setMaxBounds(bounds: [[number, number], [number, number]] | null): void;
  getContainer(): {
    clientWidth: number;
    clientHeight: number;
    getBoundingClientRect(): DOMRectLike;
  };
  on(type: 'move' | 'resize', listener: () => void): void;
  off(type: 'move' | 'resize', listener: () => void): void;
}

export interface DOMRectLike {
  left: number;
  top: number;
}

export class VectorAdapter implements MapAdapter {
  readonly source = VECTOR_SOURCE;
  #fit: MapRect | undefined;
  // The size the map last resized to: the one its camera and limits work with. Read
  // on the map's own resize, not per call, so a view report costs no layout.
  #width: number;
  #height: number;
  readonly #onResize = () => {
    this.#measure();
    if (this.#fit) this.#fitNow(this.#fit);
  };

  constructor(
    private readonly map: VectorMap,
    private readonly minZoom: number = DEFAULT_MIN_ZOOM,
    initialFit?: MapRect
  ) {
    this.#fit = initialFit;
    const c = map.getContainer();
    this.#width = c.clientWidth;
    this.#height = c.clientHeight;
    // First among the map's resize listeners, so view listeners see the new size.
    map.on('resize', this.#onResize);
  }

  #measure(): void {
    const c = this.map.getContainer();
    this.#width = c.clientWidth;
    this.#height = c.clientHeight;
  }

  /** The bounds refitted on resize, until a user move forgets them. */
  get fitBounds(): MapRect | undefined {
    return this.#fit;
  }

  dispose(): void {
    this.map.off('resize', this.#onResize);
  }

  #centre(): [number, number] {
    const c = this.map.getCenter();
    return lnglat_to_mercator(c.lng, c.lat);
  }

  #jump(x: number, y: number, zoom: number): void {
    const [lng, lat] = mercator_to_lnglat(x, y);
    this.map.jumpTo({ center: [lng, lat], zoom });
  }

  #size() {
    return { width: this.#width, height: this.#height };
  }

  applyPanZoom(dx: number, dy: number, scale: number, clientX: number, clientY: number): void {
    this.#fit = undefined;
    const [cx, cy] = this.#centre();
    const z = this.map.getZoom();
    if (scale === 1) {
      const r = resolution_for_zoom(z);
      this.#jump(cx - dx * r, cy + dy * r, z);
      return;
    }
    // Only a pinch needs the point: a plain pan reads no layout.
    const box = this.map.getContainer().getBoundingClientRect();
    const p = { x: clientX - box.left, y: clientY - box.top };
    const z1 = clamp(z + Math.log2(scale), this.minZoom, VECTOR_MAX_ZOOM);
    const r1 = resolution_for_zoom(z1);
    const [hx, hy] = zoom_about_point({ x: cx, y: cy }, z, z1, p, this.#size());
    this.#jump(hx - dx * r1, hy + dy * r1, z1);
  }

  applyWheelZoom(dz: number, x: number, y: number): void {
    const z = this.map.getZoom();
    const z1 = clamp(z + dz, this.minZoom, VECTOR_MAX_ZOOM);
    if (z1 === z) return;
    this.#fit = undefined;
    const [cx, cy] = this.#centre();
    const [hx, hy] = zoom_about_point({ x: cx, y: cy }, z, z1, { x, y }, this.#size());
    this.#jump(hx, hy, z1);
  }

  panToShowAt(x: number, y: number, px: number, py: number): void {
    const [cx, cy] = this.#centre();
    const r = resolution_for_zoom(this.map.getZoom());
    const { width, height } = this.#size();
    const ox = (x - cx) / r + width / 2 - px;
    const oy = (cy - y) / r + height / 2 - py;
    if (ox === 0 && oy === 0) return;
    this.#fit = undefined;
    this.map.panBy([ox, oy], { duration: PAN_MS });
  }

  getBounds(): MapRect {
    const [cx, cy] = this.#centre();
    const r = resolution_for_zoom(this.map.getZoom());
    const { width, height } = this.#size();
    return {
      left: cx - (width * r) / 2,
      right: cx + (width * r) / 2,
      bottom: cy - (height * r) / 2,
      top: cy + (height * r) / 2
    };
  }

  setBounds(rect: MapRect): void {
    this.#fit = rect;
    this.map.resize();
    this.#fitNow(rect);
  }

  #fitNow(rect: MapRect): void {
    this.map.fitBounds(rect_to_lnglat_box(rect), { padding: 0, animate: false });
  }

  getViewState(): ViewState {
    const [centerX, centerY] = this.#centre();
    return { centerX, centerY, resolution: resolution_for_zoom(this.map.getZoom()) };
  }

  setViewState(x: number, y: number, r: number): void {
    this.#fit = undefined;
    this.#jump(x, y, zoom_for_resolution(r));
  }

  onViewChange(listener: () => void): () => void {
    this.map.on('move', listener);
    this.map.on('resize', listener);
    return () => {
      this.map.off('move', listener);
      this.map.off('resize', listener);
    };
  }

  setLimitBounds(rect: MapRect): void {
    this.map.setMaxBounds(rect_to_lnglat_box(rect));
  }
}

// ---- the satellite engine ----

export interface LatLngLike {
  lat(): number;
  lng(): number;
}

/** What the satellite adapter needs of the web map. */
export interface SatelliteMap {
  getCenter(): LatLngLike | undefined;
  getZoom(): number | undefined;
  getBounds(): { getNorthEast(): LatLngLike; getSouthWest(): LatLngLike } | undefined;
  moveCamera(options: { center: { lat: number; lng: number }; zoom: number }): void;
  fitBounds(
    bounds: { north: number; south: number; east: number; west: number },
    padding: number
  ): void;
  panTo(place: { lat: number; lng: number }): void;
  setOptions(options: {
    restriction: {
      latLngBounds: { north: number; south: number; east: number; west: number };
      strictBounds: boolean;
    };
  }): void;
  getDiv(): { clientWidth: number; clientHeight: number; getBoundingClientRect(): DOMRectLike };
  addListener(event: string, listener: () => void): { remove(): void };
}

const satelliteResolution = (z: number) => SATELLITE_CIRCUMFERENCE / (256 * 2 ** z);

function degreesOf(rect: MapRect) {
  const [[west, south], [east, north]] = rect_to_lnglat_box(rect);
  return { north, south, east, west };
}

export class SatelliteAdapter implements MapAdapter {
  readonly source = SATELLITE_SOURCE;

  constructor(
    private readonly map: SatelliteMap,
    private readonly minZoom: number = DEFAULT_MIN_ZOOM,
    /** Subscribes to every redraw of the map's overlay. */
    private readonly onRedraw: (listener: () => void) => () => void = () => () => undefined,
    private readonly log: (...args: unknown[]) => void = (...a) => console.error(...a)
  ) {}

  /** The camera that keeps the place under container point p while zooming z → z1 and moving (dx, dy). */
  #gesture(dx: number, dy: number, p: { x: number; y: number }, z1of: (z: number) => number): void {
    const centre = this.map.getCenter();
    const z = this.map.getZoom();
    const div = this.map.getDiv();
    const w = div.clientWidth;
    const h = div.clientHeight;
    if (!centre || z === undefined || !w || !h) return;
    const lat0 = centre.lat();
    const lng0 = centre.lng();
    const z1 = z1of(z);
    const g0 = satellite_ground_resolution(z, lat0);
    const g1 = satellite_ground_resolution(z1, lat0);
    const east0 = (p.x - w / 2) * g0;
    const north0 = (h / 2 - p.y) * g0;
    const P = {
      lat: lat0 + north0 / METRES_PER_DEGREE,
      lng: lng0 + east0 / (METRES_PER_DEGREE * Math.cos(lat0 * DEG))
    };
    const east1 = (p.x - w / 2) * g1;
    const north1 = (h / 2 - p.y) * g1;
    const cos = Math.cos(P.lat * DEG);
    const lat = P.lat - north1 / METRES_PER_DEGREE + (dy * g1) / METRES_PER_DEGREE;
    const lng = P.lng - east1 / (METRES_PER_DEGREE * cos) - (dx * g1) / (METRES_PER_DEGREE * cos);
    try {
      this.map.moveCamera({ center: { lat, lng }, zoom: z1 });
    } catch (error) {
      this.log('[GoogleMaps] moveCamera error:', error);
    }
  }

  applyPanZoom(dx: number, dy: number, scale: number, clientX: number, clientY: number): void {
    const box = this.map.getDiv().getBoundingClientRect();
    const p = { x: clientX - box.left, y: clientY - box.top };
    this.#gesture(dx, dy, p, (z) => Math.max(z + Math.log2(scale), this.minZoom));
  }

  applyWheelZoom(dz: number, x: number, y: number): void {
    const z = this.map.getZoom();
    if (z === undefined) return;
    const z1 = clamp(z + dz, this.minZoom, SATELLITE_WHEEL_MAX_ZOOM);
    if (z1 === z) return;
    this.#gesture(0, 0, { x, y }, () => z1);
  }

  panToShowAt(x: number, y: number, px: number, py: number): void {
    const { centerX, centerY, resolution } = this.getViewState();
    const div = this.map.getDiv();
    const ox = (x - centerX) / resolution + div.clientWidth / 2 - px;
    const oy = (centerY - y) / resolution + div.clientHeight / 2 - py;
    if (ox === 0 && oy === 0) return;
    const [lng, lat] = mercator_to_lnglat(centerX + ox * resolution, centerY - oy * resolution);
    this.map.panTo({ lat, lng });
  }

  getBounds(): MapRect {
    const b = this.map.getBounds();
    if (!b) return { left: 0, bottom: 0, right: 0, top: 0 };
    const ne = b.getNorthEast();
    const sw = b.getSouthWest();
    const [left, bottom] = lnglat_to_mercator(sw.lng(), sw.lat());
    const [right, top] = lnglat_to_mercator(ne.lng(), ne.lat());
    return { left, bottom, right, top };
  }

  setBounds(rect: MapRect): void {
    this.map.fitBounds(degreesOf(rect), 0);
  }

  getViewState(): ViewState {
    const c = this.map.getCenter();
    const z = this.map.getZoom();
    const [centerX, centerY] = c ? lnglat_to_mercator(c.lng(), c.lat()) : [0, 0];
    return { centerX, centerY, resolution: z === undefined ? 1 : satelliteResolution(z) };
  }

  setViewState(x: number, y: number, r: number): void {
    const [lng, lat] = mercator_to_lnglat(x, y);
    try {
      this.map.moveCamera({
        center: { lat, lng },
        zoom: Math.log2(SATELLITE_CIRCUMFERENCE / (256 * r))
      });
    } catch (error) {
      this.log('[GoogleMaps] moveCamera error:', error);
    }
  }

  onViewChange(listener: () => void): () => void {
    const bounds = this.map.addListener('bounds_changed', listener);
    const redraw = this.onRedraw(listener);
    return () => {
      bounds.remove();
      redraw();
    };
  }

  setLimitBounds(rect: MapRect): void {
    this.map.setOptions({ restriction: { latLngBounds: degreesOf(rect), strictBounds: true } });
  }
}
