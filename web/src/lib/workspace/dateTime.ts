// The date and time fields of the mission forms: reading what people type, writing a
// value back as text, the half-hour list, and the default name of a new mission.

export interface CalendarDate {
  year: number;
  month: number;
  day: number;
}

export interface ClockTime {
  hour: number;
  minute: number;
}

const pad = (n: number, width = 2) => String(n).padStart(width, '0');

/** Whether year-month-day names a real calendar day. */
export function isCalendarDate(d: CalendarDate): boolean {
  if (d.year < 1000 || d.month < 1 || d.month > 12 || d.day < 1 || d.day > 31) return false;
  const probe = new Date(Date.UTC(d.year, d.month - 1, d.day));
  return probe.getUTCMonth() === d.month - 1 && probe.getUTCDate() === d.day;
}

/** Three groups of digits split by ".", "-" or "/": year first in English, else day first. */
export function parseDateText(text: string, language: string): CalendarDate | undefined {
  const match = /^\s*(\d+)[.\-/](\d+)[.\-/](\d+)\s*$/.exec(text);
  if (!match) return undefined;
  const [a, b, c] = [match[1]!, match[2]!, match[3]!].map(Number) as [number, number, number];
  const date = language === 'en' ? { year: a, month: b, day: c } : { year: c, month: b, day: a };
  return isCalendarDate(date) ? date : undefined;
}

/** One or two digits, an optional ":" or ".", two digits; at most 23:59. */
export function parseTimeText(text: string): ClockTime | undefined {
  const match = /^\s*(\d{1,2})[:.]?(\d{2})\s*$/.exec(text);
  if (!match) return undefined;
  const hour = Number(match[1]);
  const minute = Number(match[2]);
  return hour <= 23 && minute <= 59 ? { hour, minute } : undefined;
}

/** The local date and time as an ISO 8601 instant. */
export function localInstant(date: CalendarDate, time: ClockTime): string {
  return new Date(date.year, date.month - 1, date.day, time.hour, time.minute).toISOString();
}

export function formatDateText(date: CalendarDate, language: string): string {
  return language === 'en'
    ? `${pad(date.year, 4)}-${pad(date.month)}-${pad(date.day)}`
    : `${pad(date.day)}.${pad(date.month)}.${pad(date.year, 4)}`;
}

export const formatTimeText = (time: ClockTime): string => `${pad(time.hour)}:${pad(time.minute)}`;

export const datePlaceholder = (language: string): string =>
  language === 'en' ? 'YYYY-MM-DD' : 'DD.MM.YYYY';

/** An ISO instant's local date and time, or nothing when it does not parse. */
export function splitInstant(
  iso: string | undefined
): { date: CalendarDate; time: ClockTime } | undefined {
  if (!iso) return undefined;
  const at = new Date(iso);
  if (Number.isNaN(at.getTime())) return undefined;
  return {
    date: { year: at.getFullYear(), month: at.getMonth() + 1, day: at.getDate() },
    time: { hour: at.getHours(), minute: at.getMinutes() }
  };
}

/** The 48 half hours of a day, "00:00" to "23:30". */
export const HALF_HOURS: readonly string[] = Array.from({ length: 48 }, (_, i) =>
  formatTimeText({ hour: Math.floor(i / 2), minute: (i % 2) * 30 })
);

/** The index in HALF_HOURS nearest to the time (12:00 when there is none). */
export function nearestHalfHour(time: ClockTime | undefined): number {
  if (!time) return 24;
  return Math.min(47, Math.round((time.hour * 60 + time.minute) / 30));
}

/** Today in Europe/Oslo as "DD.MM.YYYY". */
export function osloDate(now: Date): string {
  const parts = new Intl.DateTimeFormat('en-GB', {
    timeZone: 'Europe/Oslo',
    day: '2-digit',
    month: '2-digit',
    year: 'numeric'
  }).formatToParts(now);
  const part = (type: string) => parts.find((p) => p.type === type)?.value ?? '';
  return `${part('day')}.${part('month')}.${part('year')}`;
}

/** Today's Oslo date and " #n" with the smallest n that no listed mission is named. */
export function defaultMissionName(now: Date, names: Iterable<string>): string {
  const taken = new Set(names);
  const day = osloDate(now);
  let n = 1;
  while (taken.has(`${day} #${n}`)) n++;
  return `${day} #${n}`;
}

/** Days since 1970-01-01 of a calendar date (UTC arithmetic, no time zone). */
const dayNumber = (d: CalendarDate) => Date.UTC(d.year, d.month - 1, d.day) / 86400000;

export const compareDates = (a: CalendarDate, b: CalendarDate): number =>
  dayNumber(a) - dayNumber(b);

/** The six Monday-first weeks shown for a month, each day with whether it lies in it. */
export function monthGrid(
  year: number,
  month: number
): { date: CalendarDate; inMonth: boolean }[][] {
  const first = new Date(Date.UTC(year, month - 1, 1));
  const offset = (first.getUTCDay() + 6) % 7;
  const weeks: { date: CalendarDate; inMonth: boolean }[][] = [];
  for (let w = 0; w < 6; w++) {
    const week = [];
    for (let d = 0; d < 7; d++) {
      const at = new Date(Date.UTC(year, month - 1, 1 + w * 7 + d - offset));
      week.push({
        date: { year: at.getUTCFullYear(), month: at.getUTCMonth() + 1, day: at.getUTCDate() },
        inMonth: at.getUTCMonth() === month - 1
      });
    }
    weeks.push(week);
  }
  return weeks;
}

/** Short weekday names, Monday first, cut to two letters. */
export function weekdayNames(locale: string): string[] {
  const format = new Intl.DateTimeFormat(locale, { weekday: 'short', timeZone: 'UTC' });
  // 2024-01-01 was a Monday.
  return Array.from({ length: 7 }, (_, i) => format.format(Date.UTC(2024, 0, 1 + i)).slice(0, 2));
}

export function monthNames(locale: string): string[] {
  const format = new Intl.DateTimeFormat(locale, { month: 'long', timeZone: 'UTC' });
  return Array.from({ length: 12 }, (_, i) => format.format(Date.UTC(2024, i, 1)));
}

export function todayDate(now: Date = new Date()): CalendarDate {
  return { year: now.getFullYear(), month: now.getMonth() + 1, day: now.getDate() };
}
