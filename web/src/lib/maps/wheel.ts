// The area editor's wheel zoom: a step from the wheel's delta, and the centre that
// keeps the point under the pointer in place (Web Mercator, 512-pixel tiles).
import { lnglat_to_mercator, mercator_to_lnglat, zoom_about_point } from '../mission/projection';

export const WHEEL_MIN_ZOOM = 0;
export const WHEEL_MAX_ZOOM = 18;
const LINE = 1;
const PAGE = 2;

export interface WheelInput {
  deltaY: number;
  deltaMode: number;
  ctrlKey: boolean;
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** Zoom levels to add for one wheel event; `pageHeight` is the container's height. */
export function wheelStep(e: WheelInput, pageHeight: number, windowHeight: number): number {
  let dy = e.deltaY;
  if (e.deltaMode === LINE) dy *= 16;
  else if (e.deltaMode === PAGE) dy *= pageHeight || windowHeight;
  return clamp(-dy * (e.ctrlKey ? 0.009 : 0.0015), -1.5, 1.5);
}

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
export function tileCacheSize(deviceMemory: number | undefined, coarsePointer: boolean): number {
  if (deviceMemory === undefined) return coarsePointer ? 256 : 1024;
  if (deviceMemory <= 2) return 128;
  if (deviceMemory <= 4) return 256;
  if (deviceMemory <= 6) return 512;
  return 1024;
}
