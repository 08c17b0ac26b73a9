// Wind at the mission's place: the weather service lookup, the reading of one open
// mission, the barb feathers and the texts of the indicator and the settings dialog.
import { mission_centre, type GeoBounds } from '../mission/model/projection';

export const WIND_TIME_ZONE = 'Europe/Oslo';
const HOUR_WINDOW_MS = 7200000;
const ARCHIVE_AFTER_MS = 259200000;

export type WindSource = 'realtime' | 'manual' | { at: string };
export interface Wind {
  speed: number;
  direction: number;
}
export interface WindReading extends Wind {
  source: WindSource;
}

export type WindSetting =
  | { kind: 'realtime' }
  | { kind: 'historical'; at: string; speed: number; direction: number }
  | { kind: 'manual'; speed: number; direction: number };

export interface WindEndpoints {
  windForecastUrl: string;
  windArchiveUrl: string;
}

export interface FetchWindInput {
  lat: number;
  lon: number;
  at: number;
  timeZone: string;
  signal?: AbortSignal;
}

export interface WindServices {
  endpoints: WindEndpoints;
  fetch?: typeof fetch;
  now?: () => number;
}

/** The calendar date of `ms` in `timeZone`, as YYYY-MM-DD. */
export function calendar_date(ms: number, timeZone: string): string {
  try {
    const parts = new Intl.DateTimeFormat('en-CA', {
      timeZone,
      year: 'numeric',
      month: '2-digit',
      day: '2-digit'
    }).formatToParts(new Date(ms));
    const get = (t: string) => parts.find((p) => p.type === t)?.value;
    const y = get('year');
    const m = get('month');
    const d = get('day');
    if (!y || !m || !d) throw new Error('missing date part');
    return `${y}-${m}-${d}`;
  } catch {
    throw new Error('Failed to format date');
  }
}

const OFFSET_END = /-\d\d:\d\d$/;

/** A time entry of the answer in ms: Unix seconds, or ISO text (UTC when it has no zone). */
export function read_time(entry: unknown): number | undefined {
  if (typeof entry === 'number') return Number.isFinite(entry) ? entry * 1000 : undefined;
  if (typeof entry !== 'string') return undefined;
  const zoned = entry.includes('Z') || entry.includes('+') || OFFSET_END.test(entry);
  const ms = Date.parse(zoned ? entry : `${entry}Z`);
  return Number.isFinite(ms) ? ms : undefined;
}

const isNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/** The wind at (lat, lon) at `at`, between the two nearest hourly values; nothing without data. */
export async function fetch_wind(
  input: FetchWindInput,
  services: WindServices
): Promise<Wind | undefined> {
  const now = services.now?.() ?? Date.now();
  const { at, timeZone } = input;
  const startDate = calendar_date(at - HOUR_WINDOW_MS, timeZone);
  const endDate = calendar_date(at + HOUR_WINDOW_MS, timeZone);
  const base =
    at < now - ARCHIVE_AFTER_MS
      ? services.endpoints.windArchiveUrl
      : services.endpoints.windForecastUrl;
  const url = new URL(base);
  url.searchParams.set('latitude', String(input.lat));
  url.searchParams.set('longitude', String(input.lon));
  url.searchParams.set('hourly', 'wind_speed_10m,wind_direction_10m');
  url.searchParams.set('windspeed_unit', 'ms');
  url.searchParams.set('timezone', timeZone);
  url.searchParams.set('timeformat', 'unixtime');
  url.searchParams.set('start_date', startDate);
  url.searchParams.set('end_date', endDate);
  const response = await (services.fetch ?? fetch)(url.toString(), { signal: input.signal });
  if (!response.ok) return undefined;
  let body: unknown;
  try {
    body = await response.json();
  } catch {
    return undefined;
  }
  const hourly = (body as { hourly?: Record<string, unknown> } | null)?.hourly;
  const times = hourly?.time;
  const speeds = hourly?.wind_speed_10m;
  const directions = hourly?.wind_direction_10m;
  if (!Array.isArray(times) || !Array.isArray(speeds) || !Array.isArray(directions))
    return undefined;
  let before: number | undefined;
  let after: number | undefined;
  const ms: (number | undefined)[] = times.map(read_time);
  for (let i = 0; i < ms.length; i++) {
    const t = ms[i];
    if (t === undefined) continue;
    if (t <= at) before = i;
    if (t >= at) {
      after = i;
      break;
    }
  }
  if (before === undefined || after === undefined) return undefined;
  const t0 = ms[before]!;
  const t1 = ms[after]!;
  if (at - t0 > HOUR_WINDOW_MS || t1 - at > HOUR_WINDOW_MS) return undefined;
  const [s0, s1, d0, d1] = [speeds[before], speeds[after], directions[before], directions[after]];
  if (!isNumber(s0) || !isNumber(s1) || !isNumber(d0) || !isNumber(d1)) return undefined;
  const w = t1 === t0 ? 0 : Math.min(1, Math.max(0, (at - t0) / (t1 - t0)));
  const speed = s0 + (s1 - s0) * w;
  const direction = (d0 + (((((d1 - d0 + 540) % 360) + 360) % 360) - 180) * w + 360) % 360;
  const unit = (body as { hourly_units?: Record<string, unknown> }).hourly_units?.wind_speed_10m;
  if (unit !== 'm/s') throw new Error(`Unexpected wind_speed_10m unit from Open-Meteo: ${unit}`);
  return { speed, direction };
}

