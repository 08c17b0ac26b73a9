// The GPS trackers page's model: trackers and their report status, ages, the period
// of the track in the page address, and the track cut into lines at silent gaps.
export interface TrackerSample {
  at: string;
  satellites?: number;
  battery_pct?: number;
  external_mv?: number;
}

export interface TrackerFix {
  at: string;
  latitude: number;
  longitude: number;
  satellites?: number;
  speed_kmh?: number;
}

export interface GpsTracker {
  shortcode: string;
  callsign?: string;
  hardware?: string;
  battery_powered?: boolean;
  last_sample?: TrackerSample;
  last_fix?: TrackerFix;
}

export type TrailPoint = TrackerFix;

export type ReportStatus = 'recent' | 'today' | 'silent';
export type Range = '1h' | '12h' | '24h' | '7d' | 'custom';

export const POLL_MS = 1000;
export const RECENT_MS = 600_000;
export const TODAY_MS = 86_400_000;
export const SEGMENT_GAP_MS = 600_000;
const AHEAD_MS = 60_000;
const RANGE_HOURS: Record<Exclude<Range, 'custom'>, number> = {
  '1h': 1,
  '12h': 12,
  '24h': 24,
  '7d': 168
};
export const RANGES: Range[] = ['1h', '12h', '24h', '7d', 'custom'];

const time = (iso: string | undefined): number => (iso ? Date.parse(iso) : NaN);

/** The list of a tracker answer: null samples and fixes read as absent. */
export function readTrackers(value: unknown): GpsTracker[] {
  if (!Array.isArray(value)) return [];
  return value
    .filter((t): t is GpsTracker => !!t && typeof t === 'object' && typeof t.shortcode === 'string')
    .map((t) => {
      const out: GpsTracker = { ...t };
      if (out.last_sample == null) delete out.last_sample;
      if (out.last_fix == null) delete out.last_fix;
      return out;
    });
}

export function reportStatus(tracker: GpsTracker, reference: number): ReportStatus {
  const at = time(tracker.last_sample?.at);
  if (Number.isNaN(at)) return 'silent';
  const age = reference - at;
  if (age < RECENT_MS) return 'recent';
  if (age < TODAY_MS) return 'today';
  return 'silent';
}

/** An age as the page shows it: seconds under 2 minutes, minutes under a day, else nothing. */
export type Age = { seconds: number } | { minutes: number } | undefined;

export function ageOf(iso: string | undefined, reference: number): Age {
  const at = time(iso);
  if (Number.isNaN(at)) return undefined;
  const seconds = Math.max(0, Math.round((reference - at) / 1000));
  if (seconds < 120) return { seconds };
  const minutes = Math.floor(seconds / 60);
  if (minutes < 1440) return { minutes };
  return undefined;
}

export interface GpsAddress {
  tracker?: string;
  range: Range;
  from?: string;
  to?: string;
}

const readInstant = (text: string | null): string | undefined =>
  text !== null && !Number.isNaN(Date.parse(text)) ? text : undefined;

/** The page address's choices; unreadable `from` and `to` count as missing. */
export function readAddress(query: URLSearchParams): GpsAddress {
  const range = query.get('range');
  return {
    tracker: query.get('tracker') ?? undefined,
    range: RANGES.includes(range as Range) ? (range as Range) : '12h',
    from: readInstant(query.get('from')),
    to: readInstant(query.get('to'))
  };
}

/** The period of the track, or nothing for a custom period without both ends. */
export function trackWindow(a: GpsAddress, now: number): { from: string; to: string } | undefined {
  if (a.range === 'custom') return a.from && a.to ? { from: a.from, to: a.to } : undefined;
  const end = now + AHEAD_MS;
  return {
    from: new Date(end - RANGE_HOURS[a.range] * 3_600_000).toISOString(),
    to: new Date(end).toISOString()
  };
}

export const trackKey = (a: GpsAddress): string =>
  [a.tracker ?? '', a.range, a.from ?? '', a.to ?? ''].join('|');

/** The track cut where a point comes more than 10 minutes after the one before. */
export function segmentsOf(points: TrailPoint[]): [number, number][][] {
  const out: [number, number][][] = [];
  let previous = NaN;
  for (const p of points) {
    const at = time(p.at);
    if (out.length === 0 || !(at - previous <= SEGMENT_GAP_MS)) out.push([]);
    out[out.length - 1]!.push([p.longitude, p.latitude]);
    previous = at;
  }
  return out;
}

/** Local date and time to the minute, as a date-and-time input holds it. */
export function localInput(ms: number): string {
  const d = new Date(ms);
  const two = (n: number) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}T${two(d.getHours())}:${two(d.getMinutes())}`;
}

/** A custom period from the two inputs, or nothing when invalid or reversed. */
export function customPeriod(from: string, to: string): { from: string; to: string } | undefined {
  const a = from ? new Date(from).getTime() : NaN;
  const b = to ? new Date(to).getTime() : NaN;
  if (Number.isNaN(a) || Number.isNaN(b) || b <= a) return undefined;
  return { from: new Date(a).toISOString(), to: new Date(b).toISOString() };
}

/** The map's zoom for a container width at a latitude, 14 to 20. */
export function defaultZoom(width: number, latitude: number): number {
  const z = Math.log2((156543.03392 * Math.cos((latitude * Math.PI) / 180) * width) / 100);
  return Math.min(20, Math.max(14, Number.isFinite(z) ? z : 14));
}

/** Escapes "&" and "<" for the popup's markup. */
export const escapeText = (s: string): string => s.replace(/&/g, '&amp;').replace(/</g, '&lt;');

export function satelliteColour(count: number | null | undefined): string {
  const n = count ?? 1000;
  if (n < 4) return '#d32f2f';
  if (n <= 6) return '#f59e0b';
  return '#1976d2';
}
