// The double's one record of what several route modules read and write: the tenants
// with their settings (name, language, map area, partners), the share links (a demo
// start's, a control's or a mission's own), and the tenant a caller acts in. Each
// module reads these here; none keeps a copy.
import type { Model } from './model.ts';

export type Tenant = {
  tenant_id: string;
  display_name: string;
  locale: string;
  country: string;
  flags: string[];
  tenant_code?: string;
  auto_approve?: boolean;
  // Who approves devices and people, and whether a pending claim may resend its e-mail.
  admins?: { name: string; email: string }[];
  show_retry?: boolean;
  // The organisation's map area and whether it tracks vehicles.
  bounds?: { north: number; south: number; east: number; west: number };
  has_gps_trackers?: boolean;
};

// A share link: a guest device registered by it joins `tenant_id` (a demo start's
// link: the demo organisation) or, for a mission's link, a guest tenant of its own that
// no tenant record names; a claim opens its mission. A demo start's link names no mission until its first claim makes one.
export type ShareLink = {
  tenant_id: string | null;
  document_id: string | null;
  scopes: string[]; // "read", and "write" for a link that lets its claimer edit
  area: string | null; // the demo start's area
};

// The tenant of the web's own routes when a test names none.
export const DEFAULT_TENANT: Tenant = {
  tenant_id: 'tenant-demo',
  display_name: 'Demo Fire Brigade',
  locale: 'en',
  country: 'NO',
  flags: []
};

// The tenant the mission routes see for a caller the double knows no tenant of.
export const MISSION_TENANT = 'tenant-1';
export const TENANT_HEADER = 'quorbel-test-tenant';

export class Store {
  tenants = new Map<string, Tenant>();
  // The partner organisations each tenant starred, in order, and those never offered.
  starred = new Map<string, string[]>();
  unverified = new Set<string>();
  shareLinks = new Map<string, ShareLink>();

  constructor() {
    this.reset();
  }

  reset(): void {
    this.tenants = new Map([[DEFAULT_TENANT.tenant_id, { ...DEFAULT_TENANT }]]);
    this.starred.clear();
    this.unverified.clear();
    this.shareLinks.clear();
  }

  // How "/open/auth/resolve" answers an organisation code.
  resolveTenantCode(code: string): object | null {
    const tenant = [...this.tenants.values()].find((t) => t.tenant_code === code);
    if (!tenant) return null;
    return {
      type: 'tenant',
      display_name: tenant.display_name,
      ...(tenant.auto_approve !== undefined ? { auto_approve: tenant.auto_approve } : {})
    };
  }

  tenantName(tenant_id: string): string | undefined {
    return this.tenants.get(tenant_id)?.display_name;
  }

  // The tenants a tenant may share with: every other verified one, starred ones marked.
  shareCandidates(tenant_id: string) {
    const starred = this.starred.get(tenant_id) ?? [];
    return [...this.tenants.values()]
      .filter((t) => t.tenant_id !== tenant_id && !this.unverified.has(t.tenant_id))
      .map((t) => ({
        tenant_id: t.tenant_id,
        display_name: t.display_name,
        starred: starred.includes(t.tenant_id)
      }));
  }
}

// The tenant a caller acts in on the mission routes: its device's (where the page's
// sign-in, an invitation or a share link put it), else its credential's (a test's
// own), else the test tenant header, else "tenant-1".
export function callerTenant(
  model: Model,
  credential_id: string | null,
  header: string | string[] | undefined
): string {
  const device = credential_id ? model.devices.get(credential_id) : undefined;
  if (device?.tenant_id) return device.tenant_id;
  const credential = credential_id ? model.credentials.get(credential_id) : undefined;
  if (credential?.tenant_id) return credential.tenant_id;
  return typeof header === 'string' && header !== '' ? header : MISSION_TENANT;
}
