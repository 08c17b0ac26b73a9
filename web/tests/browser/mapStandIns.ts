// Stand-ins of the outside map services, on one loopback server told apart by host:
// the Kartverket WMTS (PNG tiles whose colour encodes z/x/y), the WMS (a PNG of the
// asked size), and the map service's style.json (refused without the dummy key).
// Every request is logged.
import { createServer, type Server } from 'node:http';
import { crc32, deflateSync } from 'node:zlib';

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
  return {
    port,
    requests,
    hostRules: () =>
      [WMTS_HOST, WMS_HOST, MAP_SERVICE_HOST].map((h) => `MAP ${h} 127.0.0.1:${port}`),
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      })
  };
}

/** The web map API's script host: answered by a stand-in whose places library gives a
 *  fake autocomplete element firing "gmp-select" with the places a test scripts
 *  (`window.__fakePlaces.choose(place)`), or refused when `fail` is set. */
export const GOOGLE_SCRIPT_URL = 'https://maps.googleapis.com/maps/api/js**';

export function googleStandIn(): string {
  return `(() => {
  class PlaceAutocompleteElement extends HTMLElement {
    constructor(options) {
      super();
      this.locationBias = options && options.locationBias;
      const input = document.createElement('input');
      input.setAttribute('data-testid', 'place-search');
      this.attachShadow({ mode: 'open' }).appendChild(input);
      window.__fakePlaces.elements.push(this);
    }
  }
  if (!customElements.get('gmp-place-autocomplete'))
    customElements.define('gmp-place-autocomplete', PlaceAutocompleteElement);
  window.__fakePlaces = {
    elements: [],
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
  google.maps.importLibrary = async (name) => {
    if (name !== 'places') throw new Error('no library ' + name);
    return { PlaceAutocompleteElement };
  };
  google.maps.__ib__();
})();`;
}
