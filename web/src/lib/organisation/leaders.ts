// Leader choices: the picker's groups from the directory and the incident leaders,
// name clashes and the contact line of a node.
import type { DocumentObject } from '../mission/model/objects';
import { formatPhoneForDisplay } from '../phone/phone';

export interface PickedLeader {
  name: string;
  phone: string;
  email: string;
  tenant?: string;
}

export interface DirectoryUser {
  id: string;
  name: string;
  phone?: string;
  email?: string;
  tenant_name?: string;
}

export interface PickerEntry extends PickedLeader {
  key: string;
  disabled?: boolean;
}

export interface PickerGroup {
  label: string;
  /** The organisation's name; none for the incident leaders. */
  tenant?: string;
  entries: PickerEntry[];
}

const str = (v: unknown): string => (typeof v === 'string' ? v : '');
const same = (a: string, b: string) => a.trim().toLowerCase() === b.trim().toLowerCase();

/** Directory answers of any shape: only entries with a name are kept. */
export function readDirectory(body: unknown): DirectoryUser[] {
  const list = Array.isArray(body)
    ? body
    : Array.isArray((body as { users?: unknown })?.users)
      ? (body as { users: unknown[] }).users
      : [];
  const out: DirectoryUser[] = [];
  for (const item of list) {
    if (!item || typeof item !== 'object') continue;
    const u = item as Record<string, unknown>;
    const name = str(u.name).trim();
    if (name === '') continue;
    out.push({
      id: str(u.id) || name,
      name,
      phone: str(u.phone),
      email: str(u.email),
      tenant_name: str(u.tenant_name)
    });
  }
  return out;
}

/** Whether an incident leader already has the name, compared trimmed and case-insensitively. */
export const isLeaderNameTaken = (leaders: readonly DocumentObject[], name: string): boolean =>
  leaders.some((l) => same(str(l.properties?.name), name));

export interface PickerModel {
  groups: PickerGroup[];
  /** The entry chosen at first, when a current leader was given. */
  initial?: PickerEntry;
}

/**
 * One group per organisation in first-seen order, then the incident leaders; the
 * current leader as a disabled entry of its tenant's group unless an entry matches it.
 */
export function pickerModel(
  directory: readonly DirectoryUser[] | undefined,
  orgLeaders: readonly DocumentObject[],
  incidentLeadersLabel: string,
  current?: { name?: string; tenant?: string }
): PickerModel {
  const groups: PickerGroup[] = [];
  const byTenant = new Map<string, PickerGroup>();
  for (const user of directory ?? []) {
    const tenant = user.tenant_name ?? '';
    let group = byTenant.get(tenant);
    if (!group) {
      group = { label: tenant, tenant, entries: [] };
      byTenant.set(tenant, group);
      groups.push(group);
    }
    const digits = (user.phone ?? '').replace(/\D/g, '');
    group.entries.push({
      key: `d:${user.id}`,
      name: user.name,
      phone: digits !== '' ? `+${digits}` : '',
      email: user.email ?? '',
      tenant
    });
  }
  const incident: PickerGroup = {
    label: incidentLeadersLabel,
    entries: orgLeaders
      .filter((l) => str(l.properties?.name).trim() !== '')
      .map((l) => ({
        key: `o:${l.id}`,
        name: str(l.properties?.name),
        phone: str(l.properties?.phone),
        email: str(l.properties?.email)
      }))
  };
  groups.push(incident);
  const name = current?.name?.trim() ?? '';
  let initial: PickerEntry | undefined;
  if (name !== '' && directory !== undefined) {
    const tenant = current?.tenant;
    const pool = tenant
      ? (byTenant.get(tenant)?.entries ?? [])
      : [...incident.entries, ...groups.filter((g) => g !== incident).flatMap((g) => g.entries)];
    initial = pool.find((e) => e.name === name);
    if (!initial) {
      initial = {
        key: 'current',
        name,
        phone: '',
        email: '',
        ...(tenant ? { tenant } : {}),
        disabled: true
      };
      let group = tenant ? byTenant.get(tenant) : incident;
      if (!group && tenant) {
        group = { label: tenant, tenant, entries: [] };
        byTenant.set(tenant, group);
        groups.splice(groups.length - 1, 0, group);
      }
      group!.entries.push(initial);
    }
  }
  return { groups: groups.filter((g) => g.entries.length > 0), ...(initial ? { initial } : {}) };
}

/** Phone (for display) and e-mail, the non-empty ones joined by " · ". */
export function contactLine(
  node: { phone?: string; email?: string },
  tenantCountry: string | undefined
): string {
  return [formatPhoneForDisplay(node.phone?.trim() ?? '', tenantCountry), node.email?.trim() ?? '']
    .filter((s) => s !== '')
    .join(' · ');
}
