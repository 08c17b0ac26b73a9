// Degrees (WGS 84) and Web-Mercator metres (EPSG:3857), the zoom scales of the two
// map engines, and the canvas projections that turn screen pixels into drawing units.

export const EARTH_RADIUS = 6378137;
export const CIRCUMFERENCE = 2 * Math.PI * EARTH_RADIUS;
export const HALF_EXTENT = Math.PI * EARTH_RADIUS;
export const SATELLITE_CIRCUMFERENCE = 40075016.686;
export const SATELLITE_GROUND_CIRCUMFERENCE = 40075017;
export const METRES_PER_DEGREE = 111319.9;
export const VECTOR_TILE_SIZE = 512;
export const SATELLITE_TILE_SIZE = 256;
/** Ground margin of the map's limit bounds around the mission area, and in demo mode. */
export const LIMIT_MARGIN_M = 100000;
export const DEMO_LIMIT_MARGIN_M = 5000;

const DEG = Math.PI / 180;

export interface Position {
  lat?: number;
  lng?: number;
  x?: number;
  y?: number;
}
export interface GeoBounds {
  north: number;
  south: number;
  east: number;
  west: number;
}
export interface MapRect {
  left: number;
  bottom: number;
  right: number;
  top: number;
}
export interface ViewState {
  centerX: number;
  centerY: number;
  resolution: number;
}
export interface Point {
  x: number;
  y: number;
}
export interface Size {
  width: number;
  height: number;
}

export const empty_position = (): Position => ({});

export function lnglat_to_mercator(lng: number, lat: number): [number, number] {
  return [
    EARTH_RADIUS * lng * DEG,
    EARTH_RADIUS * Math.log(Math.tan(Math.PI / 4 + (lat * DEG) / 2))
  ];
}

export function mercator_to_lnglat(x: number, y: number): [number, number] {
  return [x / EARTH_RADIUS / DEG, Math.atan(Math.sinh(y / EARTH_RADIUS)) / DEG];
}

/** The latitude of a Web-Mercator y. */
export const latitude_of_y = (y: number): number =>
  (2 * Math.atan(Math.exp(y / EARTH_RADIUS)) - Math.PI / 2) / DEG;

export function latlng_to_xy(lat: number, lng: number): Point {
  const [x, y] = lnglat_to_mercator(lng, lat);
  return { x, y };
}

export function xy_to_latlng(x: number, y: number): { lat: number; lng: number } {
  const [lng, lat] = mercator_to_lnglat(x, y);
  return { lat, lng };
}

export const resolution_for_zoom = (z: number): number =>
  CIRCUMFERENCE / (VECTOR_TILE_SIZE * 2 ** z);
export const zoom_for_resolution = (r: number): number =>
  Math.log2(CIRCUMFERENCE / (VECTOR_TILE_SIZE * r));
export const satellite_resolution_for_zoom = (z: number): number =>
  SATELLITE_CIRCUMFERENCE / (SATELLITE_TILE_SIZE * 2 ** z);
export const satellite_zoom_for_resolution = (r: number): number =>
  Math.log2(SATELLITE_CIRCUMFERENCE / (SATELLITE_TILE_SIZE * r));

/** The new centre that keeps the map point under `point` (container pixels) in place. */
export function zoom_about_point(
  centre: Point,
  z0: number,
  z1: number,
  point: Point,
  size: Size
): [number, number] {
  const d = resolution_for_zoom(z0) - resolution_for_zoom(z1);
  return [centre.x + (point.x - size.width / 2) * d, centre.y + (size.height / 2 - point.y) * d];
}

/** Ground metres per pixel of the satellite map at zoom z and latitude lat (degrees). */
export const satellite_ground_resolution = (z: number, lat: number): number =>
  (SATELLITE_GROUND_CIRCUMFERENCE / (SATELLITE_TILE_SIZE * 2 ** z)) * Math.cos(lat * DEG);

