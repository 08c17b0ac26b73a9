import { createHash } from 'node:crypto';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { NativeBridge } from '../../src/lib/platform/bridge';

type Calls = [string, Record<string, unknown>][];

/** A desktop bridge whose commands answer from a table; every call is recorded. */
function installBridge(answers: Record<string, (args: Record<string, unknown>) => unknown>): Calls {
  const calls: Calls = [];
  const bridge: NativeBridge = {
    invoke: async (command, args) => {
      calls.push([command, args]);
      const answer = answers[command];
      if (!answer) throw new Error(`unknown command ${command}`);
      return answer(args);
    },
    transformCallback: () => 7
  };
  vi.stubGlobal('__QUORBEL_IPC__', bridge);
  return calls;
}

async function fresh() {
  vi.resetModules();
  return {
    native: await import('../../src/lib/platform/native'),
    client: await import('../../src/lib/platform/client'),
    bridge: await import('../../src/lib/platform/bridge')
  };
}

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('loginDescriptor', async () => {
  const { loginDescriptor } = (await fresh()).native;
  it.each([
    [
      { machine: true, credentialId: 'c1' },
      { kind: 'machine', credential_id: 'c1' }
    ],
    [{ machine: true }, undefined],
    [
      { personalKey: 'Quorbel.Personal.1', credentialId: 'c2', apiOrigin: 'https://api.test' },
      {
        kind: 'personal',
        key_name: 'Quorbel.Personal.1',
        credential_id: 'c2',
        origin: 'https://api.test'
      }
    ],
    [
      {
        personalKey: 'Quorbel.Hello.1',
        hello: true,
        credentialId: 'c3',
        apiOrigin: 'https://api.test'
      },
      {
        kind: 'hello',
        key_name: 'Quorbel.Hello.1',
        credential_id: 'c3',
        origin: 'https://api.test'
      }
    ],
    [{ personalKey: 'Quorbel.Personal.1', credentialId: 'c2' }, undefined],
    [{ credentialId: 'c4', publicKeyJWK: { kty: 'EC', crv: 'P-256', x: 'x', y: 'y' } }, undefined]
  ])('%o', (record, login) => {
    expect(loginDescriptor({ id: 'device-keypair', ...record })).toEqual(login);
  });
});

