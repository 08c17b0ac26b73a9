// The organisation chart's structure from the nodes and sectors: which functions wait
// in the root's row, which are delegated and where the sectors hang.
import type { DocumentObject } from '../mission/model/objects';
import {
  childRoles,
  OPERATIONS_ROLE,
  ORG_ROLES,
  parentRole,
  ROOT_ROLE,
  type OrgRole
} from '../mission/catalogue/orgRoles';

export interface OrgNodeView {
  role: string;
  leader?: string;
  leaderTenant?: string;
  phone?: string;
  email?: string;
}

export type ChartCard =
  | { kind: 'function'; role: OrgRole; node: OrgNodeView; children: ChartCard[] }
  | { kind: 'sector'; sector: DocumentObject };

export interface ChartLayout {
  root: OrgNodeView;
  /** The root's children without a leader, in table order. */
  undelegated: OrgRole[];
  delegated: ChartCard[];
  /** Where "Add sector" is offered: on operations once it has a leader, else on the root. */
  sectorsUnder: string;
}

const str = (v: unknown): string | undefined =>
  typeof v === 'string' && v.trim() !== '' ? v : undefined;

export function nodeView(role: string, node: DocumentObject | undefined): OrgNodeView {
  const p = node?.properties ?? {};
  const view: OrgNodeView = { role };
  const leader = str(p.leader);
  if (leader !== undefined) view.leader = leader;
  for (const member of ['leaderTenant', 'phone', 'email'] as const) {
    const value = str(p[member]);
    if (value !== undefined) view[member] = value;
  }
  return view;
}

export const nodeHasLeader = (node: OrgNodeView | undefined): boolean => node?.leader !== undefined;

/**
 * The chart: delegated root children (support first, then main, each in table order)
 * with their delegated sub-functions and, under operations, the sectors; then
 * sub-functions whose parent has no leader; then the sectors when operations has none.
 */
export function chartLayout(
  getNode: (role: string) => DocumentObject | undefined,
  sectors: readonly DocumentObject[]
): ChartLayout {
  const nodes = new Map(ORG_ROLES.map((r) => [r.role, nodeView(r.role, getNode(r.role))]));
  const delegatedRole = (role: string) => nodeHasLeader(nodes.get(role));
  const operationsDelegated = delegatedRole(OPERATIONS_ROLE);
  const sectorCards: ChartCard[] = sectors.map((sector) => ({ kind: 'sector', sector }));
  const rootChildren = childRoles(ROOT_ROLE);
  const delegatedChildren = [
    ...rootChildren.filter((r) => r.group === 'support'),
    ...rootChildren.filter((r) => r.group !== 'support')
  ].filter((r) => delegatedRole(r.role));

  const delegated: ChartCard[] = delegatedChildren.map((role) => ({
    kind: 'function',
    role,
    node: nodes.get(role.role)!,
    children: [
      ...childRoles(role.role)
        .filter((sub) => delegatedRole(sub.role))
        .map((sub): ChartCard => ({
          kind: 'function',
          role: sub,
          node: nodes.get(sub.role)!,
          children: []
        })),
      ...(role.role === OPERATIONS_ROLE ? sectorCards : [])
    ]
  }));
  for (const role of ORG_ROLES) {
    const parent = parentRole(role.role);
    if (parent === undefined || parent === ROOT_ROLE) continue;
    if (delegatedRole(role.role) && !delegatedRole(parent))
      delegated.push({ kind: 'function', role, node: nodes.get(role.role)!, children: [] });
  }
  if (!operationsDelegated) delegated.push(...sectorCards);
  return {
    root: nodes.get(ROOT_ROLE)!,
    undelegated: rootChildren.filter((r) => !delegatedRole(r.role)),
    delegated,
    sectorsUnder: operationsDelegated ? OPERATIONS_ROLE : ROOT_ROLE
  };
}
