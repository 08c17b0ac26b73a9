// Stand-ins of the outside map services, on one loopback server told apart by host:
// the Kartverket WMTS (PNG tiles whose colour encodes z/x/y), the WMS (a PNG of the
// asked size), the map service's style.json (refused without the dummy key) and logo.
// Every request is logged. Beside it, an https server answers the web map API's script
// host with its default stand-in (those requests are not logged).
import { createHash, X509Certificate } from 'node:crypto';
import { createServer, type Server } from 'node:http';
import { createServer as createHttpsServer, type Server as HttpsServer } from 'node:https';
import { crc32, deflateSync } from 'node:zlib';
import { selfSignedTls } from './double.ts';

export const WMTS_HOST = 'wmts.kartverket-test.example';
export const WMS_HOST = 'wms.kartverket-test.example';
export const MAP_SERVICE_HOST = 'maps.quorbel-test.example';
/** The dummy key and style of the test build (tools/test-settings.json). */
export const MAP_SERVICE_KEY = 'TestKey0123456789abc';
export const MAP_STYLE_ID = '0b8a1f3e-5c2d-4e6f-9a7b-1c2d3e4f5a6b';

function chunk(type: string, data: Buffer): Buffer {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'ascii');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])) >>> 0, 0);
  return Buffer.concat([head, data, crc]);
}

/** A one-colour RGB PNG. */
export function solidPng(width: number, height: number, [r, g, b]: number[]): Buffer {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr.writeUInt8(8, 8); // bit depth
  ihdr.writeUInt8(2, 9); // RGB
  const row = Buffer.alloc(1 + width * 3);
  for (let x = 0; x < width; x++) row.set([r!, g!, b!], 1 + x * 3);
  const raw = Buffer.concat(Array.from({ length: height }, () => row));
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0))
  ]);
}

/** The colour of tile (z, x, y). */
export const tileColour = (z: number, x: number, y: number): number[] => [
  (z * 10) % 256,
  x % 256,
  y % 256
];

export interface MapStandIns {
  port: number;
  /** host + path + query of every request, in order. */
  requests: string[];
  hostRules(): string[];
  /**
   * What a session adds for its pages to get the web map API's default stand-in
   * (`googleStandIn()`) without intercepting requests: the script host's rule and the
   * switch that makes the browser accept the stand-in's self-signed certificate. A route
   * of the session's own still answers before it (a failing map, a failing loader).
   */
  google: { hostRules: string[]; args: string[] };
  close(): Promise<void>;
}

