// Creating the satellite engine: the web map's "maps" library through the page's
// loader, a satellite map without its own gestures or controls, and an empty overlay
// whose redraws and projection the adapter needs.
import { importLibrary } from '@googlemaps/js-api-loader';
import { configureMapsLoader } from '../admin/mapsLoader';
import { servedByDesktopProgram } from '../botcheck/framed';
import { create_framed_satellite } from '../maps/framed/satellite';
import type { MapRect } from '../mission/model/projection';
import { rect_to_lnglat_box, SatelliteAdapter, type SatelliteMap } from './adapters';
import { SATELLITE_MAP_OPTIONS, type SatelliteOptions } from './satelliteOptions';

// eslint-disable-next-line @typescript-eslint/no-explicit-any
type Any = any;

const degrees = (r: MapRect) => {
  const [[west, south], [east, north]] = rect_to_lnglat_box(r);
  return { west, south, east, north };
};

const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));

/** The satellite adapter once the map can convert pixels, or nothing when cancelled. */
export async function create_satellite(o: SatelliteOptions): Promise<SatelliteAdapter | undefined> {
  // The desktop window runs no outside script beside the bridge: its web map is framed.
  if (!o.load && servedByDesktopProgram()) return create_framed_satellite(o);
  // The mission pages configure no loader of their own: without the options the
  // library would never be fetched.
  const load =
    o.load ??
    (() => {
      configureMapsLoader();
      return importLibrary('maps');
    });
  const lib: Any = await load();
  const box = o.bounds ? rect_to_lnglat_box(o.bounds) : undefined;
  const map: Any = new lib.Map(o.element, {
    center: box
      ? { lat: (box[0][1] + box[1][1]) / 2, lng: (box[0][0] + box[1][0]) / 2 }
      : { lat: 59.9139, lng: 10.7522 },
    zoom: 19,
    minZoom: o.minZoom,
    ...SATELLITE_MAP_OPTIONS,
    ...(o.limitBounds
      ? { restriction: { latLngBounds: degrees(o.limitBounds), strictBounds: true } }
      : {})
  });
  if (o.bounds) map.fitBounds(degrees(o.bounds), 0);
  o.element.addEventListener('contextmenu', (e) => e.stopPropagation(), true);
  const redraws = new Set<() => void>();
  const overlay: Any = new lib.OverlayView();
  overlay.onAdd = () => {};
  overlay.onRemove = () => {};
  overlay.draw = () => {
    for (const listener of redraws) listener();
  };
  overlay.setMap(map);
  while (!o.cancelled() && !overlay.getProjection()) await frame();
  if (o.cancelled()) return undefined;
  return new SatelliteAdapter(map as SatelliteMap, o.minZoom, (listener) => {
    redraws.add(listener);
    return () => redraws.delete(listener);
  });
}