/** The offset of a container pixel from the container centre, in ground metres. */
export function satellite_pixel_offset(
  p: Point,
  c: Point,
  z: number,
  lat: number
): { east: number; north: number } {
  const g = satellite_ground_resolution(z, lat);
  return { east: (p.x - c.x) * g, north: (c.y - p.y) * g };
}

/** The place east and north metres from (lat, lng). */
export function satellite_offset_place(
  lat: number,
  lng: number,
  east: number,
  north: number
): { lat: number; lng: number } {
  return {
    lat: lat + north / METRES_PER_DEGREE,
    lng: lng + east / (METRES_PER_DEGREE * Math.cos(lat * DEG))
  };
}

/** The centre of a mission's bounds, across the antimeridian when west exceeds east. */
export function mission_centre(
  mapsettings: { bounds?: GeoBounds } | undefined
): { lat: number; lon: number } | undefined {
  const b = mapsettings?.bounds;
  if (!b) return undefined;
  const lat = (b.north + b.south) / 2;
  if (b.west > b.east) {
    const sum = b.west + b.east + 360;
    let lon = sum / 2;
    if (lon > 180) lon -= 360;
    return { lat, lon };
  }
  return { lat, lon: (b.west + b.east) / 2 };
}

export function bounds_to_rect(b: GeoBounds): MapRect {
  const [left, bottom] = lnglat_to_mercator(b.west, b.south);
  const [right, top] = lnglat_to_mercator(b.east, b.north);
  return { left, bottom, right, top };
}

export function rect_to_bounds(r: MapRect): GeoBounds {
  const [west, south] = mercator_to_lnglat(r.left, r.bottom);
  const [east, north] = mercator_to_lnglat(r.right, r.top);
  return { north, south, east, west };
}

/** Web-Mercator metres per ground metre at a Web-Mercator y. */
export const mercator_scale_at_y = (y: number): number => 1 / Math.cos(latitude_of_y(y) * DEG);

/** The mission rectangle widened by a ground margin, taken at its middle latitude. */
export function limit_bounds(rect: MapRect, marginMetres: number): MapRect {
  const margin = marginMetres * mercator_scale_at_y((rect.bottom + rect.top) / 2);
  return {
    left: rect.left - margin,
    bottom: rect.bottom - margin,
    right: rect.right + margin,
    top: rect.top + margin
  };
}

const isSet = (v: number | undefined): v is number => typeof v === 'number' && !Number.isNaN(v);

export function has_position(p: Position | undefined | null): boolean {
  if (!p) return false;
  return (isSet(p.x) && isSet(p.y)) || (isSet(p.lat) && isSet(p.lng));
}

export function complete_xy<P extends Position>(p: P): P & Position {
  if (isSet(p.lat) && isSet(p.lng) && !(isSet(p.x) && isSet(p.y)))
    return { ...p, ...latlng_to_xy(p.lat, p.lng) };
  return p;
}

export function complete_latlng<P extends Position>(p: P): P & Position {
  if (isSet(p.x) && isSet(p.y) && !(isSet(p.lat) && isSet(p.lng)))
    return { ...p, ...xy_to_latlng(p.x, p.y) };
  return p;
}

export const complete_position = <P extends Position>(p: P): P & Position =>
  complete_xy(complete_latlng(p));

/** The intersections of segment a-b with a circle, in order from a towards b. */
export function intersect_segment_circle(a: Point, b: Point, c: Point, radius: number): Point[] {
  const dx = b.x - a.x;
  const dy = b.y - a.y;
  const fx = a.x - c.x;
  const fy = a.y - c.y;
  const A = dx * dx + dy * dy;
  const B = 2 * (fx * dx + fy * dy);
  const C = fx * fx + fy * fy - radius * radius;
  const D = B * B - 4 * A * C;
  if (D < 0 || A === 0) return [];
  const root = Math.sqrt(D);
  const t1 = (-B - root) / (2 * A);
  const t2 = (-B + root) / (2 * A);
  const out: Point[] = [];
  if (t1 >= 0 && t1 <= 1) out.push({ x: a.x + t1 * dx, y: a.y + t1 * dy });
  if (t2 >= 0 && t2 <= 1 && Math.abs(t2 - t1) > 1e-10)
    out.push({ x: a.x + t2 * dx, y: a.y + t2 * dy });
  return out;
}

