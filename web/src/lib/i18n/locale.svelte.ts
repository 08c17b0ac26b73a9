// The page's current language, reactive so that texts follow a change, and the custom
// strategy through which the compiled messages read it.
import { defineCustomClientStrategy, isLocale, type Locale, locales } from './paraglide/runtime.js';

export type { Locale };
export const SUPPORTED_LOCALES: readonly Locale[] = locales;

export const isSupportedLocale = (value: unknown): value is Locale => isLocale(value);

const state = $state<{ current: Locale | undefined }>({ current: undefined });

/** The current language, or nothing while none was chosen yet. */
export const peekLocale = (): Locale | undefined => state.current;

export function setCurrentLocale(locale: Locale): void {
  state.current = locale;
  if (typeof document !== 'undefined') document.documentElement.lang = locale;
}

// A message without a `locale` option speaks the current language; while none is chosen
// the next strategy, the base language, makes it English. Only this module chooses the
// language (initLocale, applyTenantLocale in index.ts): the runtime's own setLocale, which also echoes
// the first language it reads, changes nothing here.
defineCustomClientStrategy('custom-current', {
  getLocale: () => state.current,
  setLocale: () => {}
});
