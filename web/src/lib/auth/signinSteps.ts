// The sign-in pages' decisions, as tables of answers: the access code and its
// resolution, the registration's answer, the two waiting pages' checks, the
// FeuerSoftware errors, the code field's digits and the rate limit's wait.
import { decodeTextBase64Url } from '../app/textBase64Url';

/** An access code as typed: upper case, only "A"-"Z" and "0"-"9". */
export const cleanAccessCode = (value: string): string =>
  value.toUpperCase().replace(/[^A-Z0-9]/g, '');

export const ACCESS_CODE_LENGTH = 8;
export const EMAIL_CODE_LENGTH = 6;

/** The ASCII digits of a text, at most the code's length. */
export const codeDigits = (value: string): string =>
  value.replace(/[^0-9]/g, '').slice(0, EMAIL_CODE_LENGTH);

/** Whether an inserted text may enter the code field (it holds an ASCII digit). */
export const insertsDigit = (data: string | null): boolean => data === null || /[0-9]/.test(data);

const isText = (v: unknown): v is string => typeof v === 'string';

export type Resolution =
  | { kind: 'tenant'; tenantName: string; autoApprove: boolean }
  | { kind: 'invite'; inviteId: string; tenantName: string; deviceName: string }
  | { kind: 'invalid' };

/** What a code resolution's answer is; mistyped members make it "any other answer". */
export function readResolution(answer: unknown): Resolution {
  const a = (answer && typeof answer === 'object' ? answer : {}) as Record<string, unknown>;
  if (
    a.type === 'tenant' &&
    isText(a.display_name) &&
    (a.auto_approve === undefined || typeof a.auto_approve === 'boolean')
  )
    return { kind: 'tenant', tenantName: a.display_name, autoApprove: a.auto_approve === true };
  if (a.type === 'invite' && isText(a.invite_id) && isText(a.tenant_name) && isText(a.device_name))
    return {
      kind: 'invite',
      inviteId: a.invite_id,
      tenantName: a.tenant_name,
      deviceName: a.device_name
    };
  return { kind: 'invalid' };
}

export type RegistrationStep = 'email-waiting' | 'waiting' | 'done' | 'success';

/** Where an organisation code's claim goes on. */
export function registrationStep(
  answer: Record<string, unknown>,
  autoApprove: boolean,
  flow: string
): RegistrationStep {
  if (answer.status === 'pending' || answer.status === 'pending_approval')
    return flow === 'email' ? 'email-waiting' : 'waiting';
  if (autoApprove || answer.status === 'approved') return 'done';
  return 'success';
}

export type CheckFailure = 'load' | 'status' | 'clock';

export type ApprovalCheck =
  | { kind: 'approved' }
  | { kind: 'revoked' }
  | { kind: 'pending'; adminNames?: string[]; showRetry: boolean }
  | { kind: 'stop'; failure: CheckFailure };

/** One check of the organisation-code waiting page (status and body of GET "/api/device"). */
export function readDeviceApproval(status: number, body: unknown): ApprovalCheck {
  const b = (body && typeof body === 'object' ? body : {}) as Record<string, unknown>;
  if (status < 200 || status > 299) return { kind: 'stop', failure: 'load' };
  if (b.status === 'revoked') return { kind: 'revoked' };
  if (b.status === 'approved') return { kind: 'approved' };
  if (b.status === 'pending') {
    const names =
      Array.isArray(b.admin_names) && b.admin_names.every(isText)
        ? (b.admin_names as string[])
        : undefined;
    return { kind: 'pending', adminNames: names, showRetry: b.show_retry === true };
  }
  return { kind: 'stop', failure: 'load' };
}

export interface Admin {
  name: string;
  email: string;
}

export type PersonApproval =
  | { kind: 'approved'; tenantName?: string; admins?: Admin[] }
  | { kind: 'waiting'; tenantName?: string; admins?: Admin[] }
  | { kind: 'stop'; failure: CheckFailure };

/** One check of the e-mail waiting page: the first tenant of `user.tenants`, else the status. */
export function readPersonApproval(status: number, body: unknown): PersonApproval {
  if (status < 200 || status > 299) return { kind: 'stop', failure: 'load' };
  const b = (body && typeof body === 'object' ? body : {}) as Record<string, unknown>;
  const user = (b.user && typeof b.user === 'object' ? b.user : undefined) as
    Record<string, unknown> | undefined;
  if (user && Array.isArray(user.tenants)) {
    const first = user.tenants[0] as Record<string, unknown> | undefined;
    if (!first || typeof first !== 'object') return { kind: 'waiting' };
    const admins = Array.isArray(first.admins)
      ? (first.admins as unknown[])
          .filter((a): a is Record<string, unknown> => !!a && typeof a === 'object')
          .map((a) => ({
            name: isText(a.name) ? a.name : '',
            email: isText(a.email) ? a.email : ''
          }))
      : undefined;
    const tenantName = isText(first.tenant_name) ? first.tenant_name : undefined;
    return { kind: first.status === 'approved' ? 'approved' : 'waiting', tenantName, admins };
  }
  return { kind: b.status === 'approved' ? 'approved' : 'waiting' };
}

export type FeuerError = 'expired' | 'no_org' | 'org_mismatch' | 'access_revoked' | 'failed';

/** The text of a FeuerSoftware completion's `error_code`. */
export function feuerError(code: unknown): FeuerError {
  switch (code) {
    case 'feuer_state_invalid':
      return 'expired';
    case 'feuer_no_org':
      return 'no_org';
    case 'feuer_org_mismatch':
      return 'org_mismatch';
    case 'feuer_access_revoked':
      return 'access_revoked';
    default:
      return 'failed';
  }
}

/** A `retry_after` the countdown may start from: a whole number of seconds up to an hour. */
export function retryAfterSeconds(value: unknown): number | undefined {
  return typeof value === 'number' && Number.isInteger(value) && value > 0 && value <= 3600
    ? value
    : undefined;
}

/** The address page's first address: `e` (base64url of UTF-8), else `email`, else empty. */
export function initialEmail(query: Pick<URLSearchParams, 'get'>): string {
  return decodeTextBase64Url(query.get('e')) || query.get('email') || '';
}

/** Whether an address may be submitted. */
export const looksLikeEmail = (value: string): boolean =>
  value.trim() !== '' && value.includes('@');

/** Only https, or http to a loopback host: where a sign-in may send the window. */
export function isSafeRedirect(address: unknown): address is string {
  if (typeof address !== 'string') return false;
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    return false;
  }
  if (url.protocol === 'https:') return true;
  const host = url.hostname;
  return (
    url.protocol === 'http:' &&
    (host === 'localhost' ||
      host.endsWith('.localhost') ||
      /^127\.\d+\.\d+\.\d+$/.test(host) ||
      host === '[::1]')
  );
}
