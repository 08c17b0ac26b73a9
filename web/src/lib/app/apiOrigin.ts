// The backend origin of this page load, the run mode and the URL builders.
import { readDeviceRecord } from '../config/records';
import { is_desktop_app } from '../platform/bridge';
import { type Settings, settings as buildSettings } from './settings';

export { decodeTextBase64Url, encodeTextBase64Url } from './textBase64Url';

export type AppMode = 'app' | 'demo';

/** "demo" or "app" as given; anything else reads as "app". */
export function readAppMode(value: unknown): AppMode {
  return value === 'demo' ? 'demo' : 'app';
}

const appMode: AppMode = readAppMode(
  typeof window === 'undefined' ? undefined : window.__QUORBEL_APP_MODE__
);

export const getAppMode = (): AppMode => appMode;
export const isDemoMode = (): boolean => appMode === 'demo';

export const wellKnownOrigins = buildSettings.wellKnownOrigins;

const escape = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

/** The backend origin for a browser host name, or nothing when no row matches. */
export function hostTableOrigin(host: string, s: Settings = buildSettings): string | undefined {
  const { no, intl } = s.mainDomains;
  if (host === 'localhost' || host === '127.0.0.1')
    return `http://${host}:${s.loopbackBackendPort}`;
  if (new RegExp(`^(app|beta|demo)\\.(${escape(no)}|${escape(intl)})$`).test(host))
    return `https://api.${host}`;
  if (host === s.backOfficeHost) return `https://api.app.${intl}`;
  if (host === s.betaBackOfficeHost) return `https://api.beta.${intl}`;
  if (host === s.devAppHost || host === s.devBackOfficeHost) return s.devBackendOrigin;
  const preview = new RegExp(`^([^.]+)\\.${escape(s.previewDomain)}$`).exec(host);
  if (preview) return `https://${preview[1]}-api.${s.previewDomain}`;
  if (host === s.secondDevHost) return s.secondDevBackendOrigin;
  if (host.endsWith(`.${s.previewDeploymentDomain}`)) return s.norwegianBetaBackendOrigin;
  if (host.endsWith(`.${s.demoPreviewDeploymentDomain}`)) return s.wellKnownOrigins.demo;
  return undefined;
}

/** The public web origin that belongs to a backend origin, or nothing. */
export function appOriginFor(origin: string, s: Settings = buildSettings): string | undefined {
  const { no, intl } = s.mainDomains;
  const main = new RegExp(`^https://api\\.((app|beta|demo)\\.(${escape(no)}|${escape(intl)}))$`);
  const m = main.exec(origin);
  if (m) return `https://${m[1]}`;
  const p = new RegExp(`^https://([^.]+)-api\\.${escape(s.previewDomain)}$`).exec(origin);
  if (p) return `https://${p[1]}.${s.previewDomain}`;
  if (origin === s.devBackendOrigin) return `https://${s.devAppHost}`;
  if (origin === s.secondDevBackendOrigin) return `https://${s.secondDevHost}`;
  return undefined;
}

export interface ApiOriginSource {
  name: string;
  resolve: () => Promise<string | undefined> | string | undefined;
}

function injected(): string | undefined {
  const value = typeof window === 'undefined' ? undefined : window.__QUORBEL_API_ORIGIN__;
  return typeof value === 'string' ? value : undefined;
}

/** The ordered origin sources of this page. */
export function apiOriginSources(): ApiOriginSource[] {
  const desktop = is_desktop_app();
  return [
    { name: 'e2e', resolve: injected },
    { name: 'dev-bake', resolve: () => undefined },
    { name: 'pinned', resolve: () => undefined },
    {
      name: 'enrollment',
      resolve: async () => (desktop ? (await readDeviceRecord())?.apiOrigin : undefined)
    },
    {
      name: 'web-host',
      resolve: () => (desktop ? undefined : hostTableOrigin(location.hostname))
    },
    { name: 'well-known', resolve: () => (desktop ? wellKnownOrigins.default : undefined) }
  ];
}

/** The first source that yields an origin, with its name. */
export async function resolveApiOrigin(
  sources: ApiOriginSource[],
  host: string
): Promise<{ origin: string; source: string }> {
  for (const source of sources) {
    let origin: string | undefined;
    try {
      origin = await source.resolve();
    } catch {
      origin = undefined;
    }
    if (origin) return { origin, source: source.name };
  }
  throw new Error(`No API origin for ${host} \u2014 host not in the host table.`);
}

let resolved = '';
let pending: Promise<void> | undefined;

/** Resolves the backend origin once per page load. */
export function initApiOrigin(): Promise<void> {
  if (resolved) return Promise.resolve();
  pending ??= resolveApiOrigin(apiOriginSources(), location.host).then(
    ({ origin, source }) => {
      resolved = origin;
      console.log(`[apiOrigin] ${origin} (${source})`);
    },
    (error: unknown) => {
      pending = undefined;
      throw error;
    }
  );
  return pending;
}

export function api_origin(): string {
  if (!resolved) throw new Error('API origin read before initApiOrigin()');
  return resolved;
}

export const apiUrl = (path: string): string => `${api_origin()}/api${path}`;
export const openUrl = (path: string): string => `${api_origin()}/open${path}`;
export const adminApiUrl = (path: string): string => `${api_origin()}/admin-api${path}`;

/** The public origin of the web interface, for links that are shown or shared. */
export function app_origin(): string {
  const given = typeof window === 'undefined' ? undefined : window.__QUORBEL_APP_ORIGIN__;
  if (typeof given === 'string' && given !== '') return given;
  if (is_desktop_app()) return appOriginFor(api_origin()) ?? location.origin;
  return location.origin;
}

export const mapStyleUrl = (s: Settings = buildSettings): string =>
  `${s.mapServiceOrigin}/maps/${s.mapStyleId}/style.json`;
