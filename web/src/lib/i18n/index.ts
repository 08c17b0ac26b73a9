// The language module: chooses the page's language and gives the shared formats.
import { isDemoMode } from '../app/apiOrigin';
import {
  clearLocaleOverride,
  getLocaleOverride,
  getTenantLocale,
  setLocaleOverride,
  setTenantLocale
} from '../config/records';
import { demoLocale } from '../app/Market';
import { is_desktop_app } from '../platform/bridge';
import { isSupportedLocale, type Locale, peekLocale, setCurrentLocale } from './locale.svelte';
import * as m from './messages';

export { isSupportedLocale, type Locale, SUPPORTED_LOCALES } from './locale.svelte';

const RELOAD_MARKER = 'quorbel.localeReloadedFor';

/** The supported language of the first tag that has one. */
export function matchLocale(tags: readonly string[]): Locale | undefined {
  for (const tag of tags) {
    let base = String(tag).toLowerCase().split('-')[0] ?? '';
    if (base === 'no' || base === 'nn') base = 'nb';
    if (isSupportedLocale(base)) return base;
  }
  return undefined;
}

/** Everything initLocale reads, so that tests can give their own. */
export interface LocaleSources {
  forced(): unknown;
  build(): unknown;
  device(): readonly string[];
  getOverride(): Promise<string | undefined>;
  setOverride(locale: Locale): Promise<void>;
  clearOverride(): Promise<void>;
  getTenantLocale(): Promise<string | undefined>;
  /** Demo mode outside the desktop program. */
  demoInBrowser(): boolean;
  demoLocale(): Locale;
}

function deviceLanguages(): readonly string[] {
  if (typeof navigator === 'undefined') return [''];
  if (navigator.languages && navigator.languages.length > 0) return navigator.languages;
  return [navigator.language ?? ''];
}

const pageSources: LocaleSources = {
  forced: () => (typeof window === 'undefined' ? undefined : window.__QUORBEL_LOCALE__),
  build: () => (typeof window === 'undefined' ? undefined : window.__QUORBEL_BUILD_LOCALE__),
  device: deviceLanguages,
  getOverride: () => getLocaleOverride(),
  setOverride: (l) => setLocaleOverride(l),
  clearOverride: () => clearLocaleOverride(),
  getTenantLocale: () => getTenantLocale(),
  demoInBrowser: () => isDemoMode() && !is_desktop_app(),
  demoLocale
};

function baseLocale(s: LocaleSources): Locale {
  const build = s.build();
  return (
    (typeof build === 'string' ? matchLocale([build]) : undefined) ??
    matchLocale(s.device()) ??
    'en'
  );
}

/** The current language; the first call chooses it from the forced, build and device ones. */
export function currentLocale(s: LocaleSources = pageSources): Locale {
  const now = peekLocale();
  if (now) return now;
  const forced = s.forced();
  const chosen = isSupportedLocale(forced) ? forced : baseLocale(s);
  setCurrentLocale(chosen);
  return chosen;
}

/** The root layout's step: forced, URL, override, demo and organisation languages. */
export async function initLocale(url: URL, s: LocaleSources = pageSources): Promise<void> {
  const forced = s.forced();
  if (isSupportedLocale(forced)) {
    setCurrentLocale(forced);
    return;
  }
  setCurrentLocale(baseLocale(s));
  const param = url.searchParams.get('locale');
  if (param !== null) {
    const value = param.toLowerCase();
    if (isSupportedLocale(value)) await s.setOverride(value);
    else await s.clearOverride();
  }
  const override = await s.getOverride();
  if (isSupportedLocale(override)) {
    setCurrentLocale(override);
    return;
  }
  if (s.demoInBrowser()) {
    setCurrentLocale(s.demoLocale());
    return;
  }
  const tenant = await s.getTenantLocale();
  if (isSupportedLocale(tenant)) setCurrentLocale(tenant);
}

export interface TenantLocaleEnvironment {
  sources: LocaleSources;
  setTenantLocale(locale: Locale): Promise<void>;
  /** Resolves once no navigation is in progress. */
  navigationsSettled(): Promise<void>;
  storage(): Pick<Storage, 'getItem' | 'setItem'>;
  reload(): void;
  /** The page's memory of an organisation language it is to load anew in. */
  due: { locale?: Locale };
}

let pageTenantEnvironment: TenantLocaleEnvironment | undefined;