export interface WindMission {
  getMapSettings(): { properties?: Record<string, unknown> } | undefined;
}

/** The mission's place for wind, when its bounds are four finite numbers. */
export function wind_place(mission: WindMission): { lat: number; lon: number } | undefined {
  const bounds = mission.getMapSettings()?.properties?.bounds as GeoBounds | undefined;
  if (!bounds || typeof bounds !== 'object') return undefined;
  const { north, south, east, west } = bounds;
  if (![north, south, east, west].every(isNumber)) return undefined;
  return mission_centre({ bounds });
}

/** `fetch_wind` at the mission's centre; nothing when the mission has no bounds. */
export async function wind_at_mission(
  mission: WindMission,
  at: number | undefined,
  services: WindServices,
  timeZone: string = WIND_TIME_ZONE,
  signal?: AbortSignal
): Promise<Wind | undefined> {
  const place = wind_place(mission);
  if (!place) return undefined;
  const when = at ?? services.now?.() ?? Date.now();
  return fetch_wind({ lat: place.lat, lon: place.lon, at: when, timeZone, signal }, services);
}

/** The mission's wind setting; a missing or unreadable one is real-time. */
export function read_wind_setting(mission: WindMission): WindSetting {
  const wind = mission.getMapSettings()?.properties?.wind as Record<string, unknown> | undefined;
  if (!wind || typeof wind !== 'object') return { kind: 'realtime' };
  const speed = isNumber(wind.speed) ? wind.speed : 0;
  const direction = isNumber(wind.direction) ? wind.direction : 0;
  if (wind.kind === 'historical' && typeof wind.at === 'string')
    return { kind: 'historical', at: wind.at, speed, direction };
  if (wind.kind === 'manual') return { kind: 'manual', speed, direction };
  return { kind: 'realtime' };
}

// ---- texts and shapes ----

export const COMPASS_KEYS = [
  'compass_n',
  'compass_ne',
  'compass_e',
  'compass_se',
  'compass_s',
  'compass_sw',
  'compass_w',
  'compass_nw'
] as const;

/** Index 0..7 of the compass point nearest to `degrees`. */
export const compass_point = (degrees: number): number =>
  Math.round((((degrees % 360) + 360) % 360) / 45) % 8;

const STRICT_DECIMAL = /^[+-]?(\d+(\.\d*)?|\.\d+)$/;

export type SpeedRead = { speed: number } | { error: 'range' };

/**
 * The manual speed text: the first "," is a decimal point; only a plain decimal
 * number between 0 and 99.9 m/s is taken, rounded to one decimal.
 */
export function read_wind_speed(text: string): SpeedRead {
  const t = text.trim().replace(',', '.');
  if (!STRICT_DECIMAL.test(t)) return { error: 'range' };
  const v = Number(t);
  if (!Number.isFinite(v) || v < 0 || v > 99.9) return { error: 'range' };
  return { speed: Math.round(v * 10) / 10 };
}

/** Speed with one decimal and a decimal comma. */
export const speed_text = (speed: number): string => speed.toFixed(1).replace('.', ',');

export type Feather = 'gap' | 'short' | 'long' | 'pennant';

const BARBS: [number, Feather[]][] = [
  [1.6, []],
  [3.4, ['gap', 'short']],
  [5.5, ['long']],
  [8.0, ['long', 'short']],
  [10.8, ['long', 'long']],
  [13.9, ['long', 'long', 'short']],
  [17.2, ['long', 'long', 'long']],
  [20.8, ['long', 'long', 'long', 'short']],
  [24.5, ['long', 'long', 'long', 'long', 'short']],
  [28.5, ['pennant']],
  [32.7, ['pennant', 'gap', 'long']]
];