/** A drawing point; the map projection answers only x and y. */
export type DrawingPoint = Position;

/** The one coordinate system of a drawing canvas. */
export interface CanvasProjection {
  /** False while the view is not known yet: nothing can be placed on screen then. */
  hasView?(): boolean;
  fromScreenToDrawing(sx: number, sy: number): Point | undefined;
  fromDrawingToSvg(p: DrawingPoint): Point | undefined;
  fromDrawingToContainer(p: DrawingPoint): Point | undefined;
  getFixedPoint(): Point;
  computeDistance(a: DrawingPoint, b: DrawingPoint): number;
  getScreenPixelsPerCm(): number;
  getMetersPerScreenPixel(): number;
  getScreenPixelsPerSVGPixel(): number;
  intersectLineAndCircle(
    a: DrawingPoint,
    b: DrawingPoint,
    centre: DrawingPoint,
    radius: number
  ): Point[];
  getOffsets(): { offsetX: number; offsetY: number };
  getMetersToDrawingScale(p: DrawingPoint): number;
  hasPhysicalUnits(): boolean;
}

const xyOf = (p: DrawingPoint): Point | undefined =>
  isSet(p.x) && isSet(p.y) ? { x: p.x, y: p.y } : undefined;

/** The container whose size the map projection reads at each call. */
export interface SizedContainer {
  clientWidth: number;
  clientHeight: number;
}

export class MapProjection implements CanvasProjection {
  #cx: number;
  #cy: number;
  #r = 1;
  #set = false;
  readonly #container: SizedContainer;
  readonly #origin: Point;
  readonly requestPan: (dx: number, dy: number) => void;

  constructor(
    container: SizedContainer,
    origin: Point,
    requestPan: (dx: number, dy: number) => void = () => {}
  ) {
    this.#container = container;
    this.#origin = origin;
    this.#cx = origin.x;
    this.#cy = origin.y;
    this.requestPan = requestPan;
  }

  setViewState(x: number, y: number, r: number): void {
    this.#cx = x;
    this.#cy = y;
    this.#r = r;
    this.#set = true;
  }

  hasView(): boolean {
    return this.#set;
  }

  /** The drawing point at the container's top-left corner. */
  #topLeft(): Point {
    const w = this.#container.clientWidth;
    const h = this.#container.clientHeight;
    return { x: this.#cx - (w / 2) * this.#r, y: this.#cy + (h / 2) * this.#r };
  }