describe('in a browser', () => {
  it('invokes nothing and sends web/<commit>', async () => {
    const { native, client, bridge } = await fresh();
    expect(bridge.is_desktop_app()).toBe(false);
    expect(await native.hasNativeAuth()).toBe(false);
    expect(await native.hasDeviceService()).toBe(false);
    expect(await client.clientHeaderValue()).toMatch(/^web\/[0-9a-f]{7}$/);
  });

  it('clientFetch replaces a given Quorbel-Client header', async () => {
    const { client } = await fresh();
    const fetch = vi.fn(async () => new Response('ok'));
    vi.stubGlobal('fetch', fetch);
    await client.clientFetch('https://api.test/open/x', {
      method: 'POST',
      headers: { 'Quorbel-Client': 'forged', 'Content-Type': 'application/json' },
      body: '{}'
    });
    const [, init] = fetch.mock.calls[0] as unknown as [string, RequestInit];
    const headers = new Headers(init.headers);
    expect(headers.get('quorbel-client')).toMatch(/^web\//);
    expect(headers.get('content-type')).toBe('application/json');
    expect(init.method).toBe('POST');
  });
});

describe('in the desktop program', () => {
  it('asks availability once for the whole page, however many ask', async () => {
    const calls = installBridge({ native_auth_available: () => false });
    const { native } = await fresh();
    const answers = await Promise.all([
      native.hasNativeAuth(),
      native.hasDeviceService(),
      native.nativeAuthAvailability()
    ]);
    expect(answers).toEqual([true, false, false]);
    expect(calls.filter(([c]) => c === 'native_auth_available')).toHaveLength(1);
  });

  it('a failed availability call reads as absent', async () => {
    installBridge({});
    const { native } = await fresh();
    expect(await native.nativeAuthAvailability()).toBeUndefined();
    expect(await native.hasNativeAuth()).toBe(false);
  });

  it('the client header names the platform and version, or "unknown"', async () => {
    vi.stubGlobal('navigator', { userAgent: 'x', platform: 'Win32' });
    installBridge({ 'plugin:app|version': () => '1.1.2' });
    expect(await (await fresh()).client.clientHeaderValue()).toBe('windows/1.1.2');
    installBridge({});
    expect(await (await fresh()).client.clientHeaderValue()).toBe('windows/unknown');
  });

  it('signs with the upper-cased method and the body digest over UTF-8', async () => {
    const calls = installBridge({
      native_auth_sign: () => ({
        url: 'https://api.test/api/x',
        headers: [
          ['Signature-Input', 'sig1=()'],
          ['Signature', 'sig1=:AA==:']
        ],
        delegation: 'kid'
      })
    });
    const { native } = await fresh();
    const login = { kind: 'machine', credential_id: 'c1' } as const;
    const body = '{"name":"Blåbær brannstasjon"}';
    const signed = await native.nativeSign(login, 'post', 'https://api.test/api/x', body);
    const expected = createHash('sha256').update(Buffer.from(body, 'utf8')).digest('base64');
    expect(calls[0]).toEqual([
      'native_auth_sign',
      { login, method: 'POST', url: 'https://api.test/api/x', bodySha256: expected }
    ]);
    expect(expected).toHaveLength(44);
    expect(signed).toEqual({
      url: 'https://api.test/api/x',
      headers: { 'Signature-Input': 'sig1=()', Signature: 'sig1=:AA==:' },
      delegation: 'kid'
    });
    await native.nativeSign(login, 'GET', 'https://api.test/api/y', '');
    expect(calls[1]?.[1]).not.toHaveProperty('bodySha256');
  });

  it('a nonce fetch failure becomes a NetworkError; other texts pass unchanged', async () => {
    let text = 'fetching a delegation nonce failed: connection refused';
    installBridge({
      native_auth_sign: () => {
        throw new Error(text);
      }
    });
    const { native } = await fresh();
    const { NetworkError } = await import('../../src/lib/requests/errors');
    const login = { kind: 'machine', credential_id: 'c1' } as const;
    const failure = await native
      .nativeSign(login, 'get', 'https://api.test/api/x')
      .catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(NetworkError);
    expect((failure as Error).message).toBe(
      'get https://api.test/api/x: fetching a delegation nonce failed: connection refused'
    );
    text = 'device_login_replaced';
    await expect(native.nativeSign(login, 'GET', 'https://api.test/api/x')).rejects.toBe(
      'device_login_replaced'
    );
  });

  it('deletes personal and hello keys with their own commands, and never fails', async () => {
    const calls = installBridge({
      native_personal_delete: () => null,
      native_hello_delete: () => {
        throw 'Quorbel.Hello.1 is not a Windows Hello login\u2019s key';
      }
    });
    const { native } = await fresh();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    await native.deleteNativeKey({ id: 'device-keypair', personalKey: 'Quorbel.Personal.1' });
    await native.deleteNativeKey({
      id: 'device-keypair',
      personalKey: 'Quorbel.Hello.1',
      hello: true
    });
    await native.deleteNativeKey({ id: 'device-keypair' });
    await native.deleteNativeKey(undefined);
    expect(calls).toEqual([
      ['native_personal_delete', { keyName: 'Quorbel.Personal.1' }],
      ['native_hello_delete', { keyName: 'Quorbel.Hello.1' }]
    ]);
    expect(warn).toHaveBeenCalledWith(
      '[nativeAuth] could not delete a personal key:',
      'Quorbel.Hello.1 is not a Windows Hello login\u2019s key'
    );
  });

  it('addresses the window "main" for fullscreen and resize events', async () => {
    const calls = installBridge({
      'plugin:window|is_fullscreen': () => true,
      'plugin:window|set_fullscreen': () => null,
      'plugin:event|listen': () => 1
    });
    const { bridge } = await fresh();
    const w = bridge.currentWindow();
    expect(await w.isFullscreen()).toBe(true);
    await w.setFullscreen(false);
    await w.onResized(() => {});
    expect(calls).toEqual([
      ['plugin:window|is_fullscreen', { label: 'main' }],
      ['plugin:window|set_fullscreen', { label: 'main', value: false }],
      [
        'plugin:event|listen',
        { event: bridge.RESIZED_EVENT, target: { kind: 'Window', label: 'main' }, handler: 7 }
      ]
    ]);
  });
});

describe('usesNativeFullscreen', () => {
  it.each([
    [true, 'Win32', true],
    [true, 'Linux x86_64', true],
    [true, 'MacIntel', false],
    [false, 'Win32', false],
    [false, 'Linux x86_64', false]
  ])('in the desktop program %s on %s: %s', async (desktop, platform, native) => {
    if (desktop) installBridge({});
    vi.stubGlobal('navigator', { userAgent: 'Mozilla/5.0', platform, maxTouchPoints: 0 });
    vi.resetModules();
    const { usesNativeFullscreen } = await import('../../src/lib/platform/fullscreen');
    expect(usesNativeFullscreen()).toBe(native);
  });
});
