// Plain sheet text: lines as paragraphs for the editor and for the sheet, row times,
// history times, and the radio channel table's rows.

/** The editor's paragraphs: one per line; blank text gives one empty paragraph. */
export const textToParagraphs = (value: string): string[] =>
  value.trim() === '' ? [''] : value.split('\n');

export const paragraphsToText = (paragraphs: readonly string[]): string => paragraphs.join('\n');

/** What the sheet shows: the non-empty lines, trimmed. */
export const shownParagraphs = (value: string): string[] =>
  value
    .split('\n')
    .map((line) => line.trim())
    .filter((line) => line !== '');

const two = (n: number) => String(n).padStart(2, '0');

/** A row's time: hours:minutes today, else day.month hours:minutes (local time). */
export function formatRowTime(at: Date, now: Date): string {
  const time = `${two(at.getHours())}:${two(at.getMinutes())}`;
  const today =
    at.getFullYear() === now.getFullYear() &&
    at.getMonth() === now.getMonth() &&
    at.getDate() === now.getDate();
  return today ? time : `${two(at.getDate())}.${two(at.getMonth() + 1)} ${time}`;
}

/** A history entry's time: day.month.year hours:minutes (local time). */
export const formatHistoryTime = (at: Date): string =>
  `${two(at.getDate())}.${two(at.getMonth() + 1)}.${at.getFullYear()} ${two(at.getHours())}:${two(at.getMinutes())}`;

export interface ChannelRow {
  name: string;
  value: string;
}

/** Stored rows of any shape as channel rows; entries without text members are skipped. */
export function readChannelRows(value: unknown): ChannelRow[] {
  if (!Array.isArray(value)) return [];
  const out: ChannelRow[] = [];
  for (const row of value) {
    if (!row || typeof row !== 'object') continue;
    const r = row as Record<string, unknown>;
    out.push({
      name: typeof r.name === 'string' ? r.name : '',
      value: typeof r.value === 'string' ? r.value : ''
    });
  }
  return out;
}

export const defaultChannelRows = (names: readonly string[]): ChannelRow[] =>
  names.map((name) => ({ name, value: '' }));

/** The rows saved: those with a name or channel, texts as typed. */
export const rowsToSave = (rows: readonly ChannelRow[]): ChannelRow[] =>
  rows
    .filter((r) => r.name.trim() !== '' || r.value.trim() !== '')
    .map((r) => ({ name: r.name, value: r.value }));

export const tableHasValue = (rows: readonly ChannelRow[]): boolean =>
  rows.some((r) => r.value.trim() !== '');

/** A history value as text: texts as they are, channel lists one "name: channel" line per row. */
export function historyValueText(value: unknown): string {
  if (typeof value === 'string') return value;
  if (Array.isArray(value))
    return readChannelRows(value)
      .map((r) => [r.name.trim(), r.value.trim()].filter(Boolean).join(': '))
      .filter(Boolean)
      .join('\n');
  return '';
}
