// Automation hooks of test builds (window.__quorbelTest): sign-in by invitation,
// signed requests, logout and the removal check, driven by an automated test.
// Imported only behind the build's test-seams constant, so release builds lack it.
import { api_origin, openUrl } from '../app/apiOrigin';
import { getDeviceRecord } from '../auth/device';
import { logoutDevice } from '../auth/deviceLogin';
import { claimInvite, codeRefusalReason, registerUnverifiedDevice } from '../auth/enrollment';
import { signedFetch } from '../auth/signedFetch';
import { CONFIG_DB_NAME } from '../config/database';
import type { DeviceRecord } from '../config/deviceRecord';
import { deleteDatabase } from '../storage/idb';
import { LOCAL_DB_NAME } from '../storage/localDatabase';
import { clientFetch } from '../platform/client';
import {
  hasDeviceService,
  hasNativeAuth,
  nativeCheckRemoved,
  nativeStatus
} from '../platform/native';

export interface LoginSummary {
  credential_id: string | undefined;
  tenant_id: string | undefined;
  tenant_name: string | undefined;
  machine: boolean;
  personal_key: string | undefined;
  ownership: string | undefined;
  api_origin: string | undefined;
}

export function loginSummary(record: DeviceRecord | undefined): LoginSummary | undefined {
  if (!record) return undefined;
  return {
    credential_id: record.credentialId,
    tenant_id: record.tenantId,
    tenant_name: record.tenantName,
    machine: record.machine ?? false,
    personal_key: record.personalKey,
    ownership: record.ownership,
    api_origin: record.apiOrigin
  };
}

const summary = async () => loginSummary(await getDeviceRecord());

export const testHooks = {
  async inviteLogin(code: string) {
    await registerUnverifiedDevice('test-build');
    const response = await clientFetch(openUrl('/auth/resolve'), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ code })
    });
    if (!response.ok) throw new Error(`resolve: HTTP ${response.status}`);
    const resolved = (await response.json()) as { type?: string; tenant_name?: string };
    if (await codeRefusalReason(resolved)) return { ok: false, error: 'tenant-code' };
    if (resolved.type !== 'invite') return { ok: false, error: `not an invite: ${resolved.type}` };
    try {
      const claimed = await claimInvite(code, resolved.tenant_name ?? '');
      return { ok: true, ...claimed, login: await summary() };
    } catch (failure) {
      if (typeof failure === 'string') return { ok: false, error: failure };
      throw failure;
    }
  },
  async status() {
    const windows_app = await hasNativeAuth();
    const installed_for_everyone = await hasDeviceService();
    return {
      ok: true,
      windows_app,
      installed_for_everyone,
      login: await summary(),
      service: installed_for_everyone ? await nativeStatus() : undefined
    };
  },
  async request(method: string, path: string, body?: unknown) {
    const options: Parameters<typeof signedFetch>[1] = { method };
    if (body !== undefined) {
      options.body = typeof body === 'string' ? body : JSON.stringify(body);
      options.headers = { 'Content-Type': 'application/json' };
    }
    const response = await signedFetch(api_origin() + path, options);
    const text = await response.text();
    let parsed: unknown = text;
    try {
      parsed = JSON.parse(text);
    } catch {
      // not JSON: the text as it is
    }
    return { ok: response.ok, status: response.status, body: parsed };
  },
  async logout() {
    await logoutDevice();
    // Done on success, failure or when blocked alike.
    await deleteDatabase(() => indexedDB, CONFIG_DB_NAME);
    await deleteDatabase(() => indexedDB, LOCAL_DB_NAME);
    return { ok: true };
  },
  async checkRemoved() {
    return { ok: true, service: await nativeCheckRemoved() };
  }
};

declare global {
  interface Window {
    __QUORBEL_TEST_BUILD__?: unknown;
    __quorbelTest?: typeof testHooks;
  }
}

export function installTestHooks(): void {
  window.__QUORBEL_TEST_BUILD__ = true;
  window.__quorbelTest = testHooks;
}
