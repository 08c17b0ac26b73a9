// The device login follow-up in the desktop program (the saved record against the
// service's machine login), the personal login's logout, and the device logout.
import { apiUrl } from '../app/apiOrigin';
import { clearConfigStore } from '../config/database';
import type { DeviceRecord } from '../config/deviceRecord';
import { destroyLocalDatabase } from '../storage/localDatabase';
import { is_desktop_app } from '../platform/bridge';
import { clientFetch } from '../platform/client';
import {
  deleteNativeKey,
  hasDeviceService,
  loginDescriptor,
  nativeSign,
  nativeStatus,
  type ServiceStatus
} from '../platform/native';
import { getDeviceRecord, saveMachineRecord } from './device';
import { signedFetch } from './signedFetch';

export type FollowUp = 'nothing' | 'adopt' | 'replace' | 'logout-and-replace' | 'clear';

/** What the follow-up does for the service's enrollment and the saved record. */
export function followUpAction(status: ServiceStatus, record: DeviceRecord | undefined): FollowUp {
  const enrollment = status.enrollment;
  if (!enrollment) return record?.machine === true ? 'clear' : 'nothing';
  if (!record) return 'adopt';
  if (record.machine === true)
    return record.credentialId === enrollment.credential_id ? 'nothing' : 'replace';
  if (record.personalKey) return 'logout-and-replace';
  return 'replace';
}

export interface DeviceLoginEnvironment {
  inDesktop(): boolean;
  hasDeviceService(): Promise<boolean>;
  nativeStatus(): Promise<ServiceStatus>;
  getDeviceRecord(): Promise<DeviceRecord | undefined>;
  clearConfigStore(): Promise<void>;
  destroyLocalDatabase(): Promise<void>;
  saveMachineRecord: (fields: Parameters<typeof saveMachineRecord>[0]) => Promise<unknown>;
  nativeSign: typeof nativeSign;
  fetch(url: string, init: RequestInit): Promise<Response>;
  deleteNativeKey(record: DeviceRecord | undefined): Promise<void>;
}

export const pageDeviceLoginEnvironment: DeviceLoginEnvironment = {
  inDesktop: is_desktop_app,
  hasDeviceService,
  nativeStatus,
  getDeviceRecord: () => getDeviceRecord(),
  clearConfigStore: () => clearConfigStore(),
  destroyLocalDatabase,
  saveMachineRecord: (fields) => saveMachineRecord(fields),
  nativeSign,
  fetch: (url, init) => clientFetch(url, init),
  deleteNativeKey
};

/** Ends a personal login of the desktop program at its own backend, then drops its key. */
export async function logoutPersonalLogin(
  record: DeviceRecord,
  env: DeviceLoginEnvironment = pageDeviceLoginEnvironment
): Promise<void> {
  const login = loginDescriptor(record);
  if (login && record.credentialId && record.apiOrigin) {
    try {
      const signed = await env.nativeSign(login, 'POST', `${record.apiOrigin}/api/logout`, null);
      await env.fetch(signed.url, { method: 'POST', headers: signed.headers });
    } catch (error) {
      console.warn('[deviceLogin] could not log the personal login out:', error);
    }
  }
  await env.deleteNativeKey(record);
}

export async function followDeviceLogin(
  env: DeviceLoginEnvironment = pageDeviceLoginEnvironment
): Promise<void> {
  if (!env.inDesktop() || !(await env.hasDeviceService())) return;
  const status = await env.nativeStatus();
  const record = await env.getDeviceRecord();
  const action = followUpAction(status, record);
  if (action === 'nothing') return;
  if (action === 'logout-and-replace' && record) await logoutPersonalLogin(record, env);
  await env.clearConfigStore();
  await env.destroyLocalDatabase();
  const enrollment = status.enrollment;
  if (action === 'clear' || !enrollment) return;
  console.log(`[deviceLogin] following the machine login ${enrollment.credential_id}`);
  await env.saveMachineRecord({
    credentialId: enrollment.credential_id,
    tenantId: status.tenant_id,
    tenantName: status.tenant_name,
    apiOrigin: enrollment.origin
  });
}

let followed: Promise<void> | undefined;

/** The follow-up at most once per page load; later calls share the first outcome. */
export function followDeviceLoginOnce(): Promise<void> {
  followed ??= followDeviceLogin();
  return followed;
}

export async function logoutDevice(): Promise<void> {
  const record = await getDeviceRecord();
  if (record?.machine === true)
    throw new Error("A device login is ended by the organization's administrator.");
  const response = await signedFetch(apiUrl('/logout'), { method: 'POST' });
  if (!response.ok) throw new Error(`Logout failed: ${response.status}`);
  await deleteNativeKey(record);
}

/** In the desktop program outside demo mode: a demo enrollment and its data go. */
export async function purgeDemoResidue(demoMode: boolean, demoOrigin: string): Promise<void> {
  if (!is_desktop_app() || demoMode) return;
  const record = await getDeviceRecord();
  if (!record || record.apiOrigin !== demoOrigin) return;
  console.log('[purgeDemoResidue] removing demo enrollment and local data');
  await clearConfigStore();
  await deleteNativeKey(record);
  await destroyLocalDatabase();
}
