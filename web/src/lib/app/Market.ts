// Markets: which base map, sign-in, install step, demo language and site a country gets.
import { isDemoMode } from './apiOrigin';
import { getTenantCountry, setTenantCountry } from '../config/records';
import { is_desktop_app } from '../platform/bridge';
import { type Settings, settings as buildSettings } from './settings';

export type MarketCode = 'NO' | 'DK' | 'DE' | 'SE' | 'INTL';

export interface MarketProfile {
  basemap: 'kartverket' | 'maptiler';
  feuerLogin: boolean;
  pwaInstallStep: boolean;
  demoLocale: 'en' | 'nb' | 'da';
  siteTld: 'no' | 'com';
}

export const MARKETS: Readonly<Record<MarketCode, MarketProfile>> = {
  NO: {
    basemap: 'kartverket',
    feuerLogin: false,
    pwaInstallStep: true,
    demoLocale: 'nb',
    siteTld: 'no'
  },
  DK: {
    basemap: 'maptiler',
    feuerLogin: false,
    pwaInstallStep: false,
    demoLocale: 'da',
    siteTld: 'com'
  },
  DE: {
    basemap: 'maptiler',
    feuerLogin: true,
    pwaInstallStep: false,
    demoLocale: 'en',
    siteTld: 'com'
  },
  SE: {
    basemap: 'maptiler',
    feuerLogin: false,
    pwaInstallStep: false,
    demoLocale: 'en',
    siteTld: 'com'
  },
  INTL: {
    basemap: 'maptiler',
    feuerLogin: false,
    pwaInstallStep: false,
    demoLocale: 'en',
    siteTld: 'com'
  }
};

const isMarketCode = (code: string): code is MarketCode => Object.hasOwn(MARKETS, code);

/** The desktop program's market by the system's time zone. */
export function marketForTimeZone(zone: string | undefined): MarketCode {
  switch (zone) {
    case 'Europe/Oslo':
    case 'Arctic/Longyearbyen':
      return 'NO';
    case 'Europe/Copenhagen':
      return 'DK';
    case 'Europe/Berlin':
      return 'DE';
    case 'Europe/Stockholm':
      return 'SE';
    default:
      return 'INTL';
  }
}

/** A browser's market by the page's host name. */
export function marketForHost(host: string, s: Settings = buildSettings): MarketCode {
  if (
    host === 'localhost' ||
    host.endsWith('.localhost') ||
    host.endsWith(`.${s.previewDomain}`) ||
    host.endsWith('.no')
  )
    return 'NO';
  if (host === s.deMarketHost) return 'DE';
  return 'INTL';
}

/** The tenant's country as the market after it: upper-cased, "INTL" when not a market. */
export function marketForCountry(country: string): MarketCode {
  const code = country.toUpperCase();
  return isMarketCode(code) ? code : 'INTL';
}

let tenantCountryValue: string | undefined;

export function placeMarket(): MarketCode {
  if (typeof window === 'undefined') return 'INTL';
  if (is_desktop_app()) {
    let zone: string | undefined;
    try {
      zone = Intl.DateTimeFormat().resolvedOptions().timeZone;
    } catch {
      zone = undefined;
    }
    return marketForTimeZone(zone);
  }
  return marketForHost(location.hostname);
}

export const placeMarketProfile = (): MarketProfile => MARKETS[placeMarket()];

export function effectiveMarket(): MarketCode {
  if (isDemoMode() || tenantCountryValue === undefined) return placeMarket();
  return marketForCountry(tenantCountryValue);
}

export async function initMarket(): Promise<void> {
  tenantCountryValue = await getTenantCountry();
}

export async function adoptTenantCountry(country: string): Promise<void> {
  tenantCountryValue = country;
  try {
    await setTenantCountry(country);
  } catch (error) {
    console.warn('[Market] Failed to cache tenant country', error);
  }
}

export const tenantCountry = (): string | undefined => tenantCountryValue;
export const usesKartverket = (): boolean => MARKETS[effectiveMarket()].basemap === 'kartverket';
export const feuerLoginEnabled = (): boolean => placeMarketProfile().feuerLogin;
export const showsPwaInstallStep = (): boolean =>
  !is_desktop_app() && placeMarketProfile().pwaInstallStep;
export function defaultRegion(): string {
  const market = placeMarket();
  return market === 'INTL' ? 'GB' : market;
}
export const siteTld = (): string => MARKETS[effectiveMarket()].siteTld;
export const demoLocale = (): 'en' | 'nb' | 'da' => placeMarketProfile().demoLocale;
