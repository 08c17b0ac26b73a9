// The satellite web map's fixed options, wherever it runs (the page, or the desktop
// window's maps frame): satellite imagery without its own gestures or controls, since
// the canvas above it takes every gesture.
import type { MapRect } from '../mission/model/projection';

export const SATELLITE_MAP_OPTIONS = {
  mapTypeId: 'satellite',
  gestureHandling: 'none',
  zoomControl: false,
  cameraControl: false,
  mapTypeControl: false,
  scaleControl: false,
  streetViewControl: false,
  rotateControl: false,
  fullscreenControl: false,
  isFractionalZoomEnabled: true,
  disableDoubleClickZoom: true
} as const;

/** Where and how a satellite map is made. */
export interface SatelliteOptions {
  element: HTMLElement;
  bounds: MapRect | undefined;
  limitBounds: MapRect | undefined;
  minZoom: number;
  /** Stops waiting once the view is gone. */
  cancelled: () => boolean;
  // eslint-disable-next-line @typescript-eslint/no-explicit-any
  load?: () => Promise<any>;
}
