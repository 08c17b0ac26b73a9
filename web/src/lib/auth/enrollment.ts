// The backend calls of enrollment and the account: registration, codes, sign-in,
// invitations and guest devices, and what each stores in the device record.
import { api_origin, apiUrl, openUrl } from '../app/apiOrigin';
import type { DeviceRecord } from '../config/deviceRecord';
import { clientFetch } from '../platform/client';
import {
  type Claimed,
  deleteNativeKey,
  hasDeviceService,
  hasNativeAuth,
  nativeClaimInvite
} from '../platform/native';
import {
  adoptCredential,
  createDeviceKey,
  type DeviceEnvironment,
  devicePublicKeyFields,
  dropNewKeyOnFailure,
  getDeviceRecord,
  obtainDeviceKey,
  pageDeviceEnvironment,
  saveDeviceRecord,
  saveMachineRecord,
  upgradeDeviceRecord
} from './device';
import { enrollmentStore } from './enrollmentStore.svelte';
import { signedFetch } from './signedFetch';

export interface EnrollmentEnvironment {
  device: DeviceEnvironment;
  fetch(url: string, init: RequestInit): Promise<Response>;
  signedFetch(url: string, init: Parameters<typeof signedFetch>[1]): Promise<Response>;
  openUrl(path: string): string;
  apiUrl(path: string): string;
  apiOrigin(): string;
  hasDeviceService(): Promise<boolean>;
  hasNativeAuth(): Promise<boolean>;
  nativeClaimInvite(code: string, origin: string): Promise<Claimed>;
  deleteNativeKey(record: DeviceRecord | undefined): Promise<void>;
  /** Clears the invitation and organisation codes once the device is activated. */
  forgetCodes(): Promise<void>;
}

export const pageEnrollmentEnvironment: EnrollmentEnvironment = {
  device: pageDeviceEnvironment,
  fetch: (url, init) => clientFetch(url, init),
  signedFetch: (url, init) => signedFetch(url, init),
  openUrl,
  apiUrl,
  apiOrigin: api_origin,
  hasDeviceService,
  hasNativeAuth,
  nativeClaimInvite,
  deleteNativeKey,
  forgetCodes: () => enrollmentStore.forgetCodes()
};

const JSON_HEADERS = { 'Content-Type': 'application/json' };

/** The error of a refused request: its `message`, else "HTTP {status}", else "Unknown error". */
export async function refusalError(response: Response): Promise<Error> {
  let body: unknown;
  try {
    body = JSON.parse(await response.text());
  } catch {
    return new Error('Unknown error');
  }
  const message =
    body && typeof body === 'object' && typeof (body as { message?: unknown }).message === 'string'
      ? (body as { message: string }).message
      : undefined;
  return new Error(message ?? `HTTP ${response.status}`);
}

