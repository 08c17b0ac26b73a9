// Stand-ins of the outside geodata services, on one loopback server told apart by host:
// Kartverket's elevation points, the map service's elevation (other paths of the map
// service's host go on to the frame-maps stand-ins), and the weather service's forecast
// and archive with hourly values around now. Every request is logged; a test sets a
// fault per path: a status, a body that is no JSON or has non-finite members, a delay,
// or silence (the request is held open and never answered).
import { createServer, request as forward, type Server, type ServerResponse } from 'node:http';
import { MAP_SERVICE_HOST, MAP_SERVICE_KEY } from './mapStandIns.ts';

export const KARTVERKET_ELEVATION_HOST = 'elevation.kartverket-test.example';
export const WEATHER_HOST = 'weather.quorbel-test.example';
export const WEATHER_ARCHIVE_HOST = 'weather-archive.quorbel-test.example';
export const KARTVERKET_ELEVATION_PATH = '/v1/punkt';
export const MAP_ELEVATION_PREFIX = '/elevation/';
export const FORECAST_PATH = '/v1/forecast';
export const ARCHIVE_PATH = '/v1/archive';

export interface Fault {
  status?: number;
  /** Answered as is with status 200 (unless `status` is set). */
  body?: string;
  delayMs?: number;
  silent?: boolean;
}

export interface GeoStandIns {
  port: number;
  /** host + path + query of every request, in order. */
  requests: string[];
  /** Heights by service: Kartverket answers `kartverket`, the map service `maptiler`. */
  heights: { kartverket: number; maptiler: number };
  /** The hourly wind values the weather service answers. */
  wind: { speed: number; direction: number };
  fault(path: string, fault: Fault | undefined): void;
  hostRules(): string[];
  close(): Promise<void>;
}

const HOUR_S = 3600;

/** The weather service's hourly answer from three days before to three days after `now`. */
export function hourlyWind(now: number, speed: number, direction: number): string {
  const first = Math.floor(now / 1000 / HOUR_S) * HOUR_S - 72 * HOUR_S;
  const time = Array.from({ length: 145 }, (_, i) => first + i * HOUR_S);
  return JSON.stringify({
    hourly_units: { time: 'unixtime', wind_speed_10m: 'm/s', wind_direction_10m: '°' },
    hourly: {
      time,
      wind_speed_10m: time.map(() => speed),
      wind_direction_10m: time.map(() => direction)
    }
  });
}

/** `mapServicePort`: the frame-maps stand-ins, which answer the rest of the map host. */
export async function startGeoStandIns(mapServicePort: number): Promise<GeoStandIns> {
  const requests: string[] = [];
  const faults = new Map<string, Fault>();
  const held = new Set<ServerResponse>();
  const state = {
    heights: { kartverket: 123.4, maptiler: 98.7 },
    wind: { speed: 7.5, direction: 225 }
  };
  const cors = { 'Access-Control-Allow-Origin': '*' };

  const server: Server = createServer((req, res) => {
    const host = (req.headers.host ?? '').split(':')[0]!;
    const url = new URL(req.url ?? '/', `http://${host}`);
    const mapElevation = host === MAP_SERVICE_HOST && url.pathname.startsWith(MAP_ELEVATION_PREFIX);
    if (host === MAP_SERVICE_HOST && !mapElevation) {
      const on = forward(
        {
          host: '127.0.0.1',
          port: mapServicePort,
          method: req.method,
          path: req.url,
          headers: req.headers
        },
        (answer) => {
          res.writeHead(answer.statusCode ?? 502, answer.headers);
          answer.pipe(res);
        }
      );
      on.on('error', () => res.destroy());
      req.pipe(on);
      return;
    }
    requests.push(`${host}${url.pathname}${url.search}`);
    const json = (body: string) => {
      res.writeHead(200, { ...cors, 'Content-Type': 'application/json' });
      res.end(body);
    };
    const answer = () => {
      const fault = [...faults].find(([path]) => url.pathname.startsWith(path))?.[1];
      if (fault?.silent) {
        held.add(res);
        res.on('close', () => held.delete(res));
        return;
      }
      if (fault?.status !== undefined) {
        res.writeHead(fault.status, cors);
        return res.end(fault.body ?? '');
      }
      if (fault?.body !== undefined) return json(fault.body);
      if (host === KARTVERKET_ELEVATION_HOST && url.pathname === KARTVERKET_ELEVATION_PATH) {
        const ost = Number(url.searchParams.get('ost'));
        const nord = Number(url.searchParams.get('nord'));
        return json(
          JSON.stringify({ punkter: [{ x: ost, y: nord, z: state.heights.kartverket }] })
        );
      }
      if (mapElevation) {
        if (url.searchParams.get('key') !== MAP_SERVICE_KEY) {
          res.writeHead(403, cors);
          return res.end('invalid key');
        }
        const [lng, lat] = url.pathname
          .slice(MAP_ELEVATION_PREFIX.length)
          .replace(/\.json$/, '')
          .split(',')
          .map(Number);
        return json(JSON.stringify([[lng, lat, state.heights.maptiler]]));
      }
      if (
        (host === WEATHER_HOST && url.pathname === FORECAST_PATH) ||
        (host === WEATHER_ARCHIVE_HOST && url.pathname === ARCHIVE_PATH)
      )
        return json(hourlyWind(Date.now(), state.wind.speed, state.wind.direction));
      res.writeHead(404, cors);
      res.end();
    };
    const delay = [...faults].find(([path]) => url.pathname.startsWith(path))?.[1]?.delayMs;
    if (delay) setTimeout(answer, delay);
    else answer();
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const port = (server.address() as { port: number }).port;
  return {
    port,
    requests,
    get heights() {
      return state.heights;
    },
    set heights(h) {
      state.heights = h;
    },
    get wind() {
      return state.wind;
    },
    set wind(w) {
      state.wind = w;
    },
    fault(path, fault) {
      if (fault) faults.set(path, fault);
      else faults.delete(path);
    },
    hostRules: () =>
      [KARTVERKET_ELEVATION_HOST, WEATHER_HOST, WEATHER_ARCHIVE_HOST, MAP_SERVICE_HOST].map(
        (h) => `MAP ${h} 127.0.0.1:${port}`
      ),
    close: () =>
      new Promise((resolve) => {
        for (const res of held) res.destroy();
        server.closeAllConnections();
        server.close(() => resolve());
      })
  };
}
