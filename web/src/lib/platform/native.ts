// One wrapper per native command: each fixes the command's argument object and
// reshapes its answer. In a browser none of them is ever invoked.
import type { DeviceRecord, PublicJwk } from '../config/deviceRecord';
import { NetworkError } from '../requests/errors';
import { is_desktop_app, native_invoke } from './bridge';

/** The login descriptor that the signing commands take. */
export type Login =
  | { kind: 'machine'; credential_id: string }
  | { kind: 'personal' | 'hello'; key_name: string; credential_id: string; origin: string };

/** The service's status record, passed on unchanged. */
export interface ServiceStatus {
  enrollment: { credential_id: string; origin: string } | null;
  tenant_id: string | null;
  tenant_name: string | null;
  device_name: string | null;
  removed: boolean;
}

export interface Claimed {
  credential_id: string;
  tenant_id: string;
  status: string;
}

export interface CreatedPersonalKey {
  key_name: string;
  jwk: PublicJwk;
  key_kind: 'tpm' | 'windows-software';
}

export interface NativeSignature {
  url: string;
  headers: Record<string, string>;
  delegation: string;
}

/** The login that signs for this record in the desktop program, or nothing. */
export function loginDescriptor(record: DeviceRecord | undefined | null): Login | undefined {
  if (!record) return undefined;
  if (record.machine === true && record.credentialId)
    return { kind: 'machine', credential_id: record.credentialId };
  if (record.personalKey && record.credentialId && record.apiOrigin)
    return {
      kind: record.hello === true ? 'hello' : 'personal',
      key_name: record.personalKey,
      credential_id: record.credentialId,
      origin: record.apiOrigin
    };
  return undefined;
}

function base64(bytes: Uint8Array): string {
  let binary = '';
  for (const b of bytes) binary += String.fromCharCode(b);
  return btoa(binary);
}

/** Standard padded base64 of the SHA-256 of the text's UTF-8 bytes. */
export async function sha256Base64(text: string): Promise<string> {
  const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(text));
  return base64(new Uint8Array(digest));
}

/** Asked once per page load: true, false, or absent (not in the desktop program). */
export class NativeAvailability {
  #answer: Promise<boolean | undefined> | undefined;
  readonly #ask: () => Promise<boolean | undefined>;
  constructor(ask: () => Promise<boolean | undefined>) {
    this.#ask = ask;
  }
  get(): Promise<boolean | undefined> {
    this.#answer ??= this.#ask();
    return this.#answer;
  }
}

const availability = new NativeAvailability(async () => {
  if (!is_desktop_app()) return undefined;
  try {
    return (await native_invoke<boolean>('native_auth_available')) === true;
  } catch {
    return undefined;
  }
});

export const nativeAuthAvailability = (): Promise<boolean | undefined> => availability.get();
export const hasNativeAuth = async (): Promise<boolean> =>
  (await nativeAuthAvailability()) !== undefined;
export const hasDeviceService = async (): Promise<boolean> =>
  (await nativeAuthAvailability()) === true;

export const nativeStatus = (): Promise<ServiceStatus> =>
  native_invoke<ServiceStatus>('native_auth_status');

export const nativeClaimInvite = (code: string, origin: string): Promise<Claimed> =>
  native_invoke<Claimed>('native_auth_claim_invite', { code, origin });

export const nativePersonalCreate = (): Promise<CreatedPersonalKey> =>
  native_invoke<CreatedPersonalKey>('native_personal_create');

/** Deletes the native key a record names; never fails. */
export async function deleteNativeKey(record: DeviceRecord | undefined | null): Promise<void> {
  if (!record?.personalKey) return;
  const command = record.hello === true ? 'native_hello_delete' : 'native_personal_delete';
  try {
    await native_invoke(command, { keyName: record.personalKey });
  } catch (failure) {
    console.warn('[nativeAuth] could not delete a personal key:', failure);
  }
}

export async function nativeSign(
  login: Login,
  method: string,
  url: string,
  body?: string | null
): Promise<NativeSignature> {
  const args: Record<string, unknown> = { login, method: method.toUpperCase(), url };
  if (body) args.bodySha256 = await sha256Base64(body);
  let answer: { url: string; headers: [string, string][]; delegation: string };
  try {
    answer = await native_invoke('native_auth_sign', args);
  } catch (failure) {
    if (typeof failure === 'string' && failure.startsWith('fetching a delegation nonce failed'))
      throw new NetworkError(`${method} ${url}`, failure);
    throw failure;
  }
  return {
    url: answer.url,
    headers: Object.fromEntries(answer.headers),
    delegation: answer.delegation
  };
}

export const nativeRenewStale = (login: Login, delegation: string): Promise<string | null> =>
  native_invoke<string | null>('native_auth_renew_stale', { login, delegation });

export const nativeCheckRemoved = (): Promise<ServiceStatus> =>
  native_invoke<ServiceStatus>('native_auth_check_removed');

/** The removal check; never fails. */
export async function checkDeviceRemoval(): Promise<void> {
  try {
    await nativeCheckRemoved();
  } catch (failure) {
    console.warn('[deviceLogin] the removal check failed:', failure);
  }
}

export const getAppVersion = (): Promise<string> => native_invoke<string>('plugin:app|version');

/**
 * The desktop program's sign-in window: shows the outside sign-in at `url` (https) in a
 * window of its own, without the bridge; its return loads "/callback" in this window, and
 * closing it loads "/callback" as a cancelled sign-in.
 */
export async function openSignInWindow(url: string): Promise<void> {
  await native_invoke('plugin:sign-in|open', { url });
}
