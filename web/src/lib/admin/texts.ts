// The shared texts of the administration page: roles and access names, and the
// times of last use and of a code's validity.
import { formatDateTime, formatTime } from '../i18n';
import * as m from '../i18n/messages';

export type Role = 'standard' | 'admin';

export function roleScopes(role: string): string[] {
  return role === 'admin' ? ['read', 'write', 'admin'] : ['read', 'write'];
}

export const roleOf = (scopes: readonly string[] | undefined): Role =>
  scopes?.includes('admin') ? 'admin' : 'standard';

export function accessLabel(scopes: readonly string[] | undefined): string {
  const has = (scope: string) => Array.isArray(scopes) && scopes.includes(scope);
  if (!has('read')) return m.admin_scope_blocked();
  if (has('admin'))
    return has('write') ? m.admin_scope_administrator() : m.admin_scope_admin_no_write();
  return has('write') ? m.admin_scope_standard() : m.admin_scope_read();
}

const parse = (time: string | null | undefined): Date | undefined => {
  if (!time) return undefined;
  const date = new Date(time);
  return Number.isNaN(date.getTime()) ? undefined : date;
};

export function lastActiveText(time: string | null | undefined, now: number = Date.now()): string {
  const moment = parse(time);
  if (!moment) return '—';
  const minutes = Math.floor((now - moment.getTime()) / 60_000);
  const hours = Math.floor(minutes / 60);
  const days = Math.floor(hours / 24);
  if (minutes < 5) return m.admin_time_just_now();
  if (minutes < 60) return m.admin_time_min_ago({ minutes });
  if (hours < 24) return m.admin_time_today({ time: formatTime(moment) });
  if (days < 30) return m.admin_time_days_ago({ days, time: formatTime(moment) });
  return formatDateTime(moment);
}

export function validityText(expiry: string | null | undefined, now: number = Date.now()): string {
  const moment = parse(expiry);
  const hours = moment ? Math.floor((moment.getTime() - now) / 3_600_000) : 0;
  const days = Math.floor(hours / 24);
  if (days > 1) return m.admin_expiry_days({ days });
  if (hours > 1) return m.admin_expiry_hours({ hours });
  return m.admin_expiry_soon();
}

/** A date and time text of the backend as shown in the lists ("" when unreadable). */
export function createdText(time: string | null | undefined): string {
  const moment = parse(time);
  return moment ? formatDateTime(moment) : '';
}
