// Texts of the timeline bar: day labels and the selected time.
import type { Checkpoint } from './checkpoints';

const MINUTE = 60000;

/** Seconds are shown when two consecutive checkpoints fall on the same minute. */
export function showsSeconds(checkpoints: readonly Checkpoint[]): boolean {
  for (let i = 1; i < checkpoints.length; i++)
    if (Math.round(checkpoints[i - 1]!.time / MINUTE) === Math.round(checkpoints[i]!.time / MINUTE))
      return true;
  return false;
}

const capitalised = (s: string) => s.charAt(0).toUpperCase() + s.slice(1);

/** "<Weekday> <d>.<m>", with the year when asked. */
export function dayLabel(time: number, locale: string, withYear = false): string {
  const d = new Date(time);
  const weekday = capitalised(new Intl.DateTimeFormat(locale, { weekday: 'long' }).format(d));
  return `${weekday} ${d.getDate()}.${d.getMonth() + 1}${withYear ? `.${d.getFullYear()}` : ''}`;
}

/** The locale's 24-hour clock, to the nearest minute (or second). */
export function clockLabel(time: number, locale: string, seconds: boolean): string {
  const unit = seconds ? 1000 : MINUTE;
  const d = new Date(Math.round(time / unit) * unit);
  return new Intl.DateTimeFormat(locale, {
    hour: '2-digit',
    minute: '2-digit',
    ...(seconds ? { second: '2-digit' } : {}),
    hourCycle: 'h23'
  }).format(d);
}
