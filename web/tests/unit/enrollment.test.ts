import { IDBFactory } from 'fake-indexeddb';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  type DeviceEnvironment,
  devicePublicKeyFields,
  getCurrentDeviceRecord,
  getDeviceRecord,
  isDeviceActivated,
  obtainDeviceKey,
  saveDeviceRecord,
  saveMachineRecord,
  upgradeDeviceRecord
} from '../../src/lib/auth/device';
import {
  claimInvite,
  claimTenantCode,
  codeRefusalReason,
  type EnrollmentEnvironment,
  registerGuestDevice,
  registerUnverifiedDevice,
  refusalError,
  verifyEnrollmentCode
} from '../../src/lib/auth/enrollment';
import {
  activatedTarget,
  browserSupport,
  skipsActivatedCheck
} from '../../src/lib/auth/enrollmentLayout';
import { EnrollmentState } from '../../src/lib/auth/enrollmentStore.svelte';
import { revokedMark } from '../../src/lib/auth/revokedMark';
import { ConfigDatabase } from '../../src/lib/config/database';
import { memoryStorage } from './fixtures/memoryStorage';

const ORIGIN = 'https://api.here';

function environment(native = false) {
  const factory = new IDBFactory();
  const db = new ConfigDatabase(
    () => factory,
    () => {}
  );
  const deleted: string[] = [];
  const session = memoryStorage();
  let n = 0;
  const device: DeviceEnvironment = {
    db,
    hasNativeAuth: async () => native,
    nativePersonalCreate: async () => ({
      key_name: `Quorbel.Personal.${++n}`,
      jwk: { kty: 'EC', crv: 'P-256', x: 'x', y: 'y' },
      key_kind: 'tpm'
    }),
    deleteNativeKey: async (r) => {
      if (r?.personalKey) deleted.push(r.personalKey);
    },
    apiOrigin: () => ORIGIN,
    subtle: () => crypto.subtle,
    now: () => 1000,
    revokedMark: revokedMark(() => session)
  };
  const requests: { url: string; body: Record<string, unknown> }[] = [];
  const answers: Response[] = [];
  const record = (url: string, init: RequestInit) => {
    requests.push({ url, body: JSON.parse(String(init.body ?? '{}')) });
    return Promise.resolve(answers.shift() ?? new Response('{}'));
  };
  const env: EnrollmentEnvironment = {
    device,
    fetch: record,
    signedFetch: (url, init) => record(url, init as RequestInit),
    openUrl: (p) => `${ORIGIN}/open${p}`,
    apiUrl: (p) => `${ORIGIN}/api${p}`,
    apiOrigin: () => ORIGIN,
    hasDeviceService: async () => false,
    hasNativeAuth: async () => native,
    nativeClaimInvite: async () => ({ credential_id: 'M', tenant_id: 'T', status: 'approved' }),
    deleteNativeKey: device.deleteNativeKey,
    forgetCodes: () => new EnrollmentState().forgetCodes(db)
  };
  return { env, device, deleted, requests, answers, session };
}

const json = (status: number, body: unknown) => new Response(JSON.stringify(body), { status });

beforeEach(() => vi.spyOn(console, 'log').mockImplementation(() => {}));
afterEach(() => vi.restoreAllMocks());

