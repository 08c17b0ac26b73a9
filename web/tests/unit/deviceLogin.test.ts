import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  type DeviceLoginEnvironment,
  followDeviceLogin,
  followUpAction
} from '../../src/lib/auth/deviceLogin';
import type { DeviceRecord } from '../../src/lib/config/deviceRecord';
import type { ServiceStatus } from '../../src/lib/platform/native';

const status = (credential_id?: string): ServiceStatus => ({
  enrollment: credential_id ? { credential_id, origin: 'https://api.b' } : null,
  tenant_id: credential_id ? 'tB' : null,
  tenant_name: credential_id ? 'Org B' : null,
  device_name: null,
  removed: false
});
const machineA: DeviceRecord = {
  id: 'device-keypair',
  machine: true,
  credentialId: 'A',
  tenantId: 't'
};
const personal: DeviceRecord = {
  id: 'device-keypair',
  personalKey: 'Quorbel.Personal.1',
  credentialId: 'P',
  tenantId: 't',
  apiOrigin: 'https://api.own'
};
const inPage: DeviceRecord = { id: 'device-keypair', credentialId: 'W', tenantId: 't' };

describe('the follow-up table', () => {
  it.each([
    ['A', machineA, 'nothing'],
    ['A', undefined, 'adopt'],
    ['B', machineA, 'replace'],
    ['B', personal, 'logout-and-replace'],
    ['B', inPage, 'replace'],
    [undefined, machineA, 'clear'],
    [undefined, undefined, 'nothing'],
    [undefined, personal, 'nothing'],
    [undefined, inPage, 'nothing']
  ] as const)('service %s, saved %o: %s', (credential, record, action) => {
    expect(followUpAction(status(credential), record)).toBe(action);
  });
});

function fakeEnv(
  record: DeviceRecord | undefined,
  service: ServiceStatus | Error,
  overrides: Partial<DeviceLoginEnvironment> = {}
) {
  const steps: string[] = [];
  const env: DeviceLoginEnvironment = {
    inDesktop: () => true,
    hasDeviceService: async () => true,
    nativeStatus: async () => {
      if (service instanceof Error) throw service;
      return service;
    },
    getDeviceRecord: async () => record,
    clearConfigStore: async () => void steps.push('clearConfigStore'),
    destroyLocalDatabase: async () => void steps.push('destroyLocalDatabase'),
    saveMachineRecord: async (fields) => void steps.push(`save ${JSON.stringify(fields)}`),
    nativeSign: async (_login, method, url) => {
      steps.push(`sign ${method} ${url}`);
      return { url, headers: { Signature: 's' }, delegation: 'd' };
    },
    fetch: async (url, init) => {
      steps.push(`send ${init.method} ${url}`);
      return new Response(null, { status: 204 });
    },
    deleteNativeKey: async (r) => void steps.push(`deleteNativeKey ${r?.personalKey}`),
    ...overrides
  };
  return { env, steps };
}

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe('followDeviceLogin', () => {
  it('does nothing in a browser or without the service, even with a machine record', async () => {
    for (const overrides of [{ inDesktop: () => false }, { hasDeviceService: async () => false }]) {
      const { env, steps } = fakeEnv(machineA, status(), overrides);
      await followDeviceLogin(env);
      expect(steps).toEqual([]);
    }
  });

  it('keeps a machine record of the same credential', async () => {
    const { env, steps } = fakeEnv(machineA, status('A'));
    await followDeviceLogin(env);
    expect(steps).toEqual([]);
  });

  it('logs a personal login out at its own origin, then wipes and adopts the machine login', async () => {
    const { env, steps } = fakeEnv(personal, status('B'));
    await followDeviceLogin(env);
    expect(steps).toEqual([
      'sign POST https://api.own/api/logout',
      'send POST https://api.own/api/logout',
      'deleteNativeKey Quorbel.Personal.1',
      'clearConfigStore',
      'destroyLocalDatabase',
      `save ${JSON.stringify({ credentialId: 'B', tenantId: 'tB', tenantName: 'Org B', apiOrigin: 'https://api.b' })}`
    ]);
  });

  it('still deletes the key and adopts when the backend logout fails', async () => {
    const { env, steps } = fakeEnv(personal, status('B'), {
      fetch: async () => {
        throw new TypeError('Failed to fetch');
      }
    });
    await followDeviceLogin(env);
    expect(steps.slice(1)).toEqual([
      'deleteNativeKey Quorbel.Personal.1',
      'clearConfigStore',
      'destroyLocalDatabase',
      expect.stringMatching(/^save /)
    ]);
    expect(console.warn).toHaveBeenCalledWith(
      '[deviceLogin] could not log the personal login out:',
      expect.any(TypeError)
    );
  });

  it('clears a machine record the service no longer holds, saving nothing', async () => {
    const { env, steps } = fakeEnv(machineA, status());
    await followDeviceLogin(env);
    expect(steps).toEqual(['clearConfigStore', 'destroyLocalDatabase']);
  });

  it('passes a failed status request on and changes nothing', async () => {
    const { env, steps } = fakeEnv(machineA, new Error('pipe down'));
    await expect(followDeviceLogin(env)).rejects.toThrow('pipe down');
    expect(steps).toEqual([]);
  });
});