export async function startMapStandIns(): Promise<MapStandIns> {
  const requests: string[] = [];
  const server: Server = createServer((req, res) => {
    const host = (req.headers.host ?? '').split(':')[0]!;
    const url = new URL(req.url ?? '/', `http://${host}`);
    requests.push(`${host}${url.pathname}${url.search}`);
    const cors = { 'Access-Control-Allow-Origin': '*' };
    const png = (body: Buffer) => {
      res.writeHead(200, { ...cors, 'Content-Type': 'image/png', 'Content-Length': body.length });
      res.end(body);
    };
    const wmts = /^\/v1\/wmts\/1\.0\.0\/topo\/default\/webmercator\/(\d+)\/(\d+)\/(\d+)\.png$/.exec(
      url.pathname
    );
    if (host === WMTS_HOST && wmts) {
      const [z, y, x] = [Number(wmts[1]), Number(wmts[2]), Number(wmts[3])];
      return png(solidPng(256, 256, tileColour(z, x, y)));
    }
    if (host === WMS_HOST && url.pathname === '/skwms1/wms.topo') {
      const w = Number(url.searchParams.get('WIDTH'));
      const h = Number(url.searchParams.get('HEIGHT'));
      if (!(w > 0 && h > 0 && w <= 4096 && h <= 4096)) {
        res.writeHead(400, cors);
        return res.end();
      }
      return png(solidPng(w, h, [200, 100, 50]));
    }
    if (host === MAP_SERVICE_HOST && url.pathname === '/resources/logo.svg') {
      res.writeHead(200, { ...cors, 'Content-Type': 'image/svg+xml' });
      return res.end(
        '<svg xmlns="http://www.w3.org/2000/svg" width="88" height="24"><rect width="88" height="24" fill="#fff"/></svg>'
      );
    }
    // The map service's static image of an area: /maps/<style>/static/w,s,e,n/WxH.png.
    const staticImage = new RegExp(
      `^/maps/${MAP_STYLE_ID}/static/(-?[\\d.]+),(-?[\\d.]+),(-?[\\d.]+),(-?[\\d.]+)/(\\d+)x(\\d+)\\.png$`
    ).exec(url.pathname);
    if (host === MAP_SERVICE_HOST && staticImage) {
      const [w, h] = [Number(staticImage[5]), Number(staticImage[6])];
      if (
        url.searchParams.get('key') !== MAP_SERVICE_KEY ||
        !(w > 0 && h > 0 && w <= 2048 && h <= 2048)
      ) {
        res.writeHead(403, cors);
        return res.end();
      }
      return png(solidPng(w, h, [60, 120, 200]));
    }
    if (host === MAP_SERVICE_HOST && url.pathname === `/maps/${MAP_STYLE_ID}/style.json`) {
      if (url.searchParams.get('key') !== MAP_SERVICE_KEY) {
        res.writeHead(403, cors);
        return res.end('invalid key');
      }
      res.writeHead(200, { ...cors, 'Content-Type': 'application/json' });
      return res.end(
        JSON.stringify({
          version: 8,
          sources: {
            raster: {
              type: 'raster',
              tiles: [`http://${WMTS_HOST}/v1/wmts/1.0.0/topo/default/webmercator/{z}/{y}/{x}.png`],
              tileSize: 256
            }
          },
          layers: [{ id: 'raster', type: 'raster', source: 'raster' }]
        })
      );
    }
    res.writeHead(404, cors);
    res.end();
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const port = (server.address() as { port: number }).port;
  const google = await startGoogleStandIn();
  const closed = (s: Server | HttpsServer) =>
    new Promise<void>((resolve) => {
      s.closeAllConnections();
      s.close(() => resolve());
    });
  return {
    port,
    requests,
    hostRules: () =>
      [WMTS_HOST, WMS_HOST, MAP_SERVICE_HOST].map((h) => `MAP ${h} 127.0.0.1:${port}`),
    google: {
      hostRules: [`MAP ${GOOGLE_HOST} 127.0.0.1:${google.port}`],
      args: [`--ignore-certificate-errors-spki-list=${google.spki}`]
    },
    close: async () => {
      await Promise.all([closed(server), closed(google.server)]);
    }
  };
}

// A route in every context would send each of its requests through the test's process
// and turn the browser's cache off; a server for the script's host costs nothing per
// request that does not go to it.
const GOOGLE_HOST = 'maps.googleapis.com';

async function startGoogleStandIn(): Promise<{ server: HttpsServer; port: number; spki: string }> {
  const tls = await selfSignedTls(GOOGLE_HOST);
  // The base64 SHA-256 of the certificate's public key, as Chromium's switch takes it.
  const spki = createHash('sha256')
    .update(new X509Certificate(tls.cert).publicKey.export({ type: 'spki', format: 'der' }))
    .digest('base64');
  const body = googleStandIn();
  const server = createHttpsServer(tls, (req, res) => {
    if (new URL(req.url ?? '/', `https://${GOOGLE_HOST}`).pathname !== '/maps/api/js') {
      res.writeHead(404);
      return res.end();
    }
    // Fetched afresh by every page, as the route answered each of them.
    res.writeHead(200, { 'Content-Type': 'text/javascript', 'Cache-Control': 'no-store' });
    res.end(body);
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { server, port: (server.address() as { port: number }).port, spki };
}

/** The web map API's script host: answered by a stand-in whose places library gives a
 *  fake autocomplete element firing "gmp-select" with the places a test scripts
 *  (`window.__fakePlaces.choose(place)`), and whose maps library gives a fake satellite
 *  map (`window.__fakeMaps.maps`); `failMap` makes that map's constructor throw. A test
 *  that aborts the route instead fails the loader itself. Its geocoding library's
 *  `Geocoder` answers the typed results in `window.__fakeGeocoder.results` (each
 *  {types, formatted_address}), logs each location asked, and never answers while
 *  `window.__fakeGeocoder.hang` is true. Its programmatic suggestions
 *  (`AutocompleteSuggestion.fetchAutocompleteSuggestions`) are the places of
 *  `window.__fakePlaces.catalogue` whose name holds the input, each with its location and
 *  viewport; every request is kept in `window.__fakePlaces.asked`. `geocodeResults` and
 *  `catalogue` give the page's defaults. */
export const GOOGLE_SCRIPT_URL = 'https://maps.googleapis.com/maps/api/js**';

export interface StandInPlace {
  name: string;
  secondary?: string;
  location?: { lat: number; lng: number };
  viewport?: { north: number; south: number; east: number; west: number };
}

export function googleStandIn(
  options: {
    failMap?: boolean;
    geocodeResults?: { types: string[]; formatted_address: string }[];
    catalogue?: StandInPlace[];
  } = {}
): string {
  return `(() => {
  window.__fakeMaps = { maps: [], failMap: ${options.failMap === true} };
  // The satellite web map: a camera (centre, fractional zoom, limits, a strict
  // restriction), its events, bounds and an overlay projection, drawn as coloured
  // 256 px tiles into its div. Every map made is in window.__fakeMaps.maps.
  const WORLD = 256;
  const clampNum = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
  const toWorld = (lat, lng) => {
    const s = Math.sin((clampNum(lat, -85.05112878, 85.05112878) * Math.PI) / 180);
    return {
      x: ((lng + 180) / 360) * WORLD,
      y: (0.5 - Math.log((1 + s) / (1 - s)) / (4 * Math.PI)) * WORLD
    };
  };
  const fromWorld = (x, y) => ({
    lat: (Math.atan(Math.sinh(Math.PI * (1 - (2 * y) / WORLD))) * 180) / Math.PI,
    lng: (x / WORLD) * 360 - 180
  });
  class LatLng {
    constructor(lat, lng) {
      this._lat = lat;
      this._lng = lng;
    }
    lat() {
      return this._lat;
    }
    lng() {
      return this._lng;
    }
    toJSON() {
      return { lat: this._lat, lng: this._lng };
    }
  }
  class LatLngBounds {
    constructor(sw, ne) {
      this.sw = sw;
      this.ne = ne;
    }
    getSouthWest() {
      return this.sw;
    }
    getNorthEast() {
      return this.ne;
    }
  }
  const plain = (p) =>
    typeof p.lat === 'function' ? { lat: p.lat(), lng: p.lng() } : { lat: p.lat, lng: p.lng };

  class FakeMap {
    constructor(div, options) {
      if (window.__fakeMaps.failMap) throw new Error('the satellite map failed to start');
      this.div = div;
      this.listeners = new Map();
      this.overlays = [];
      this.minZoom = options.minZoom ?? 0;
      this.maxZoom = options.maxZoom ?? 22;
      this.restriction = options.restriction;
      this.options = options;
      this.layer = document.createElement('div');
      this.layer.setAttribute('data-testid', 'fake-satellite');
      this.layer.style.cssText = 'position:absolute;inset:0;overflow:hidden;background:#123';
      div.appendChild(this.layer);
      this.centre = plain(options.center);
      this.zoom = options.zoom ?? 0;
      this.scheduled = false;
      this._constrain();
      this._changed();
      window.__fakeMaps.maps.push(this);
      new ResizeObserver(() => {
        this._constrain();
        this._changed();
      }).observe(div);
    }
    _size() {
      return { w: this.div.clientWidth, h: this.div.clientHeight };
    }
    _scale() {
      return 2 ** this.zoom;
    }
    // Zoom limits, then the viewport kept inside a strict restriction.
    _constrain() {
      this.zoom = clampNum(this.zoom, this.minZoom, this.maxZoom);
      const r = this.restriction;
      const { w, h } = this._size();
      if (!r || !r.strictBounds || !w || !h) return;
      const b = r.latLngBounds;
      const nw = toWorld(b.north, b.west);
      const se = toWorld(b.south, b.east);
      const k = this._scale();
      const c = toWorld(this.centre.lat, this.centre.lng);
      const hw = w / 2 / k;
      const hh = h / 2 / k;
      const x = se.x - nw.x <= 2 * hw ? (nw.x + se.x) / 2 : clampNum(c.x, nw.x + hw, se.x - hw);
      const y = se.y - nw.y <= 2 * hh ? (nw.y + se.y) / 2 : clampNum(c.y, nw.y + hh, se.y - hh);
      this.centre = fromWorld(x, y);
    }
    // Listeners and overlays hear of a change after it, as the real map's do.
    _changed() {
      if (this.scheduled) return;
      this.scheduled = true;
      requestAnimationFrame(() => {
        this.scheduled = false;
        this._render();
        for (const o of this.overlays) {
          if (!o._added) {
            o._added = true;
            o.onAdd();
          }
          o.draw();
        }
        for (const name of ['bounds_changed', 'center_changed', 'zoom_changed', 'idle'])
          for (const f of [...(this.listeners.get(name) ?? [])]) f();
      });
    }
    _render() {
      const { w, h } = this._size();
      const z = Math.max(0, Math.floor(this.zoom));
      const tile = WORLD * 2 ** (this.zoom - z);
      const c = toWorld(this.centre.lat, this.centre.lng);
      const cx = c.x * 2 ** z;
      const cy = c.y * 2 ** z;
      const left = cx - w / 2 / (tile / WORLD);
      const top = cy - h / 2 / (tile / WORLD);
      const n = 2 ** z;
      const parts = [];
      for (let ty = Math.floor(top / WORLD); ty * WORLD < top + (h * WORLD) / tile; ty++)
        for (let tx = Math.floor(left / WORLD); tx * WORLD < left + (w * WORLD) / tile; tx++) {
          if (ty < 0 || ty >= n) continue;
          const x = ((tx % n) + n) % n;
          const colour = 'rgb(' + [(z * 10) % 256, x % 256, (255 - (ty % 256)) % 256].join(',') + ')';
          parts.push(
            '<div style="position:absolute;left:' + ((tx * WORLD - left) * tile) / WORLD +
              'px;top:' + ((ty * WORLD - top) * tile) / WORLD + 'px;width:' + Math.ceil(tile) +
              'px;height:' + Math.ceil(tile) + 'px;background:' + colour + '"></div>'
          );
        }
      this.layer.innerHTML = parts.join('');
    }
    getDiv() {
      return this.div;
    }
    getCenter() {
      return new LatLng(this.centre.lat, this.centre.lng);
    }
    getZoom() {
      return this.zoom;
    }
    getBounds() {
      const { w, h } = this._size();
      if (!w || !h) return undefined;
      const k = this._scale();
      const c = toWorld(this.centre.lat, this.centre.lng);
      const sw = fromWorld(c.x - w / 2 / k, c.y + h / 2 / k);
      const ne = fromWorld(c.x + w / 2 / k, c.y - h / 2 / k);
      return new LatLngBounds(new LatLng(sw.lat, sw.lng), new LatLng(ne.lat, ne.lng));
    }
    moveCamera(camera) {
      if (camera.center) this.centre = plain(camera.center);
      if (camera.zoom !== undefined) this.zoom = camera.zoom;
      this._constrain();
      this._changed();
    }
    setCenter(centre) {
      this.moveCamera({ center: centre });
    }
    setZoom(zoom) {
      this.moveCamera({ zoom });
    }
    panTo(centre) {
      this.moveCamera({ center: centre });
    }
    panBy(dx, dy) {
      const k = this._scale();
      const c = toWorld(this.centre.lat, this.centre.lng);
      this.moveCamera({ center: fromWorld(c.x + dx / k, c.y + dy / k) });
    }
    fitBounds(b, padding) {
      const { w, h } = this._size();
      const pad = typeof padding === 'number' ? padding : 0;
      const nw = toWorld(b.north, b.west);
      const se = toWorld(b.south, b.east);
      const mid = fromWorld((nw.x + se.x) / 2, (nw.y + se.y) / 2);
      const zoom =
        w && h
          ? Math.log2(Math.min((w - 2 * pad) / (se.x - nw.x), (h - 2 * pad) / (se.y - nw.y)))
          : this.zoom;
      this.moveCamera({ center: mid, zoom });
    }
    setOptions(options) {
      Object.assign(this.options, options);
      if ('restriction' in options) this.restriction = options.restriction;
      if (options.minZoom !== undefined) this.minZoom = options.minZoom;
      if (options.maxZoom !== undefined) this.maxZoom = options.maxZoom;
      this._constrain();
      this._changed();
    }
    addListener(name, f) {
      if (!this.listeners.has(name)) this.listeners.set(name, new Set());
      this.listeners.get(name).add(f);
      return { remove: () => this.listeners.get(name).delete(f) };
    }
  }
  class OverlayView {
    setMap(map) {
      if (this._map) this._map.overlays = this._map.overlays.filter((o) => o !== this);
      this._map = map || undefined;
      this._added = false;
      if (map) {
        map.overlays.push(this);
        map._changed();
      }
    }
    getMap() {
      return this._map;
    }
    getPanes() {
      return this._added ? { overlayLayer: this._map.layer } : undefined;
    }
    getProjection() {
      const map = this._map;
      if (!map || !this._added) return undefined;
      const point = (latLng) => {
        const { w, h } = map._size();
        const k = map._scale();
        const p = plain(latLng);
        const c = toWorld(map.centre.lat, map.centre.lng);
        const q = toWorld(p.lat, p.lng);
        return { x: (q.x - c.x) * k + w / 2, y: (q.y - c.y) * k + h / 2 };
      };
      return {
        fromLatLngToContainerPixel: point,
        fromLatLngToDivPixel: point,
        fromContainerPixelToLatLng: (px) => {
          const { w, h } = map._size();
          const k = map._scale();
          const c = toWorld(map.centre.lat, map.centre.lng);
          const p = fromWorld(c.x + (px.x - w / 2) / k, c.y + (px.y - h / 2) / k);
          return new LatLng(p.lat, p.lng);
        }
      };
    }
  }
  class PlaceAutocompleteElement extends HTMLElement {
    constructor(options) {
      super();
      this.locationBias = options && options.locationBias;
      const input = document.createElement('input');
      input.setAttribute('data-testid', 'place-search');
      input.setAttribute('aria-label', 'Search for a place');
      // The element paints its own field over its whole box, whatever colours the page
      // around it has.
      input.style.color = '#202124';
      input.style.background = '#fff';
      input.style.boxSizing = 'border-box';
      input.style.width = '100%';
      input.style.minHeight = 'inherit';
      this.attachShadow({ mode: 'open' }).appendChild(input);
      window.__fakePlaces.elements.push(this);
    }
  }
  if (!customElements.get('gmp-place-autocomplete'))
    customElements.define('gmp-place-autocomplete', PlaceAutocompleteElement);
  window.__fakePlaces = {
    elements: [],
    catalogue: ${JSON.stringify(options.catalogue ?? [])},
    asked: [],
    choose(place) {
      const el = this.elements[this.elements.length - 1];
      const event = new Event('gmp-select');
      event.placePrediction = {
        toPlace: () => ({
          async fetchFields() {},
          viewport: place.viewport ? { toJSON: () => place.viewport } : undefined,
          location: place.location
            ? { lat: () => place.location.lat, lng: () => place.location.lng }
            : undefined
        })
      };
      el.dispatchEvent(event);
    }
  };
  class AutocompleteSessionToken {}
  const AutocompleteSuggestion = {
    async fetchAutocompleteSuggestions(request) {
      const fake = window.__fakePlaces;
      fake.asked.push({ input: request.input, locationBias: request.locationBias });
      const input = String(request.input).trim().toLowerCase();
      const found = fake.catalogue.filter((p) => p.name.toLowerCase().includes(input));
      return {
        suggestions: found.map((p) => ({
          placePrediction: {
            text: { text: p.name + (p.secondary ? ', ' + p.secondary : '') },
            mainText: { text: p.name },
            secondaryText: { text: p.secondary ?? '' },
            toPlace: () => ({
              async fetchFields() {},
              viewport: p.viewport ? { toJSON: () => p.viewport } : undefined,
              location: p.location ? new LatLng(p.location.lat, p.location.lng) : undefined
            })
          }
        }))
      };
    }
  };
  window.__fakeGeocoder = window.__fakeGeocoder || {
    results: ${JSON.stringify(options.geocodeResults ?? [])},
    hang: false,
    asked: []
  };
  class Geocoder {
    geocode(request) {
      const fake = window.__fakeGeocoder;
      fake.asked.push(request.location);
      if (fake.hang) return new Promise(() => {});
      return Promise.resolve({ results: fake.results.map((r) => ({ ...r })) });
    }
  }
  google.maps.importLibrary = async (name) => {
    if (name === 'places')
      return { PlaceAutocompleteElement, AutocompleteSuggestion, AutocompleteSessionToken };
    if (name === 'maps') return { Map: FakeMap, OverlayView };
    if (name === 'core') return { LatLng, LatLngBounds };
    if (name === 'geocoding') return { Geocoder };
    throw new Error('no library ' + name);
  };
  google.maps.__ib__();
})();`;
}