/** Gives applyTenantLocale the router's navigation wait (set by the root layout). */
export function setTenantLocaleEnvironment(env: TenantLocaleEnvironment): void {
  pageTenantEnvironment = env;
}

export function defaultTenantLocaleEnvironment(
  navigationsSettled: () => Promise<void>
): TenantLocaleEnvironment {
  return {
    sources: pageSources,
    setTenantLocale: (l) => setTenantLocale(l),
    navigationsSettled,
    storage: () => sessionStorage,
    reload: () => location.reload(),
    due: {}
  };
}

/** Whether the organisation's language is the one the page is to speak (nothing chosen above it). */
async function tenantLocaleRules(env: TenantLocaleEnvironment): Promise<boolean> {
  if (isSupportedLocale(env.sources.forced())) return false;
  if (isSupportedLocale(await env.sources.getOverride())) return false;
  return !env.sources.demoInBrowser();
}

/**
 * The organisation's language, saved here or read anew without a reload: stored, and
 * a page that speaks another one goes over to it on its next navigation.
 */
export async function noteTenantLocale(
  locale: string,
  env: TenantLocaleEnvironment | undefined = pageTenantEnvironment
): Promise<void> {
  if (!isSupportedLocale(locale) || !env) return;
  await env.setTenantLocale(locale);
  env.due.locale = (await tenantLocaleRules(env)) ? locale : undefined;
}

/** Whether the page's next navigation is to load the page anew, in the organisation's language. */
export function navigationChangesLocale(
  env: TenantLocaleEnvironment | undefined = pageTenantEnvironment
): boolean {
  const due = env?.due.locale;
  return due !== undefined && due !== peekLocale();
}

/** The organisation's language: stored, and applied with at most one reload per tab. */
export async function applyTenantLocale(
  locale: string,
  env: TenantLocaleEnvironment | undefined = pageTenantEnvironment
): Promise<void> {
  if (!isSupportedLocale(locale) || !env) return;
  await env.setTenantLocale(locale);
  if (isSupportedLocale(env.sources.forced())) return;
  if (isSupportedLocale(await env.sources.getOverride())) return;
  if (peekLocale() === locale) return;
  await env.navigationsSettled();
  try {
    const storage = env.storage();
    if (storage.getItem(RELOAD_MARKER) === locale) return;
    storage.setItem(RELOAD_MARKER, locale);
  } catch {
    return;
  }
  env.reload();
}

/** The locale given to the platform's date, time and number formatting. */
export function regionalLocaleTag(locale: string = currentLocale()): string {
  return locale === 'nb' ? 'nb-NO' : locale === 'da' ? 'da-DK' : 'en-US';
}

const two = (n: number) => String(n).padStart(2, '0');

export function formatDate(date: Date, locale: Locale = currentLocale()): string {
  const y = String(date.getFullYear());
  const mo = two(date.getMonth() + 1);
  const d = two(date.getDate());
  return locale === 'en' ? `${y}-${mo}-${d}` : `${d}.${mo}.${y}`;
}

// Making a formatter costs far more than using one, and long lists format hundreds of
// times: one formatter per language and form, made on first use.
const timeFormats = new Map<string, Intl.DateTimeFormat>();

export function formatTime(
  date: Date,
  withSeconds = false,
  locale: Locale = currentLocale()
): string {
  const tag = regionalLocaleTag(locale);
  const key = `${tag} ${withSeconds}`;
  let format = timeFormats.get(key);
  if (!format) {
    format = new Intl.DateTimeFormat(tag, {
      hour: '2-digit',
      minute: '2-digit',
      ...(withSeconds ? { second: '2-digit' } : {}),
      hourCycle: 'h23'
    });
    timeFormats.set(key, format);
  }
  return format.format(date);
}

export function formatDateTime(
  date: Date,
  withSeconds = false,
  locale: Locale = currentLocale()
): string {
  return `${formatDate(date, locale)} ${formatTime(date, withSeconds, locale)}`;
}

/** The eight compass points, north first, clockwise. */
export function compassPoints(locale: Locale = currentLocale()): string[] {
  const o = { locale };
  return [
    m.compass_n(undefined, o),
    m.compass_ne(undefined, o),
    m.compass_e(undefined, o),
    m.compass_se(undefined, o),
    m.compass_s(undefined, o),
    m.compass_sw(undefined, o),
    m.compass_w(undefined, o),
    m.compass_nw(undefined, o)
  ];
}
