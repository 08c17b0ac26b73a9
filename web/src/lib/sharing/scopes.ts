// Access scopes of the share page: the words shown and what is sent for them.

export type Scope = 'none' | 'read' | 'write';

/** The scopes list sent for one person. */
export function userScopes(scope: Scope): string[] {
  if (scope === 'write') return ['read', 'write'];
  if (scope === 'read') return ['read'];
  return [];
}

/** A scope word from what the backend answers (a word, or a person's list). */
export function readScope(value: unknown): Scope {
  if (value === 'write' || value === 'read' || value === 'none') return value;
  if (Array.isArray(value)) {
    if (value.includes('write')) return 'write';
    if (value.includes('read')) return 'read';
  }
  return 'none';
}

export interface TenantRow {
  tenant_id: string;
  display_name: string;
  scope: Scope;
}
export interface UserRow {
  user_id: string;
  name: string;
  scope: Scope;
}
export interface DocumentAccess {
  tenant: { tenant_id: string; display_name: string };
  grants: UserRow[];
  tenant_grants: TenantRow[];
  starred_tenants: TenantRow[];
}

const text = (v: unknown): string => (typeof v === 'string' ? v : '');
const list = (v: unknown): Record<string, unknown>[] =>
  Array.isArray(v) ? v.filter((x) => typeof x === 'object' && x !== null) : [];

/** The access answer with every member checked; odd entries are left out. */
export function readAccess(value: unknown): DocumentAccess {
  const v = (typeof value === 'object' && value !== null ? value : {}) as Record<string, unknown>;
  const owner = (v['tenant'] ?? {}) as Record<string, unknown>;
  const tenants = (items: unknown) =>
    list(items)
      .filter((t) => text(t['tenant_id']) !== '')
      .map((t) => ({
        tenant_id: text(t['tenant_id']),
        display_name: text(t['display_name']),
        scope: readScope(t['scope'])
      }));
  return {
    tenant: { tenant_id: text(owner['tenant_id']), display_name: text(owner['display_name']) },
    grants: list(v['grants'])
      .filter((g) => text(g['user_id']) !== '')
      .map((g) => ({
        user_id: text(g['user_id']),
        name: text(g['name']),
        scope: readScope(g['scope'])
      })),
    tenant_grants: tenants(v['tenant_grants']),
    starred_tenants: tenants(v['starred_tenants'])
  };
}

/**
 * The organisations section: the starred ones in their order, then those with grants
 * that are not starred; a starred organisation's scope comes from its grant when it has one.
 */
export function organisationRows(access: DocumentAccess): TenantRow[] {
  const granted = new Map(access.tenant_grants.map((t) => [t.tenant_id, t]));
  const seen = new Set<string>();
  const rows: TenantRow[] = [];
  for (const t of access.starred_tenants) {
    if (seen.has(t.tenant_id) || t.tenant_id === access.tenant.tenant_id) continue;
    seen.add(t.tenant_id);
    const grant = granted.get(t.tenant_id);
    rows.push(grant ? { ...t, scope: grant.scope } : t);
  }
  for (const t of access.tenant_grants) {
    if (seen.has(t.tenant_id) || t.tenant_id === access.tenant.tenant_id) continue;
    seen.add(t.tenant_id);
    rows.push(t);
  }
  return rows;
}

/** Whether an organisation already has access (any scope but "none"). */
export function isGranted(access: DocumentAccess | undefined, tenantId: string): boolean {
  if (!access) return false;
  return access.tenant_grants.some((t) => t.tenant_id === tenantId && t.scope !== 'none');
}