describe('the device record', () => {
  it('makes a non-extractable in-page key in a browser', async () => {
    const { device } = environment();
    const { existing, key } = await obtainDeviceKey(device);
    expect(existing).toBeUndefined();
    expect(key.privateKey?.extractable).toBe(false);
    expect(key.publicKeyJWK.crv).toBe('P-256');
    expect(devicePublicKeyFields(key)).toEqual({ pubkey_jwk: key.publicKeyJWK });
  });

  it('answers activated only with a credential and a tenant, and never creates the database to ask', async () => {
    const { device } = environment();
    expect(await isDeviceActivated(device)).toBe(false);
    expect(await device.db.exists()).toBe(false);
    const { key } = await obtainDeviceKey(device);
    await saveDeviceRecord(key, 'c', undefined, undefined, undefined, 'personal', device);
    expect(await isDeviceActivated(device)).toBe(false);
    expect(await getCurrentDeviceRecord(device)).toBeUndefined();
    await upgradeDeviceRecord(
      { tenant_id: 't', status: 'pending' },
      { ownership: 'personal' },
      device
    );
    const record = await getDeviceRecord(device);
    expect(record).toMatchObject({ tenantId: 't', autoApprove: false, apiOrigin: ORIGIN });
    expect(await isDeviceActivated(device)).toBe(true);
    expect(
      await getCurrentDeviceRecord({ ...device, apiOrigin: () => 'https://other' })
    ).toBeUndefined();
  });

  it('does not count a record the backend answered revoked in this tab, until a login is saved', async () => {
    const { device, session } = environment();
    await saveMachineRecord({ credentialId: 'M', tenantId: 'T', apiOrigin: ORIGIN }, device);
    device.revokedMark.set('M');
    expect(await isDeviceActivated(device)).toBe(false);
    // The record itself stays.
    expect(await getDeviceRecord(device)).toMatchObject({ credentialId: 'M', tenantId: 'T' });
    // A mark for another credential, or none in a new session, leaves the record activated.
    device.revokedMark.set('other');
    expect(await isDeviceActivated(device)).toBe(true);
    device.revokedMark.set('M');
    session.entries.clear();
    expect(await isDeviceActivated(device)).toBe(true);
    device.revokedMark.set('M');
    await saveMachineRecord({ credentialId: 'M', tenantId: 'T2', apiOrigin: ORIGIN }, device);
    expect(await isDeviceActivated(device)).toBe(true);
  });

  it('makes a new key for a machine record, which holds none', async () => {
    const { device } = environment();
    await saveMachineRecord({ credentialId: 'M', tenantId: 'T', apiOrigin: ORIGIN }, device);
    expect((await obtainDeviceKey(device)).existing).toBeUndefined();
  });

  it('refuses to upgrade without a record', async () => {
    const { device } = environment();
    await expect(
      upgradeDeviceRecord({ tenant_id: 't' }, { ownership: 'personal' }, device)
    ).rejects.toThrow('No device to upgrade \u2014 register a device first.');
  });
});

