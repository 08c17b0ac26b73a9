// The fixed roles of the incident organisation, in display order, with their parents.

export interface OrgRole {
  role: string;
  parent?: string;
  group?: 'main' | 'support';
  labelKey: string;
}

const row = (role: string, parent?: string, group?: 'main' | 'support'): OrgRole => ({
  role,
  ...(parent ? { parent } : {}),
  ...(group ? { group } : {}),
  labelKey: `els_role_${role.replace(/-/g, '_')}`
});

export const ORG_ROLES: readonly OrgRole[] = [
  row('incident-commander'),
  row('logistics', 'incident-commander', 'main'),
  row('planning-environment', 'incident-commander', 'main'),
  row('operations', 'incident-commander', 'main'),
  row('finance', 'incident-commander', 'support'),
  row('legal', 'incident-commander', 'support'),
  row('public-information', 'incident-commander', 'support'),
  row('ict', 'incident-commander', 'support'),
  row('safety', 'incident-commander', 'support'),
  row('planning-environment-planning', 'planning-environment', 'main'),
  row('planning-environment-situation', 'planning-environment', 'main'),
  row('planning-environment-documentation', 'planning-environment', 'main'),
  row('planning-environment-assessments', 'planning-environment', 'main'),
  row('logistics-equipment', 'logistics', 'main'),
  row('logistics-personnel', 'logistics', 'main'),
  row('logistics-transport', 'logistics', 'main'),
  row('logistics-accommodation', 'logistics', 'main'),
  row('logistics-communications', 'logistics', 'main'),
  row('logistics-waste', 'logistics', 'main')
];

const BY_ROLE = new Map(ORG_ROLES.map((r) => [r.role, r]));

export const orgRole = (role: string): OrgRole | undefined => BY_ROLE.get(role);

/** The parent role, or nothing for the root and for roles outside the table. */
export const parentRole = (role: string): string | undefined => BY_ROLE.get(role)?.parent;

export const ROOT_ROLE = 'incident-commander';
export const OPERATIONS_ROLE = 'operations';

/** The roles directly under a role, in table order. */
export const childRoles = (role: string): OrgRole[] => ORG_ROLES.filter((r) => r.parent === role);

/** A sub-function: a role whose parent is not the root. */
export const isSubFunction = (role: string): boolean => {
  const parent = parentRole(role);
  return parent !== undefined && parent !== ROOT_ROLE;
};
