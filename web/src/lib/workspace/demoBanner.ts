// Where the demo banner shows and where its links lead.
import { effectiveMarket, MARKETS } from '../app/Market';
import { settings as buildSettings, type Settings } from '../app/settings';

/** The public site's domain of the market's top-level domain. */
export function marketDomain(tld: 'no' | 'com', s: Settings = buildSettings): string {
  return tld === 'no' ? s.mainDomains.no : s.mainDomains.intl;
}

export const internationalDemoHost = (s: Settings = buildSettings): string =>
  `demo.${s.mainDomains.intl}`;

export interface DemoBannerInputs {
  desktop: boolean;
  demoMode: boolean;
  market: string;
  hostname: string;
  installedWindow: boolean;
}

export function showsDemoBanner(i: DemoBannerInputs, s: Settings = buildSettings): boolean {
  if (i.desktop) return i.demoMode;
  if (i.hostname === 'localhost' || i.installedWindow) return false;
  return i.market === 'NO' || i.hostname === internationalDemoHost(s);
}

export interface DemoLinks {
  site: string;
  signUp: string;
  contact: string;
}

export function demoLinks(s: Settings = buildSettings): DemoLinks {
  const domain = marketDomain(MARKETS[effectiveMarket()].siteTld, s);
  return {
    site: `https://${domain}/`,
    signUp: `https://app.${domain}/enrollment/tenant-signup`,
    contact: `https://${domain}/#contact`
  };
}
