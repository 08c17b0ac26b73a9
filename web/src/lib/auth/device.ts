// The device's login record ("device-keypair") and the key behind it: a native key
// of the desktop program, or a non-extractable P-256 key made in the page.
import { api_origin } from '../app/apiOrigin';
import { CONFIG_STORE, type ConfigDatabase, configDatabase } from '../config/database';
import { DEVICE_RECORD_ID, type DeviceRecord, type PublicJwk } from '../config/deviceRecord';
import { readDeviceRecord } from '../config/records';
import { deleteNativeKey, hasNativeAuth, nativePersonalCreate } from '../platform/native';
import { guardOperation } from '../requests/deadline';
import { pageRevokedMark, type RevokedMark } from './revokedMark';

export type Ownership = 'personal' | 'shared' | 'guest';
export type KeyKind = 'tpm' | 'windows-software';

/** A login's key material before or while it is registered. */
export interface DeviceKey {
  publicKeyJWK: PublicJwk;
  privateKey?: CryptoKey;
  personalKey?: string;
  hello?: boolean;
  /** Where the desktop program keeps a new native key; never stored. */
  keyKind?: KeyKind;
}

export interface CredentialDetails {
  tenantName?: string;
  autoApprove?: boolean;
  ownership: Ownership;
}

/** The outside services the record operations use; tests replace them. */
export interface DeviceEnvironment {
  db: ConfigDatabase;
  hasNativeAuth(): Promise<boolean>;
  nativePersonalCreate: typeof nativePersonalCreate;
  deleteNativeKey(record: DeviceRecord | DeviceKey | undefined | null): Promise<void>;
  apiOrigin(): string;
  subtle(): SubtleCrypto;
  now(): number;
  /** The tab's memory that the backend answered the login revoked. */
  revokedMark: RevokedMark;
}

export const pageDeviceEnvironment: DeviceEnvironment = {
  db: configDatabase,
  hasNativeAuth,
  nativePersonalCreate,
  deleteNativeKey: (record) => deleteNativeKey(record as DeviceRecord | undefined),
  apiOrigin: api_origin,
  subtle: () => crypto.subtle,
  now: () => Date.now(),
  revokedMark: pageRevokedMark
};

export const getDeviceRecord = (env: DeviceEnvironment = pageDeviceEnvironment) =>
  readDeviceRecord(env.db);

/** Saving a login starts afresh: a revocation heard for an earlier one no longer holds. */
async function writeRecord(env: DeviceEnvironment, record: DeviceRecord): Promise<void> {
  await env.db.write(CONFIG_STORE, record);
  env.revokedMark.clear();
}

export async function saveDeviceRecord(
  key: DeviceKey,
  credentialId: string,
  tenantId: string | undefined,
  tenantName: string | undefined,
  autoApprove: boolean | undefined,
  ownership: Ownership,
  env: DeviceEnvironment = pageDeviceEnvironment
): Promise<DeviceRecord> {
  const record: DeviceRecord = {
    id: DEVICE_RECORD_ID,
    publicKeyJWK: key.publicKeyJWK,
    credentialId,
    createdAt: env.now(),
    autoApprove: autoApprove ?? false,
    ownership,
    apiOrigin: env.apiOrigin()
  };
  if (key.privateKey) record.privateKey = key.privateKey;
  if (key.personalKey) record.personalKey = key.personalKey;
  if (key.hello !== undefined) record.hello = key.hello;
  if (tenantId) record.tenantId = tenantId;
  if (tenantName !== undefined) record.tenantName = tenantName;
  await writeRecord(env, record);
  return record;
}

export async function saveMachineRecord(
  fields: {
    credentialId: string;
    tenantId?: string | null;
    tenantName?: string | null;
    apiOrigin: string;
  },
  env: DeviceEnvironment = pageDeviceEnvironment
): Promise<DeviceRecord> {
  const record: DeviceRecord = {
    id: DEVICE_RECORD_ID,
    machine: true,
    createdAt: env.now(),
    autoApprove: true,
    ownership: 'shared',
    credentialId: fields.credentialId,
    apiOrigin: fields.apiOrigin
  };
  if (fields.tenantId) record.tenantId = fields.tenantId;
  if (fields.tenantName != null) record.tenantName = fields.tenantName;
  await writeRecord(env, record);
  return record;
}

export const isActivated = (record: DeviceRecord | undefined | null): boolean =>
  !!record?.credentialId && !!record.tenantId;

/** The record when it has a tenant and belongs to the current backend origin. */
export async function getCurrentDeviceRecord(
  env: DeviceEnvironment = pageDeviceEnvironment
): Promise<DeviceRecord | undefined> {
  const record = await getDeviceRecord(env);
  if (!record?.tenantId) return undefined;
  if (record.apiOrigin !== undefined && record.apiOrigin !== env.apiOrigin()) return undefined;
  return record;
}

