// Build-time settings: committed defaults that point nowhere real, overridden by a
// JSON file named in QUORBEL_WEB_SETTINGS (the deployment's own, never committed).
import { readFileSync } from 'node:fs';
import type { Settings } from '../src/lib/app/settings-types.ts';

export const defaultSettings: Settings = {
  wellKnownOrigins: {
    default: 'https://api.app.quorbel.invalid',
    demo: 'https://api.demo.quorbel.invalid'
  },
  loopbackBackendPort: 8080,
  mainDomains: { no: 'quorbel-no.invalid', intl: 'quorbel.invalid' },
  backOfficeHost: 'office.quorbel.invalid',
  betaBackOfficeHost: 'office-beta.quorbel.invalid',
  devAppHost: 'app.dev.quorbel.invalid',
  devBackOfficeHost: 'office.dev.quorbel.invalid',
  devBackendOrigin: 'https://api.dev.quorbel.invalid',
  secondDevHost: 'app2.dev.quorbel.invalid',
  secondDevBackendOrigin: 'https://api2.dev.quorbel.invalid',
  previewDomain: 'preview.quorbel.invalid',
  previewDeploymentDomain: 'pages.quorbel.invalid',
  norwegianBetaBackendOrigin: 'https://api.beta.quorbel-no.invalid',
  demoPreviewDeploymentDomain: 'demo-pages.quorbel.invalid',
  deMarketHost: 'app.quorbel-de.invalid',
  betaWebHost: 'beta.quorbel.invalid',
  publicWebSite: 'https://www.quorbel.invalid/',
  analyticsHost: 'https://analytics.quorbel.invalid',
  analyticsScriptId: '',
  mapServiceOrigin: 'https://maps.quorbel.invalid',
  mapStyleId: 'streets',
  mapServiceKey: '',
  googleMapsBrowserKey: '',
  botCheckScriptHost: 'https://challenges.quorbel.invalid',
  botCheckSiteKey: '0x0000000000000000000000',
  kartverketWmtsOrigin: 'https://cache.kartverket.quorbel.invalid',
  kartverketWmsOrigin: 'https://wms.kartverket.quorbel.invalid',
  kartverketAttribution: '© Kartverket',
  kartverketElevationUrl: 'https://elevation.kartverket.quorbel.invalid/v1/punkt',
  mapServiceElevationUrl: 'https://maps.quorbel.invalid/elevation',
  windForecastUrl: 'https://weather.quorbel.invalid/v1/forecast',
  windArchiveUrl: 'https://weather-archive.quorbel.invalid/v1/archive',
  storageOrigins: [],
  supportAddress: 'support@quorbel.invalid',
  contactAddress: 'contact@quorbel.invalid'
};

type Json = string | number | boolean | null | Json[] | { [k: string]: Json };

function merge(base: Json, over: Json): Json {
  if (base && over && typeof base === 'object' && typeof over === 'object') {
    if (Array.isArray(base) || Array.isArray(over)) return over;
    const out: { [k: string]: Json } = { ...base };
    for (const [k, v] of Object.entries(over)) {
      if (!(k in base)) throw new Error(`unknown web setting "${k}"`);
      out[k] = merge(base[k] as Json, v);
    }
    return out;
  }
  if (typeof base !== typeof over)
    throw new Error(`web setting of the wrong type: ${JSON.stringify(over)}`);
  return over;
}

export function loadSettings(env: NodeJS.ProcessEnv = process.env): Settings {
  const file = env.QUORBEL_WEB_SETTINGS;
  if (!file) return defaultSettings;
  const over = JSON.parse(readFileSync(file, 'utf8')) as Json;
  return merge(defaultSettings as unknown as Json, over) as unknown as Settings;
}
