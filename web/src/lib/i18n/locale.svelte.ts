// The page's current language, reactive so that texts follow a change.

export type Locale = 'en' | 'nb' | 'da';
export const SUPPORTED_LOCALES: readonly Locale[] = ['en', 'nb', 'da'];

export const isSupportedLocale = (value: unknown): value is Locale =>
  value === 'en' || value === 'nb' || value === 'da';

const state = $state<{ current: Locale | undefined }>({ current: undefined });

/** The current language, or nothing while none was chosen yet. */
export const peekLocale = (): Locale | undefined => state.current;

export function setCurrentLocale(locale: Locale): void {
  state.current = locale;
  if (typeof document !== 'undefined') document.documentElement.lang = locale;
}

export interface MessageOptions {
  locale?: string;
}

export interface MessageTexts {
  en: string;
  nb: string;
  da: string;
}

/** The text of a message in the option's language, else the current one (English until set). */
export function pickText(
  texts: MessageTexts,
  params: Record<string, string | number> | undefined,
  options: MessageOptions | undefined
): string {
  const locale = options?.locale ?? state.current ?? 'en';
  const text = locale === 'nb' ? texts.nb : locale === 'da' ? texts.da : texts.en;
  if (!params) return text;
  return text.replace(/\{(\w+)\}/g, (whole, name: string) =>
    Object.hasOwn(params, name) ? String(params[name]) : whole
  );
}