  fromScreenToDrawing(sx: number, sy: number): Point | undefined {
    if (!this.#set) return undefined;
    const t = this.#topLeft();
    return { x: t.x + sx * this.#r, y: t.y - sy * this.#r };
  }
  fromDrawingToSvg(p: DrawingPoint): Point | undefined {
    return xyOf(p);
  }
  fromDrawingToContainer(p: DrawingPoint): Point | undefined {
    const q = xyOf(p);
    if (!q) return undefined;
    const t = this.#topLeft();
    return { x: (q.x - t.x) / this.#r, y: (t.y - q.y) / this.#r };
  }
  getFixedPoint(): Point {
    return { x: this.#cx, y: this.#cy };
  }
  computeDistance(a: DrawingPoint, b: DrawingPoint): number {
    const p = xyOf(a);
    const q = xyOf(b);
    return p && q ? Math.hypot(q.x - p.x, q.y - p.y) : 0;
  }
  getScreenPixelsPerCm(): number {
    return 1 / (this.#r * 100);
  }
  getMetersPerScreenPixel(): number {
    return this.#r * Math.cos(latitude_of_y(this.#cy) * DEG);
  }
  getScreenPixelsPerSVGPixel(): number {
    return 1 / this.#r;
  }
  intersectLineAndCircle(
    a: DrawingPoint,
    b: DrawingPoint,
    centre: DrawingPoint,
    radius: number
  ): Point[] {
    const p = xyOf(a);
    const q = xyOf(b);
    const c = xyOf(centre);
    return p && q && c ? intersect_segment_circle(p, q, c, radius) : [];
  }
  getOffsets(): { offsetX: number; offsetY: number } {
    return { offsetX: -this.#origin.x, offsetY: -this.#origin.y };
  }
  getMetersToDrawingScale(p: DrawingPoint): number {
    return isSet(p.y) ? mercator_scale_at_y(p.y) : 1;
  }
  hasPhysicalUnits(): boolean {
    return true;
  }
  /** The SVG transform from SVG coordinates (drawing plus offsets) to container pixels. */
  getViewTransform(): string {
    const t = this.#topLeft();
    const { offsetX, offsetY } = this.getOffsets();
    return `scale(${1 / this.#r}, ${-1 / this.#r}) translate(${-t.x - offsetX}, ${-t.y - offsetY})`;
  }
}

export interface PlanTransform {
  x: number;
  y: number;
  scale: number;
}

export class FloorplanProjection implements CanvasProjection {
  readonly #units: () => number;
  readonly #transform: () => PlanTransform;
  readonly setTransform: (t: PlanTransform) => void;
  readonly #hasScale: () => boolean;

  constructor(
    unitsPerCm: number | (() => number),
    transform: () => PlanTransform,
    setTransform: (t: PlanTransform) => void,
    hasScaleReference: () => boolean
  ) {
    this.#units = typeof unitsPerCm === 'function' ? unitsPerCm : () => unitsPerCm;
    this.#transform = transform;
    this.setTransform = setTransform;
    this.#hasScale = hasScaleReference;
  }

  fromScreenToDrawing(sx: number, sy: number): Point {
    const t = this.#transform();
    return { x: (sx - t.x) / t.scale, y: -(sy - t.y) / t.scale };
  }
  fromDrawingToSvg(p: DrawingPoint): Point {
    return { x: p.x ?? 0, y: p.y ?? 0 };
  }
  fromDrawingToContainer(p: DrawingPoint): Point {
    const t = this.#transform();
    return { x: t.x + (p.x ?? 0) * t.scale, y: t.y - (p.y ?? 0) * t.scale };
  }
  getFixedPoint(): Point {
    return { x: 0, y: 0 };
  }
  computeDistance(a: DrawingPoint, b: DrawingPoint): number {
    return Math.hypot((b.x ?? 0) - (a.x ?? 0), (b.y ?? 0) - (a.y ?? 0)) / (this.#units() * 100);
  }
  getScreenPixelsPerCm(): number {
    return this.#units() * this.#transform().scale;
  }
  getMetersPerScreenPixel(): number {
    return 1 / (this.#units() * 100 * this.#transform().scale);
  }
  getScreenPixelsPerSVGPixel(): number {
    return this.#transform().scale;
  }
  intersectLineAndCircle(
    a: DrawingPoint,
    b: DrawingPoint,
    centre: DrawingPoint,
    radius: number
  ): Point[] {
    const p = { x: a.x ?? 0, y: a.y ?? 0 };
    const q = { x: b.x ?? 0, y: b.y ?? 0 };
    const c = { x: centre.x ?? 0, y: centre.y ?? 0 };
    return intersect_segment_circle(p, q, c, radius * this.#units() * 100);
  }
  getOffsets(): { offsetX: number; offsetY: number } {
    return { offsetX: 0, offsetY: 0 };
  }
  getMetersToDrawingScale(): number {
    return this.#hasScale() ? this.#units() * 100 : 1;
  }
  hasPhysicalUnits(): boolean {
    return this.#hasScale();
  }
}
