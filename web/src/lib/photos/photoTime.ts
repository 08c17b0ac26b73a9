// When a photo was taken: its timestamp, else the stamp in its blob name, else now.

const NAME_STAMP = /photo\/(?:medium-|thumb-)?(\d{4})(\d{2})(\d{2})-(\d{2})(\d{2})(\d{2})/;

function stampTime(blobName: string): number | undefined {
  const match = NAME_STAMP.exec(blobName);
  if (!match) return undefined;
  const [year, month, day, hour, minute, second] = match.slice(1).map(Number) as number[];
  const time = Date.UTC(year!, month! - 1, day!, hour!, minute!, second!);
  const back = new Date(time);
  // A stamp that names no real moment (month 13, 24:00...) is no stamp.
  if (
    back.getUTCMonth() !== month! - 1 ||
    back.getUTCDate() !== day! ||
    back.getUTCHours() !== hour
  )
    return undefined;
  return time;
}

/** The photo's time in ms since 1970. */
export function photoTime(
  properties: Record<string, unknown>,
  now: () => number = Date.now
): number {
  const timestamp = properties['timestamp'];
  if (typeof timestamp === 'string') {
    const parsed = Date.parse(timestamp);
    if (Number.isFinite(parsed)) return parsed;
  }
  const blobName = properties['blobName'];
  if (typeof blobName === 'string') {
    const time = stampTime(blobName);
    if (time !== undefined) return time;
  }
  return now();
}

export interface PhotoTimeTexts {
  today: string;
  yesterday: string;
}

const two = (n: number) => String(n).padStart(2, '0');

function dayStart(time: number): number {
  const d = new Date(time);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
}

/** "HH:MM today", "HH:MM yesterday", else the day, short month and time in the locale. */
export function formatPhotoTime(
  time: number,
  texts: PhotoTimeTexts,
  locale: string,
  now: number = Date.now()
): string {
  const d = new Date(time);
  const clock = `${two(d.getHours())}:${two(d.getMinutes())}`;
  const today = dayStart(now);
  const day = dayStart(time);
  if (day === today) return `${clock} ${texts.today}`;
  const yesterday = dayStart(today - 12 * 3600000);
  if (day === yesterday) return `${clock} ${texts.yesterday}`;
  return new Intl.DateTimeFormat(locale, {
    day: 'numeric',
    month: 'short',
    hour: '2-digit',
    minute: '2-digit',
    hourCycle: 'h23'
  }).format(d);
}
