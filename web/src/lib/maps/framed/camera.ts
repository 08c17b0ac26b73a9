// The framed satellite map's camera, kept by the app: the web map is Web Mercator with
// 256-px tiles at zoom 0, so the view's bounds and the camera that fits a box follow from
// the centre, the zoom and the element's size alone.

export interface LatLng {
  lat: number;
  lng: number;
}

export interface Camera {
  center: LatLng;
  zoom: number;
}

export interface Box {
  north: number;
  south: number;
  east: number;
  west: number;
}

const WORLD = 256;
const MAX_LAT = 85.05112878;

/** A place in world pixels at zoom 0. */
export function toWorld({ lat, lng }: LatLng): { x: number; y: number } {
  const s = Math.sin((Math.min(MAX_LAT, Math.max(-MAX_LAT, lat)) * Math.PI) / 180);
  return {
    x: ((lng + 180) / 360) * WORLD,
    y: (0.5 - Math.log((1 + s) / (1 - s)) / (4 * Math.PI)) * WORLD
  };
}

export function fromWorld(x: number, y: number): LatLng {
  return {
    lat: (Math.atan(Math.sinh(Math.PI * (1 - (2 * y) / WORLD))) * 180) / Math.PI,
    lng: (x / WORLD) * 360 - 180
  };
}

/** What a w × h view of the camera shows. */
export function viewBounds(camera: Camera, w: number, h: number): Box {
  const k = 2 ** camera.zoom;
  const c = toWorld(camera.center);
  const sw = fromWorld(c.x - w / 2 / k, c.y + h / 2 / k);
  const ne = fromWorld(c.x + w / 2 / k, c.y - h / 2 / k);
  return { north: ne.lat, south: sw.lat, east: ne.lng, west: sw.lng };
}

/** The camera that shows the whole box in a w × h view, as tightly as it fits. */
export function fitCamera(box: Box, w: number, h: number, fallbackZoom: number): Camera {
  const nw = toWorld({ lat: box.north, lng: box.west });
  const se = toWorld({ lat: box.south, lng: box.east });
  const center = fromWorld((nw.x + se.x) / 2, (nw.y + se.y) / 2);
  const dx = se.x - nw.x;
  const dy = se.y - nw.y;
  const zoom =
    w > 0 && h > 0 && dx > 0 && dy > 0 ? Math.log2(Math.min(w / dx, h / dy)) : fallbackZoom;
  return { center, zoom };
}

/** A container pixel of the camera's w × h view. */
export function pixelOf(
  camera: Camera,
  w: number,
  h: number,
  place: LatLng
): { x: number; y: number } {
  const k = 2 ** camera.zoom;
  const c = toWorld(camera.center);
  const p = toWorld(place);
  return { x: (p.x - c.x) * k + w / 2, y: (p.y - c.y) * k + h / 2 };
}
