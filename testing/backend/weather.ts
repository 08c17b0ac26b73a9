// A stand-in for the weather service in the local run, so that the map's wind box
// reads a wind without the network: the hourly wind at 10 m ("/weather/v1/forecast"
// and "/weather/v1/archive", answered alike) for the days asked, in m/s, with Unix
// times. The wind is made up: a breeze from the south-west that turns and freshens
// slowly with the hours, the same for every place.
import { sendJson } from './http.ts';
import type { Route, RouteModule } from './routes.ts';

export const WEATHER_PATHS = ['/weather/v1/forecast', '/weather/v1/archive'];
const HOUR_SECS = 3600;
const DATE = /^\d{4}-\d\d-\d\d$/;
const MAX_DAYS = 31;

// The made-up wind at a Unix time, in m/s and degrees (where it blows from).
export function windAt(secs: number): { speed: number; direction: number } {
  const hours = secs / HOUR_SECS;
  const speed = Math.round((5 + 2.5 * Math.sin(hours / 5)) * 10) / 10;
  const direction = Math.round(225 + 30 * Math.sin(hours / 7) + 360) % 360;
  return { speed, direction };
}

// Every hour from the day before `start` to the day after `end` (UTC), so that the
// asked days are covered in any time zone.
function hourly(start: string, end: string) {
  const from = Date.parse(`${start}T00:00:00Z`) / 1000 - 24 * HOUR_SECS;
  const to = Date.parse(`${end}T00:00:00Z`) / 1000 + 48 * HOUR_SECS;
  const time: number[] = [];
  for (let t = from; t <= to; t += HOUR_SECS) time.push(t);
  return {
    time,
    wind_speed_10m: time.map((t) => windAt(t).speed),
    wind_direction_10m: time.map((t) => windAt(t).direction)
  };
}

export function weatherRoutes(): RouteModule {
  const route: Route = {
    method: 'GET',
    path: (path) => WEATHER_PATHS.includes(path),
    access: 'open',
    handle: ({ url, res }) => {
      const start = url.searchParams.get('start_date') ?? '';
      const end = url.searchParams.get('end_date') ?? '';
      const days = (Date.parse(end) - Date.parse(start)) / (24 * HOUR_SECS * 1000);
      if (!DATE.test(start) || !DATE.test(end) || !(days >= 0 && days <= MAX_DAYS))
        return sendJson(res, 400, { error: true, reason: 'start_date and end_date are required' });
      sendJson(res, 200, {
        latitude: Number(url.searchParams.get('latitude')),
        longitude: Number(url.searchParams.get('longitude')),
        hourly_units: { time: 'unixtime', wind_speed_10m: 'm/s', wind_direction_10m: '°' },
        hourly: hourly(start, end)
      });
    }
  };
  return { name: 'weather', routes: [route] };
}
