// The tenant's resources grouped into stations, their login state, and the ELS leaders.
import * as m from '../i18n/messages';
import { resourceObjectTypes, type ObjectType } from '../mission/catalogue/objectTypes';
import { listCollator } from './people';

export interface ResourceLogin {
  active?: boolean;
  client?: string;
  last_active?: string;
  code?: string;
  code_expires_at?: string;
}

export interface TenantResource {
  callsign: string;
  map_object_type: string;
  gps_shortcode?: string;
  login?: ResourceLogin;
}

export interface ResourceGroup {
  resource_group_id: string;
  name: string;
  resources: TenantResource[];
}

export interface GpsTracker {
  shortcode: string;
  callsign?: string;
}

export interface ElsLeader {
  els_leader_id: string;
  name: string;
  phone?: string;
  email?: string;
}

/** Stations by name and each station's resources by callsign, digit runs by value. */
export function sortStations(
  groups: readonly ResourceGroup[],
  collator: Intl.Collator = listCollator()
): ResourceGroup[] {
  return [...groups]
    .map((g) => ({
      ...g,
      resources: [...(Array.isArray(g.resources) ? g.resources : [])].sort((a, b) =>
        collator.compare(a.callsign, b.callsign)
      )
    }))
    .sort((a, b) => collator.compare(a.name, b.name));
}

export const sortLeaders = (leaders: readonly ElsLeader[], collator = listCollator()) =>
  [...leaders].sort((a, b) => collator.compare(a.name, b.name));

export const hasWaitingCode = (groups: readonly ResourceGroup[]): boolean =>
  groups.some((g) => (g.resources ?? []).some((r) => !!r.login?.code));

const PLATFORMS: Record<string, () => string> = {
  web: () => m.admin_resources_client_web(),
  ios: () => 'iOS',
  android: () => 'Android',
  windows: () => 'Windows',
  macos: () => 'macOS'
};

/** The platform name and the detail of a login's client text. */
export function clientParts(client: string): { platform: string; detail: string } {
  const cut = client.indexOf('/');
  const head = cut < 0 ? client : client.slice(0, cut);
  return {
    platform: PLATFORMS[head]?.() ?? head,
    detail: cut < 0 ? '' : client.slice(cut + 1)
  };
}

/** The resource symbols split into the two tabs of the resource dialog. */
/** A tracker as a choice: its shortcode, and the resource holding it unless that is `own`. */
export const trackerLabel = (t: GpsTracker, own?: string) =>
  t.callsign && t.callsign !== own ? `${t.shortcode} (${t.callsign})` : t.shortcode;

export function symbolTabs(): { vehicles: ObjectType[]; persons: ObjectType[] } {
  const kinds = resourceObjectTypes();
  return {
    vehicles: kinds.filter((k) => k.pictogram?.offset !== 'person'),
    persons: kinds.filter((k) => k.pictogram?.offset === 'person')
  };
}