/**
 * Never creates the configuration database just to ask. A record that the backend
 * answered revoked in this tab's session does not count, so that the start and the
 * enrollment pages show the sign-in instead of sending the device on.
 */
export async function isDeviceActivated(
  env: DeviceEnvironment = pageDeviceEnvironment
): Promise<boolean> {
  if (!(await env.db.exists())) return false;
  const record = await getDeviceRecord(env);
  return isActivated(record) && !env.revokedMark.holds(record?.credentialId);
}

export function clearDeviceKeypair(env: DeviceEnvironment = pageDeviceEnvironment): Promise<void> {
  return guardOperation(async () => {
    const record = await getDeviceRecord(env);
    await env.db.remove(CONFIG_STORE, DEVICE_RECORD_ID);
    await env.deleteNativeKey(record);
  }, 'clearDeviceKeypair');
}

export async function createDeviceKey(
  env: DeviceEnvironment = pageDeviceEnvironment
): Promise<DeviceKey> {
  if (await env.hasNativeAuth()) {
    const created = await env.nativePersonalCreate();
    return { publicKeyJWK: created.jwk, personalKey: created.key_name, keyKind: created.key_kind };
  }
  const pair = (await env
    .subtle()
    .generateKey({ name: 'ECDSA', namedCurve: 'P-256' }, false, [
      'sign',
      'verify'
    ])) as CryptoKeyPair;
  const jwk = (await env.subtle().exportKey('jwk', pair.publicKey)) as PublicJwk;
  return { privateKey: pair.privateKey, publicKeyJWK: jwk };
}

const hasUsableKey = (record: DeviceRecord | undefined): record is DeviceRecord =>
  !!record?.publicKeyJWK && (!!record.privateKey || !!record.personalKey);

/** The saved record's key when it still has one, else a new key. */
export async function obtainDeviceKey(
  env: DeviceEnvironment = pageDeviceEnvironment
): Promise<{ existing: DeviceRecord | undefined; key: DeviceKey }> {
  const record = await getDeviceRecord(env);
  if (hasUsableKey(record)) {
    const key: DeviceKey = { publicKeyJWK: record.publicKeyJWK as PublicJwk };
    if (record.privateKey) key.privateKey = record.privateKey;
    if (record.personalKey) key.personalKey = record.personalKey;
    if (record.hello !== undefined) key.hello = record.hello;
    return { existing: record, key };
  }
  return { existing: undefined, key: await createDeviceKey(env) };
}

export function devicePublicKeyFields(key: DeviceKey): {
  pubkey_jwk: PublicJwk;
  key_kind?: KeyKind;
} {
  return key.keyKind
    ? { pubkey_jwk: key.publicKeyJWK, key_kind: key.keyKind }
    : { pubkey_jwk: key.publicKeyJWK };
}

/** A key made for a call that fails is deleted; a saved record's key never is. */
export async function dropNewKeyOnFailure<T>(
  key: DeviceKey,
  existing: DeviceRecord | undefined,
  pending: Promise<T> | (() => Promise<T>),
  env: DeviceEnvironment = pageDeviceEnvironment
): Promise<T> {
  try {
    return await (typeof pending === 'function' ? pending() : pending);
  } catch (failure) {
    if (!existing) await env.deleteNativeKey(key);
    throw failure;
  }
}

export async function adoptCredential(
  existing: DeviceRecord | undefined,
  key: DeviceKey,
  answer: { credential_id: string; tenant_id?: string },
  details: CredentialDetails,
  env: DeviceEnvironment = pageDeviceEnvironment
): Promise<DeviceRecord> {
  if (!existing)
    return saveDeviceRecord(
      key,
      answer.credential_id,
      answer.tenant_id,
      details.tenantName,
      details.autoApprove,
      details.ownership,
      env
    );
  const record: DeviceRecord = {
    ...existing,
    credentialId: answer.credential_id,
    autoApprove: details.autoApprove ?? false,
    ownership: details.ownership
  };
  if (answer.tenant_id) record.tenantId = answer.tenant_id;
  else delete record.tenantId;
  if (details.tenantName !== undefined) record.tenantName = details.tenantName;
  await writeRecord(env, record);
  return record;
}

export async function upgradeDeviceRecord(
  answer: { tenant_id: string; status?: string },
  details: { tenantName?: string; ownership: Ownership },
  env: DeviceEnvironment = pageDeviceEnvironment
): Promise<DeviceRecord> {
  const record = await getDeviceRecord(env);
  if (!record) throw new Error('No device to upgrade \u2014 register a device first.');
  const next: DeviceRecord = {
    ...record,
    tenantName: details.tenantName ?? record.tenantName,
    autoApprove: answer.status === 'approved',
    ownership: details.ownership
  };
  if (answer.tenant_id) next.tenantId = answer.tenant_id;
  else delete next.tenantId;
  if (next.tenantName === undefined) delete next.tenantName;
  await writeRecord(env, next);
  return next;
}
