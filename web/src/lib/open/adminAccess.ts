// The administrator's approval of a device's access request, opened from the e-mailed
// link "/admin/access/{uuid}?email=...&sig=...". Both requests are unsigned: the link's
// address and signature are the proof.
import { logRequestFailure } from '#lib/requests/leaving';
import { openUrl } from '../app/apiOrigin';
import { clientFetch } from '../platform/client';

export interface AdminAccessRequest {
  expired: boolean;
  approved: boolean;
  tenant_name: string;
  device_name: string;
  ownership: string;
  created_at: string;
}

export type AccessState = 'loading' | 'ready' | 'approving' | 'approved' | 'expired' | 'error';

/** The catalogue key of an error view's text. */
export type AccessError =
  | 'admin_access_invalid_link'
  | 'admin_access_not_found'
  | 'admin_access_invalid_signature'
  | 'admin_access_load_error'
  | 'admin_access_approve_error';

export type AccessOutcome =
  | { state: 'ready' | 'approved' | 'expired'; request?: AdminAccessRequest }
  | { state: 'error'; error: AccessError };

export interface AccessLink {
  uuid: string;
  email: string;
  sig: string;
}

export interface AdminAccessEnvironment {
  fetch(url: string, init?: RequestInit): Promise<Response>;
  openUrl(path: string): string;
}

export const pageAdminAccessEnvironment: AdminAccessEnvironment = {
  fetch: (url, init) => clientFetch(url, init),
  openUrl
};

/** The state a lookup answer leads to. */
export function lookupOutcome(status: number, request?: AdminAccessRequest): AccessOutcome {
  if (status >= 200 && status < 300 && request) {
    if (request.expired === true) return { state: 'expired', request };
    if (request.approved === true) return { state: 'approved', request };
    return { state: 'ready', request };
  }
  if (status === 404) return { state: 'error', error: 'admin_access_not_found' };
  if (status === 403) return { state: 'error', error: 'admin_access_invalid_signature' };
  return { state: 'error', error: 'admin_access_load_error' };
}

/** The state an approval answer leads to. */
export function approveOutcome(status: number): AccessOutcome {
  if (status >= 200 && status < 300) return { state: 'approved' };
  if (status === 410) return { state: 'expired' };
  if (status === 404) return { state: 'error', error: 'admin_access_not_found' };
  if (status === 403) return { state: 'error', error: 'admin_access_invalid_signature' };
  return { state: 'error', error: 'admin_access_approve_error' };
}

const accessPath = (uuid: string) => `/admin/access/${encodeURIComponent(uuid)}`;

export async function lookUpAccessRequest(
  link: AccessLink,
  env: AdminAccessEnvironment = pageAdminAccessEnvironment
): Promise<AccessOutcome> {
  if (!link.email || !link.sig) return { state: 'error', error: 'admin_access_invalid_link' };
  const query = `?email=${encodeURIComponent(link.email)}&sig=${encodeURIComponent(link.sig)}`;
  try {
    const response = await env.fetch(env.openUrl(accessPath(link.uuid) + query));
    if (!response.ok) {
      await response.body?.cancel();
      return lookupOutcome(response.status);
    }
    return lookupOutcome(response.status, (await response.json()) as AdminAccessRequest);
  } catch (error) {
    logRequestFailure('Error loading request info:', error);
    return { state: 'error', error: 'admin_access_load_error' };
  }
}

export async function approveAccessRequest(
  link: AccessLink,
  env: AdminAccessEnvironment = pageAdminAccessEnvironment
): Promise<AccessOutcome> {
  try {
    const response = await env.fetch(env.openUrl(`${accessPath(link.uuid)}/approve`), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ email: link.email, signature: link.sig })
    });
    await response.body?.cancel();
    return approveOutcome(response.status);
  } catch (error) {
    console.error('Error approving request:', error);
    return { state: 'error', error: 'admin_access_approve_error' };
  }
}

const NB_NO = new Intl.DateTimeFormat('nb-NO', { dateStyle: 'short', timeStyle: 'short' });

/** The request time in the Norwegian form whatever the interface language; an unreadable time as given. */
export function requestedAt(createdAt: unknown): string {
  if (typeof createdAt !== 'string') return '';
  const at = new Date(createdAt);
  return Number.isNaN(at.getTime()) ? createdAt : NB_NO.format(at);
}
