// The page's lists of people and devices, and how the two sections divide them.
import { regionalLocaleTag } from '../i18n';
import * as m from '../i18n/messages';

export interface AdminUser {
  user_id: string;
  name?: string;
  email?: string;
  msisdn?: string;
  scopes?: string[];
  status?: 'active' | 'invited' | 'pending' | string;
  created_at?: string;
  last_active?: string | null;
}

export interface AdminDevice {
  device_id: string;
  device_name?: string;
  user_id?: string;
  added_at?: string;
  last_active?: string | null;
}

export interface SharedUserInvite {
  invite_id: string;
  device_name?: string;
  code?: string;
  expires_at?: string;
}

export type SharedEntry =
  | { kind: 'user'; user: AdminUser; key: string }
  | { kind: 'device'; device: AdminDevice; key: string };

export const deviceName = (device: AdminDevice): string =>
  device.device_name ? device.device_name : m.admin_device_fallback_name({ id: device.device_id });

/** The name a dialog shows for a user: the name, else the e-mail. */
export const userLabel = (user: AdminUser): string => user.name || user.email || '';

/** The language-aware comparison of the lists: digit runs by value, case and accents ignored. */
export const listCollator = (): Intl.Collator =>
  new Intl.Collator(regionalLocaleTag(), { numeric: true, sensitivity: 'base' });

export interface Groups {
  activeUsers: AdminUser[];
  pendingUsers: AdminUser[];
  invitedUsers: AdminUser[];
  shared: SharedEntry[];
  pendingShared: AdminUser[];
  invites: SharedUserInvite[];
}

export function groupPeople(
  users: readonly AdminUser[],
  devices: readonly AdminDevice[],
  invites: readonly SharedUserInvite[],
  collator: Intl.Collator = listCollator()
): Groups {
  const personal = users.filter((u) => !!u.email);
  const deviceUsers = users.filter((u) => !u.email);
  const shared: SharedEntry[] = [
    ...deviceUsers
      .filter((u) => u.status === 'active')
      .map((user) => ({ kind: 'user' as const, user, key: (user.name ?? '').toLowerCase() })),
    ...devices
      .filter((d) => !d.user_id)
      .map((device) => ({ kind: 'device' as const, device, key: deviceName(device).toLowerCase() }))
  ];
  shared.sort((a, b) => collator.compare(a.key, b.key));
  return {
    activeUsers: personal.filter((u) => u.status === 'active'),
    pendingUsers: personal.filter((u) => u.status === 'pending'),
    invitedUsers: personal.filter((u) => u.status === 'invited'),
    shared,
    pendingShared: deviceUsers.filter((u) => u.status === 'pending'),
    invites: [...invites]
  };
}

/** A list member of an answer, or an empty list when the answer lacks it. */
export const listOf = <T>(answer: Record<string, unknown>, member: string): T[] =>
  Array.isArray(answer[member]) ? (answer[member] as T[]) : [];
