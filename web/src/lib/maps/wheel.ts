// The area editor's wheel zoom: a step from the wheel's delta, and the centre that
// keeps the point under the pointer in place (Web Mercator, 512-pixel tiles).
import { tile_cache_size, wheel_zoom_delta, type WheelInput } from '../mapview/gestures';
import {
  lnglat_to_mercator,
  mercator_to_lnglat,
  zoom_about_point
} from '../mission/model/projection';

export const WHEEL_MIN_ZOOM = 0;
export const WHEEL_MAX_ZOOM = 18;
export type { WheelInput };

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** Zoom levels to add for one wheel event; `pageHeight` is the container's height. */
export const wheelStep = (e: WheelInput, pageHeight: number, windowHeight: number): number =>
  wheel_zoom_delta(e, pageHeight, windowHeight);

export interface Camera {
  lng: number;
  lat: number;
  zoom: number;
}

/** The camera after a wheel step at `pointer` (container pixels), or nothing for a 0 step. */
export function wheelZoom(
  camera: Camera,
  step: number,
  pointer: { x: number; y: number },
  size: { width: number; height: number }
): Camera | undefined {
  if (step === 0) return undefined;
  const zoom = clamp(camera.zoom + step, WHEEL_MIN_ZOOM, WHEEL_MAX_ZOOM);
  const [x, y] = lnglat_to_mercator(camera.lng, camera.lat);
  const [nx, ny] = zoom_about_point({ x, y }, camera.zoom, zoom, pointer, size);
  const [lng, lat] = mercator_to_lnglat(nx, ny);
  return { lng, lat, zoom };
}

/** Tiles the map library keeps, by the memory the browser reports. */
export const tileCacheSize = tile_cache_size;