describe('the enrollment calls', () => {
  it('keeps the organisation code while a claim is pending and forgets it once approved', async () => {
    const { env, device, answers } = environment();
    const { key } = await obtainDeviceKey(device);
    await saveDeviceRecord(key, 'c', undefined, undefined, false, 'personal', device);
    const store = new EnrollmentState();
    store.tenantCode = 'ORG12345';
    store.deviceName = 'Engine 2';
    await store.save(device.db);
    const saved = async () => {
      const s = new EnrollmentState();
      await s.load(device.db);
      return s.tenantCode;
    };
    answers.push(json(200, { status: 'pending_approval', tenant_id: 't' }));
    await claimTenantCode('ORG12345', 'Engine 2', 'shared', 'Org', env);
    expect(await saved()).toBe('ORG12345');
    answers.push(json(200, { status: 'approved', tenant_id: 't' }));
    await claimTenantCode('ORG12345', 'Engine 2', 'shared', 'Org', env);
    expect(await saved()).toBeUndefined();
    expect(await getDeviceRecord(device)).toMatchObject({ tenantId: 't', ownership: 'shared' });
  });

  it('registers once; a device with a credential sends nothing', async () => {
    const { env, requests, answers } = environment();
    answers.push(json(200, { credential_id: 'c1' }));
    await registerUnverifiedDevice('tok', env);
    await registerUnverifiedDevice('tok', env);
    expect(requests.map((r) => r.url)).toEqual([`${ORIGIN}/open/auth/device/register-unverified`]);
    expect(requests[0]!.body.turnstile_token).toBe('tok');
    expect((await getDeviceRecord(env.device))?.credentialId).toBe('c1');
  });

  it('deletes a native key made for a failed registration, and gives the refusal text', async () => {
    const { env, deleted, answers } = environment(true);
    answers.push(json(403, { message: 'bot check failed' }));
    await expect(registerUnverifiedDevice('tok', env)).rejects.toThrow('bot check failed');
    expect(deleted).toEqual(['Quorbel.Personal.1']);
  });

  it('keeps a reused key when an invitation claim fails', async () => {
    const { env, deleted, answers } = environment(true);
    answers.push(json(200, { credential_id: 'c1' }));
    await registerUnverifiedDevice('tok', env);
    answers.push(new Response('not json', { status: 500 }));
    await expect(claimInvite('CODE', 'Org', env)).rejects.toThrow('Unknown error');
    expect(deleted).toEqual([]);
  });

  it('claims in the page into the existing record as a shared, auto-approved login', async () => {
    const { env, answers, requests } = environment();
    answers.push(
      json(200, { credential_id: 'c1' }),
      json(200, { credential_id: 'c2', tenant_id: 'T' })
    );
    await registerUnverifiedDevice('tok', env);
    await claimInvite('CODE', 'Org', env);
    expect(requests[1]!.body).toMatchObject({ code: 'CODE' });
    expect(await getDeviceRecord(env.device)).toMatchObject({
      credentialId: 'c2',
      tenantId: 'T',
      tenantName: 'Org',
      autoApprove: true,
      ownership: 'shared'
    });
  });

  it('clears the saved invitation and organisation codes once a claim activates the device', async () => {
    const { env, answers } = environment();
    const state = new EnrollmentState();
    state.inviteCode = 'SECRET-1';
    state.tenantCode = 'ORGCODE1';
    state.tenantName = 'Org';
    await state.save(env.device.db);
    answers.push(json(200, { credential_id: 'c2', tenant_id: 'T' }));
    await claimInvite('SECRET-1', 'Org', env);
    const reloaded = new EnrollmentState();
    await reloaded.load(env.device.db);
    expect([reloaded.inviteCode, reloaded.tenantCode, reloaded.tenantName]).toEqual([
      undefined,
      undefined,
      'Org'
    ]);
  });

  it('claims through the service as a machine record and deletes the old personal key', async () => {
    const { env, answers, deleted } = environment(true);
    answers.push(json(200, { credential_id: 'c1' }));
    await registerUnverifiedDevice('tok', env);
    const claimed = await claimInvite('CODE', 'Org', {
      ...env,
      hasDeviceService: async () => true
    });
    expect(claimed).toEqual({ credential_id: 'M', tenant_id: 'T', status: 'approved' });
    expect(await getDeviceRecord(env.device)).toMatchObject({
      machine: true,
      autoApprove: true,
      ownership: 'shared'
    });
    expect(deleted).toEqual(['Quorbel.Personal.1']);
  });

  it.each([
    ['  Kari  ', 'Kari', true],
    ['   ', 'Guest', false],
    [undefined, 'Guest', false]
  ])('registers a guest named %j as %j', async (name, stored, sendsName) => {
    const { env, answers, requests } = environment();
    answers.push(json(200, { credential_id: 'g', tenant_id: 'T' }));
    await registerGuestDevice('link', name, env);
    expect((await getDeviceRecord(env.device))?.tenantName).toBe(stored);
    expect('user_name' in requests[0]!.body).toBe(sendsName);
  });

  it('keeps the key of another backend origin when a guest registers', async () => {
    const { env, answers, deleted } = environment(true);
    answers.push(json(200, { credential_id: 'c1' }));
    await registerUnverifiedDevice('tok', {
      ...env,
      device: { ...env.device, apiOrigin: () => 'https://api.other' }
    });
    answers.push(
      json(200, { credential_id: 'g', tenant_id: 'T' }),
      json(200, { credential_id: 'g2', tenant_id: 'T' })
    );
    await registerGuestDevice('link', undefined, env);
    expect(deleted).toEqual([]);
    await registerGuestDevice('link', undefined, env);
    expect(deleted).toEqual(['Quorbel.Personal.2']);
  });

  it('gives a refused code check as a value and leaves the record', async () => {
    const { env, answers } = environment();
    answers.push(json(200, { credential_id: 'c1' }));
    await registerUnverifiedDevice('tok', env);
    answers.push(json(429, { error_code: 'rate_limited', retry_after: 30 }));
    expect(await verifyEnrollmentCode('a@b', '1', env)).toEqual({
      ok: false,
      error_code: 'rate_limited',
      retry_after: 30
    });
    expect((await getDeviceRecord(env.device))?.tenantId).toBeUndefined();
  });

  it.each([
    [json(400, { message: 'bad' }), 'bad'],
    [json(400, { other: 1 }), 'HTTP 400'],
    [new Response('<html>', { status: 502 }), 'Unknown error']
  ])('reads a refusal %# as %s', async (response, text) => {
    expect((await refusalError(response)).message).toBe(text);
  });

  it('refuses organisation codes in the desktop program only', async () => {
    expect(await codeRefusalReason({ type: 'tenant' }, { hasNativeAuth: async () => true })).toBe(
      'tenant-code'
    );
    expect(
      await codeRefusalReason({ type: 'tenant' }, { hasNativeAuth: async () => false })
    ).toBeUndefined();
    expect(
      await codeRefusalReason({ type: 'invite' }, { hasNativeAuth: async () => true })
    ).toBeUndefined();
  });
});