async function readJsonOrEmpty(response: Response): Promise<Record<string, unknown>> {
  try {
    const value: unknown = JSON.parse(await response.text());
    return value && typeof value === 'object' ? (value as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

const text = (v: unknown): string => (typeof v === 'string' ? v : '');

function postUnsigned(env: EnrollmentEnvironment, url: string, body: unknown) {
  return env.fetch(url, { method: 'POST', headers: JSON_HEADERS, body: JSON.stringify(body) });
}

function postSigned(env: EnrollmentEnvironment, url: string, body: unknown) {
  return env.signedFetch(url, {
    method: 'POST',
    headers: { ...JSON_HEADERS },
    body: JSON.stringify(body),
    allowNoTenant: true
  });
}

/** Unsigned JSON request that must succeed: the parsed answer, or the refusal's error. */
async function expectJson(pending: Promise<Response>): Promise<Record<string, unknown>> {
  const response = await pending;
  if (!response.ok) throw await refusalError(response);
  return (await response.json()) as Record<string, unknown>;
}

export async function registerUnverifiedDevice(
  turnstileToken: string,
  env: EnrollmentEnvironment = pageEnrollmentEnvironment
): Promise<void> {
  if ((await getDeviceRecord(env.device))?.credentialId) return;
  const { existing, key } = await obtainDeviceKey(env.device);
  const answer = await dropNewKeyOnFailure(
    key,
    existing,
    () =>
      expectJson(
        postUnsigned(env, env.openUrl('/auth/device/register-unverified'), {
          ...devicePublicKeyFields(key),
          turnstile_token: turnstileToken
        })
      ),
    env.device
  );
  await saveDeviceRecord(
    key,
    text(answer.credential_id),
    undefined,
    undefined,
    false,
    'personal',
    env.device
  );
}

export interface RegistrationFields {
  org_name: string;
  contact_name: string;
  email: string;
  country: string;
  msisdn: string;
  kiosk: boolean;
  turnstile_token: string;
  bounds_north?: number;
  bounds_south?: number;
  bounds_east?: number;
  bounds_west?: number;
}

export async function startRegistration(
  fields: RegistrationFields,
  { registerDevice }: { registerDevice: boolean },
  env: EnrollmentEnvironment = pageEnrollmentEnvironment
): Promise<{ ok: boolean; status: number }> {
  let keyed: Awaited<ReturnType<typeof obtainDeviceKey>> | undefined;
  if (registerDevice && !(await getDeviceRecord(env.device))?.credentialId)
    keyed = await obtainDeviceKey(env.device);
  const dropKey = async () => {
    if (keyed && !keyed.existing) await env.device.deleteNativeKey(keyed.key);
  };
  let response: Response;
  try {
    response = await postUnsigned(env, env.openUrl('/auth/registration/start'), {
      ...fields,
      ...(keyed ? devicePublicKeyFields(keyed.key) : {})
    });
  } catch (failure) {
    await dropKey();
    throw failure;
  }
  if (!response.ok) {
    await dropKey();
    return { ok: false, status: response.status };
  }
  const answer = await readJsonOrEmpty(response);
  if (keyed && typeof answer.credential_id === 'string' && answer.credential_id)
    await saveDeviceRecord(
      keyed.key,
      answer.credential_id,
      undefined,
      undefined,
      false,
      'personal',
      env.device
    );
  return { ok: true, status: response.status };
}

export interface SendCodeAnswer {
  status?: string;
  has_name?: boolean;
  sent?: boolean;
  sms_available?: boolean;
  tenant_id?: string;
}

export async function sendEnrollmentCode(
  email: string,
  locale: string,
  env: EnrollmentEnvironment = pageEnrollmentEnvironment
): Promise<SendCodeAnswer> {
  const response = await postSigned(env, env.openUrl('/auth/enrollment/send-code'), {
    email,
    locale
  });
  if (!response.ok) throw new Error('Failed to send code');
  const answer = (await response.json()) as SendCodeAnswer;
  if (answer.status === 'approved')
    await upgradeDeviceRecord(
      { tenant_id: text(answer.tenant_id), status: answer.status },
      { ownership: 'personal' },
      env.device
    );
  return answer;
}

export async function sendEnrollmentCodeSms(
  email: string,
  locale: string,
  env: EnrollmentEnvironment = pageEnrollmentEnvironment
): Promise<{ sent?: boolean }> {
  const response = await postSigned(env, env.openUrl('/auth/enrollment/send-code-sms'), {
    email,
    locale
  });
  return (await response.json()) as { sent?: boolean };
}

export type CodeLoginResult =
  | { ok: true; has_name: unknown; status: string; tenant_id: string }
  | { ok: false; error_code: unknown; retry_after: unknown };

async function codeLoginAnswer(
  response: Response,
  env: EnrollmentEnvironment
): Promise<CodeLoginResult> {
  const answer = await readJsonOrEmpty(response);
  if (!response.ok)
    return { ok: false, error_code: answer.error_code, retry_after: answer.retry_after };
  const status = text(answer.status);
  const tenant_id = text(answer.tenant_id);
  await upgradeDeviceRecord({ tenant_id, status }, { ownership: 'personal' }, env.device);
  return { ok: true, has_name: answer.has_name, status, tenant_id };
}

export async function verifyEnrollmentCode(
  email: string,
  code: string,
  env: EnrollmentEnvironment = pageEnrollmentEnvironment
): Promise<CodeLoginResult> {
  const response = await postSigned(env, env.openUrl('/auth/enrollment/verify'), { email, code });
  return codeLoginAnswer(response, env);
}

export async function startFeuerLogin(
  env: EnrollmentEnvironment = pageEnrollmentEnvironment
): Promise<{ authorization_url: string }> {
  const response = await postSigned(env, env.openUrl('/auth/feuer/start'), {});
  if (!response.ok) throw new Error(`FeuerSoftware login start failed: ${response.status}`);
  return (await response.json()) as { authorization_url: string };
}

export async function completeFeuerLogin(
  code: string,
  state: string,
  env: EnrollmentEnvironment = pageEnrollmentEnvironment
): Promise<CodeLoginResult> {
  const response = await postSigned(env, env.openUrl('/auth/feuer/complete'), { code, state });
  return codeLoginAnswer(response, env);
}

export async function claimTenantCode(
  tenantCode: string,
  deviceName: string,
  ownership: 'personal' | 'shared',
  tenantName: string | undefined,
  env: EnrollmentEnvironment = pageEnrollmentEnvironment
): Promise<Record<string, unknown>> {
  const response = await postSigned(env, env.openUrl('/auth/enrollment/claim-tenant-code'), {
    tenant_code: tenantCode,
    device_name: deviceName,
    ownership
  });
  if (!response.ok) throw await refusalError(response);
  const answer = (await response.json()) as Record<string, unknown>;
  await upgradeDeviceRecord(
    { tenant_id: text(answer.tenant_id), status: text(answer.status) },
    { tenantName, ownership },
    env.device
  );
  // A pending claim keeps its code for the waiting page's resend; approval ends its use.
  if (text(answer.status) === 'approved') await env.forgetCodes();
  return answer;
}

export async function setUserName(
  name: string,
  env: EnrollmentEnvironment = pageEnrollmentEnvironment
): Promise<void> {
  const response = await postSigned(env, env.apiUrl('/user/name'), { name });
  if (!response.ok) throw new Error('Failed to set name');
}

export interface ClaimAnswer {
  credential_id: string;
  tenant_id: string;
  status?: string;
}

export async function claimInvite(
  code: string,
  tenantName: string,
  env: EnrollmentEnvironment = pageEnrollmentEnvironment
): Promise<ClaimAnswer> {
  if (await env.hasDeviceService()) {
    const origin = env.apiOrigin();
    const claimed = await env.nativeClaimInvite(code, origin);
    const old = await getDeviceRecord(env.device);
    await saveMachineRecord(
      {
        credentialId: claimed.credential_id,
        tenantId: claimed.tenant_id,
        tenantName,
        apiOrigin: origin
      },
      env.device
    );
    await env.deleteNativeKey(old);
    await env.forgetCodes();
    return {
      credential_id: claimed.credential_id,
      tenant_id: claimed.tenant_id,
      status: claimed.status
    };
  }
  const { existing, key } = await obtainDeviceKey(env.device);
  const answer = (await dropNewKeyOnFailure(
    key,
    existing,
    () =>
      expectJson(
        postUnsigned(env, env.openUrl('/auth/invite/claim'), {
          code,
          ...devicePublicKeyFields(key)
        })
      ),
    env.device
  )) as unknown as ClaimAnswer;
  await adoptCredential(
    existing,
    key,
    answer,
    { tenantName, autoApprove: true, ownership: 'shared' },
    env.device
  );
  if (answer.tenant_id) await env.forgetCodes();
  return answer;
}

/** The name a guest record keeps: the trimmed user name, or "Guest". */
export const guestName = (userName?: string): string => userName?.trim() || 'Guest';

export async function registerGuestDevice(
  linkToken: string,
  userName: string | undefined,
  env: EnrollmentEnvironment = pageEnrollmentEnvironment
): Promise<ClaimAnswer> {
  const key = await createDeviceKey(env.device);
  const body: Record<string, unknown> = {
    link_token: linkToken,
    ...devicePublicKeyFields(key),
    ownership: 'guest'
  };
  if (userName?.trim()) body.user_name = userName;
  const answer = (await dropNewKeyOnFailure(
    key,
    undefined,
    () => expectJson(postUnsigned(env, env.openUrl('/auth/device/register'), body)),
    env.device
  )) as unknown as ClaimAnswer;
  const old = await getDeviceRecord(env.device);
  await saveDeviceRecord(
    key,
    answer.credential_id,
    answer.tenant_id,
    guestName(userName),
    false,
    'guest',
    env.device
  );
  // Only a key of this backend's record goes; another origin's login keeps its key.
  if (old?.apiOrigin === undefined || old.apiOrigin === env.apiOrigin())
    await env.deleteNativeKey(old);
  return answer;
}

/** "tenant-code" for an organisation code typed in the desktop program. */
export async function codeRefusalReason(
  resolved: { type?: string },
  env: Pick<EnrollmentEnvironment, 'hasNativeAuth'> = pageEnrollmentEnvironment
): Promise<'tenant-code' | undefined> {
  if (resolved.type === 'tenant' && (await env.hasNativeAuth())) return 'tenant-code';
  return undefined;
}
