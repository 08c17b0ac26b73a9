// The admin context that the admin layout hands to every page below it.
import { getContext, setContext } from 'svelte';
import type { AdminApi } from './adminApi';

export interface AdminContext {
  api: AdminApi;
  tenantHref(tenantId: string, suffix?: string): string;
}

const KEY = Symbol('admin');

export const tenantHref = (tenantId: string, suffix = ''): string =>
  `/admin/${encodeURIComponent(tenantId)}${suffix}`;

export function setAdminContext(context: AdminContext): void {
  setContext(KEY, context);
}

export function getAdminContext(): AdminContext {
  const context = getContext<AdminContext | undefined>(KEY);
  if (!context) throw new Error('admin page rendered outside an admin layout');
  return context;
}