/** The feathers from the tail for a speed in m/s; nothing for calm (no barb). */
export function barb_feathers(speed: number): Feather[] | undefined {
  const s = Math.round(speed * 10) / 10;
  if (!(s >= 0.3)) return undefined;
  for (const [below, feathers] of BARBS) if (s < below) return feathers;
  return ['pennant', 'gap', 'long', 'long'];
}

/** SVG path data of a barb before turning: shaft, head and feathers. */
export function barb_path(feathers: readonly Feather[]): { lines: string; fills: string } {
  let lines = 'M0 11L0 -11';
  let fills = 'M0 -13L-4.5 -7L4.5 -7Z';
  feathers.forEach((f, i) => {
    const y = 11 - 4 * i;
    if (f === 'long') lines += `M0 ${y}L-7 ${y}`;
    else if (f === 'short') lines += `M0 ${y}L-3.5 ${y}`;
    else if (f === 'pennant') fills += `M0 ${y}L-4.5 ${y - 2.25}L0 ${y - 4.5}Z`;
  });
  return { lines, fills };
}

const LOCALES: Record<string, string> = { nb: 'nb-NO', en: 'en-US', da: 'da-DK' };
const TEN_MONTHS_MS = 10 * 30.44 * 86400000;

/** The indicator's line for a historical reading, in the interface's locale. */
export function historical_text(at: string, language: string, now: number): string {
  const ms = Date.parse(at);
  if (!Number.isFinite(ms)) return '';
  const options: Intl.DateTimeFormatOptions = {
    timeZone: WIND_TIME_ZONE,
    day: '2-digit',
    month: '2-digit',
    hour: '2-digit',
    minute: '2-digit'
  };
  if (now - ms > TEN_MONTHS_MS) options.year = 'numeric';
  const text = new Intl.DateTimeFormat(LOCALES[language] ?? 'en-US', options).format(ms);
  return text.replace(',', '').replace('. ', ' ');
}

export type WindMode = WindSetting['kind'];

export interface WindForm {
  mode: WindMode;
  speedText: string;
  direction: number;
  /** YYYY-MM-DD, or empty. */
  date: string;
  hour: number;
}

export type WindFormError =
  | 'wind_settings_modal_speed_range_error'
  | 'wind_settings_modal_choose_date'
  | 'wind_settings_modal_no_position'
  | 'wind_settings_modal_no_wind_data';

/** The dialog's opening values for the mission's current setting. */
export function wind_form_of(setting: WindSetting): WindForm {
  const form: WindForm = { mode: setting.kind, speedText: '5,0', direction: 0, date: '', hour: 12 };
  if (setting.kind === 'realtime') return form;
  form.direction = setting.direction;
  form.speedText = speed_text(setting.speed);
  if (setting.kind === 'historical') {
    const at = new Date(setting.at);
    if (Number.isFinite(at.getTime())) {
      const pad = (n: number) => String(n).padStart(2, '0');
      form.date = `${at.getFullYear()}-${pad(at.getMonth() + 1)}-${pad(at.getDate())}`;
      form.hour = at.getHours();
    }
  }
  return form;
}

/** The new setting the dialog's confirm stores, or the message that keeps it open. */
export async function wind_setting_of_form(
  form: WindForm,
  mission: WindMission,
  services: WindServices
): Promise<{ setting: WindSetting } | { error: WindFormError }> {
  if (form.mode === 'realtime') return { setting: { kind: 'realtime' } };
  if (form.mode === 'manual') {
    const read = read_wind_speed(form.speedText);
    if ('error' in read) return { error: 'wind_settings_modal_speed_range_error' };
    return {
      setting: { kind: 'manual', speed: read.speed, direction: Math.round(form.direction) }
    };
  }
  if (!form.date) return { error: 'wind_settings_modal_choose_date' };
  const place = wind_place(mission);
  if (!place) return { error: 'wind_settings_modal_no_position' };
  const [y, m, d] = form.date.split('-').map(Number);
  const at = new Date(y!, (m ?? 1) - 1, d ?? 1, form.hour, 0, 0, 0).getTime();
  const wind = await fetch_wind(
    { lat: place.lat, lon: place.lon, at, timeZone: WIND_TIME_ZONE },
    services
  );
  if (!wind) return { error: 'wind_settings_modal_no_wind_data' };
  return {
    setting: {
      kind: 'historical',
      at: new Date(at).toISOString(),
      speed: wind.speed,
      direction: wind.direction
    }
  };
}

/** The dial's direction for a pointer offset from its centre: whole degrees, 0..360. */
export function dial_direction(dx: number, dy: number): number {
  let deg = (Math.atan2(dx, -dy) * 180) / Math.PI;
  if (deg < 0) deg += 360;
  return Math.round(deg);
}