describe('return targets and the enrollment layout', () => {
  const q = (s: string) => new URLSearchParams(s);
  it.each([
    ['next=admin', '/admin'],
    [
      'next=ADMIN:0F8FAD5B-D9CB-469F-A165-70867728950E:GPS',
      '/admin/0f8fad5b-d9cb-469f-a165-70867728950e/gps'
    ],
    ['next=admin:1234', '/missions'],
    ['', '/missions']
  ])('an activated device with %s goes to %s', (query, target) => {
    expect(activatedTarget(q(query))).toBe(target);
  });

  it('takes the stored return target once', () => {
    const state = new EnrollmentState();
    state.next = 'admin';
    expect(state.takeReturnTarget()).toBe('/admin');
    expect(state.takeReturnTarget()).toBe('/missions');
  });

  it('goes to the waiting page for a login that is not approved, keeping the state', async () => {
    const state = new EnrollmentState();
    state.next = 'admin';
    const go = vi.fn(async () => {});
    await state.finishEmailLogin('pending', go);
    expect(go).toHaveBeenCalledWith('/enrollment/email-waiting', { replaceState: true });
    expect(state.next).toBe('admin');
  });

  it.each([
    ['/enrollment/waiting', '', true],
    ['/enrollment/email-waiting', '', true],
    ['/enrollment/email/profile', '', true],
    ['/enrollment/pwa', 'from=menu', true],
    ['/enrollment/pwa', '', false],
    ['/enrollment/login', 'next=admin', false]
  ])('%s?%s skips the activated check: %s', (path, query, skips) => {
    expect(skipsActivatedCheck(path, q(query))).toBe(skips);
  });

  const ios = (v: string) =>
    `Mozilla/5.0 (iPhone; CPU iPhone OS ${v} like Mac OS X) AppleWebKit/605.1.15`;
  it.each([
    [{ userAgent: 'Chrome', platform: 'Linux x86_64', locks: {} }, { supported: true }],
    [
      { userAgent: 'Chrome', platform: 'Linux x86_64' },
      { supported: false, reason: 'missing Web Locks API' }
    ],
    [
      { userAgent: ios('15_7'), platform: 'iPhone', locks: {} },
      { supported: false, reason: 'iOS 15 or older' }
    ],
    [{ userAgent: ios('16_1'), platform: 'iPhone', locks: {} }, { supported: true }],
    [{ userAgent: 'iPhone', platform: 'iPhone', locks: {} }, { supported: true }]
  ])('browser %o: %o', (nav, verdict) => {
    expect(browserSupport(nav)).toEqual(verdict);
  });
});
