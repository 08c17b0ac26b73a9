// The base map of a new map in the current market: Kartverket's raster tiles through
// the "kartverket" protocol in Norway, the map service's vector style elsewhere.
import {
  addProtocol,
  setWorkerUrl,
  type RequestTransformFunction,
  type StyleSpecification
} from 'maplibre-gl';
// The library's worker is a module of its own; the build emits it as a file beside ours.
import workerUrl from 'maplibre-gl/dist/maplibre-gl-worker.mjs?url';
import { mapStyleUrl } from '../app/apiOrigin';
import { usesKartverket } from '../app/Market';
import { type Settings, settings } from '../app/settings';
import { e2eHooks } from './e2e';
import { kartverketTiles } from './kartverket';

let registered = false;

/** Registers the "kartverket" tile protocol once per page; later calls do nothing. */
export function register_kartverket_protocol(): void {
  if (registered) return;
  registered = true;
  addProtocol('kartverket', async (params, abort) => ({
    data: await kartverketTiles.tile(params.url, abort.signal)
  }));
}

// Under the end-to-end hooks maps are made without fade animations, so a map is idle as
// soon as its tiles are drawn.
const rasterPaint = () => (e2eHooks() ? { paint: { 'raster-fade-duration': 0 } } : {});

/** The topographic raster style; its credit names the data the tile origin serves. */
export function kartverketStyle(s: Settings = settings): StyleSpecification {
  return {
    version: 8,
    sources: {
      basemap: {
        type: 'raster',
        tiles: ['kartverket://tiles/{z}/{x}/{y}.png'],
        tileSize: 256,
        minzoom: 0,
        maxzoom: 23,
        attribution: s.kartverketAttribution
      }
    },
    layers: [{ id: 'basemap', type: 'raster', source: 'basemap', ...rasterPaint() }]
  };
}

/** Adds the map-tile key to requests of the map service, and to no other host. */
export function mapServiceRequests(s: Settings = settings): RequestTransformFunction {
  return (url) => {
    if (s.mapServiceKey === '' || !url.startsWith(`${s.mapServiceOrigin}/`)) return { url };
    const u = new URL(url);
    u.searchParams.set('key', s.mapServiceKey);
    return { url: u.toString() };
  };
}

export interface MarketMapStyle {
  style: StyleSpecification | string;
  kartverket: boolean;
  /** Give to the map as `transformRequest`: the key reaches only the map service. */
  transformRequest: RequestTransformFunction;
}

let workerSet = false;

/** The style of a new map; asks the market anew each time. */
export function market_map_style(): MarketMapStyle {
  if (!workerSet) {
    workerSet = true;
    setWorkerUrl(workerUrl);
  }
  if (usesKartverket()) {
    register_kartverket_protocol();
    return { style: kartverketStyle(), kartverket: true, transformRequest: (url) => ({ url }) };
  }
  return { style: mapStyleUrl(), kartverket: false, transformRequest: mapServiceRequests() };
}
