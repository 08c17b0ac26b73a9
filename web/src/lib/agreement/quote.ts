// The quote of an agreement: price in the interface language's currency format, and
// calendar dates (no time zone: a "YYYY-MM-DD" stays the same day everywhere).
export interface AgreementQuote {
  monthly_price_minor: number;
  currency: string;
  period_start: string;
  period_end: string;
  price_locked_months?: number;
  note?: string;
}

/** The locale of the platform's formats for an interface language. */
export const quoteLocale = (language: string): string =>
  language === 'nb' ? 'nb-NO' : language === 'da' ? 'da-DK' : 'en-US';

export function formatPrice(minor: number, currency: string, language: string): string {
  const major = minor / 100;
  const digits = Number.isInteger(major) ? 0 : 2;
  return new Intl.NumberFormat(quoteLocale(language), {
    style: 'currency',
    currency,
    minimumFractionDigits: digits,
    maximumFractionDigits: digits
  }).format(major);
}

export interface CalendarDate {
  year: number;
  month: number; // 1-12
  day: number;
}

export function parseCalendarDate(text: string | undefined): CalendarDate | undefined {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text ?? '');
  if (!m) return undefined;
  const date = { year: Number(m[1]), month: Number(m[2]), day: Number(m[3]) };
  const check = new Date(Date.UTC(date.year, date.month - 1, date.day));
  return check.getUTCMonth() === date.month - 1 && check.getUTCDate() === date.day
    ? date
    : undefined;
}

const fromUtc = (d: Date): CalendarDate => ({
  year: d.getUTCFullYear(),
  month: d.getUTCMonth() + 1,
  day: d.getUTCDate()
});

/** The same day number n months later; a day past the month's end carries over. */
export function addMonths(d: CalendarDate, n: number): CalendarDate {
  return fromUtc(new Date(Date.UTC(d.year, d.month - 1 + n, d.day)));
}

export function addDays(d: CalendarDate, n: number): CalendarDate {
  return fromUtc(new Date(Date.UTC(d.year, d.month - 1, d.day + n)));
}

/** The long date of the language (day number, month word, year). */
export function longDate(d: CalendarDate, language: string): string {
  return new Intl.DateTimeFormat(quoteLocale(language), {
    day: 'numeric',
    month: 'long',
    year: 'numeric',
    timeZone: 'UTC'
  }).format(new Date(Date.UTC(d.year, d.month - 1, d.day)));
}

export interface QuoteView {
  price: string;
  period: string | undefined;
  lockedThrough: string | undefined;
}

export function quoteView(q: AgreementQuote, language: string): QuoteView {
  const start = parseCalendarDate(q.period_start);
  const end = parseCalendarDate(q.period_end);
  const months = q.price_locked_months ?? 0;
  return {
    price: formatPrice(q.monthly_price_minor, q.currency, language),
    period:
      start && end
        ? `${longDate(start, language)} – ${longDate(addDays(end, -1), language)}`
        : undefined,
    lockedThrough:
      months > 0 && start ? longDate(addDays(addMonths(start, months), -1), language) : undefined
  };
}
