import { createPublicKey, verify } from 'node:crypto';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  authReaction,
  requestUrl,
  type SignedFetchEnvironment,
  signedFetch
} from '../../src/lib/auth/signedFetch';
import { REVOKED_MARK_KEY, revokedMark } from '../../src/lib/auth/revokedMark';
import type { DeviceRecord } from '../../src/lib/config/deviceRecord';
import { NetworkError } from '../../src/lib/requests/errors';
import { ClockSkewError } from '../../src/lib/requests/reachability';
import { defaultSettings } from '../../tools/settings';
import { memoryStorage } from './fixtures/memoryStorage';

const s = defaultSettings;

describe('the reaction to an answer', () => {
  const r = (status: number, authError: string | null, revoked: string | null = null) => ({
    status,
    authError,
    revoked
  });
  it.each([
    [r(401, 'timestamp_invalid'), false, 'app.x', 'clock-skew'],
    [r(401, 'timestamp_invalid'), true, 'app.x', 'clock-skew'],
    [r(401, 'credential_not_found'), true, 'app.x', 're-register'],
    [r(401, 'credential_disabled'), false, 'app.x', 'credential-disabled'],
    [r(401, 'credential_disabled'), true, 'app.x', 'none'],
    [r(401, 'credential_not_found'), false, 'localhost', 'dev-credential-not-found'],
    [r(401, 'credential_not_found'), false, `demo.${s.mainDomains.no}`, 'dev-credential-not-found'],
    [r(401, 'credential_not_found'), false, `pr-1.${s.previewDomain}`, 'dev-credential-not-found'],
    [r(401, 'credential_not_found'), false, `app.${s.mainDomains.no}`, 'none'],
    [r(401, 'credential_not_found', 'true'), false, `app.${s.mainDomains.no}`, 'revoked'],
    [r(401, 'delegation_stale'), false, 'app.x', 'none'],
    [r(403, 'timestamp_invalid'), false, 'app.x', 'none'],
    [r(200, null, 'true'), false, 'app.x', 'revoked'],
    [r(200, null, 'true'), true, 'app.x', 'none'],
    [r(200, null, 'false'), false, 'app.x', 'none']
  ] as const)('%o allowNoTenant=%s on %s: %s', (answer, allowNoTenant, host, reaction) => {
    expect(authReaction(answer, allowNoTenant, host, s)).toBe(reaction);
  });
});

describe('requestUrl', () => {
  it('gives one serialization, the one the browser sends', () => {
    expect(requestUrl('https://API.Example.test:443/a b/ø?q=x y#frag', 'http://page')).toBe(
      'https://api.example.test/a%20b/%C3%B8?q=x%20y'
    );
    expect(requestUrl('/api/x', 'http://127.0.0.1:5')).toBe('http://127.0.0.1:5/api/x');
  });
});

interface Fake {
  env: SignedFetchEnvironment;
  session: ReturnType<typeof memoryStorage>;
  sent: { url: string; init: RequestInit }[];
  left: string[];
  calls: string[];
}

async function inPageKey() {
  const pair = (await crypto.subtle.generateKey({ name: 'ECDSA', namedCurve: 'P-256' }, false, [
    'sign',
    'verify'
  ])) as CryptoKeyPair;
  return { pair, jwk: await crypto.subtle.exportKey('jwk', pair.publicKey) };
}

async function inPageRecord(credentialId: string, tenantId?: string): Promise<DeviceRecord> {
  const { pair } = await inPageKey();
  const record: DeviceRecord = { id: 'device-keypair', privateKey: pair.privateKey, credentialId };
  if (tenantId) record.tenantId = tenantId;
  return record;
}

function fake(
  record: DeviceRecord | undefined,
  answers: (Response | Error)[],
  overrides: Partial<SignedFetchEnvironment> = {}
): Fake {
  const sent: Fake['sent'] = [];
  const left: string[] = [];
  const calls: string[] = [];
  const session = memoryStorage();
  const env: SignedFetchEnvironment = {
    getDeviceRecord: async () => record,
    hasNativeAuth: async () => false,
    nativeSign: async (_login, method, url) => {
      calls.push(`sign ${method} ${url}`);
      return {
        url,
        headers: { Signature: 'native', Authorization: 'Bearer t' },
        delegation: 'kid'
      };
    },
    nativeRenewStale: async (_login, delegation) => {
      calls.push(`renew ${delegation}`);
      return null;
    },
    deleteNativeKey: async () => void calls.push('deleteNativeKey'),
    checkDeviceRemoval: async () => void calls.push('checkDeviceRemoval'),
    clearDeviceKeypair: async () => void calls.push('clearDeviceKeypair'),
    fetch: async (url, init) => {
      sent.push({ url, init });
      const next = answers.shift() ?? new Response('{}');
      if (next instanceof Error) throw next;
      return next;
    },
    markReachable: () => void calls.push('reachable'),
    markFailing: () => void calls.push('failing'),
    noteRequestFailure: () => void calls.push('noteRequestFailure'),
    location: () => ({ origin: 'http://127.0.0.1:9', hostname: 'app.x', pathname: '/missions' }),
    leave: (href) => void left.push(href),
    nowSecs: () => 1700000000,
    settings: s,
    revokedMark: revokedMark(() => session),
    ...overrides
  };
  return { env, sent, left, calls, session };
}

/** Whether the in-page signature in headers covers this method and URL. */
function signedOver(jwk: JsonWebKey, h: Headers, method: string, url: string): boolean {
  const signature = /^sig1=:(.+):$/.exec(h.get('Signature') ?? '')?.[1] ?? '';
  const base = [
    `"@method": ${method}`,
    `"@target-uri": ${url}`,
    `"content-digest": ${h.get('Content-Digest')}`,
    `"@signature-params": ${h.get('Signature-Input')?.slice(5)}`
  ].join('\n');
  const key = createPublicKey({ key: jwk as never, format: 'jwk' });
  return verify(
    'sha256',
    Buffer.from(base),
    { key, dsaEncoding: 'ieee-p1363' },
    Buffer.from(signature, 'base64')
  );
}

const answer = (status: number, headers: Record<string, string> = {}) =>
  new Response('{}', { status, headers });
const settle = () => new Promise((r) => setTimeout(r, 20));
const personal: DeviceRecord = {
  id: 'device-keypair',
  personalKey: 'Quorbel.Personal.1',
  credentialId: 'c1',
  tenantId: 't1',
  apiOrigin: 'https://api.x'
};
const machine: DeviceRecord = {
  id: 'device-keypair',
  machine: true,
  credentialId: 'm1',
  tenantId: 't1'
};

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe('signedFetch in a browser', () => {
  it('signs in the page: digest of the empty text, keyid = credential, no Authorization', async () => {
    const { pair, jwk } = await inPageKey();
    const record: DeviceRecord = {
      id: 'device-keypair',
      privateKey: pair.privateKey,
      credentialId: 'cred-1',
      tenantId: 't1'
    };
    const f = fake(record, [answer(200)]);
    const response = await signedFetch(
      'https://API.x:443/api/a b',
      { headers: { Signature: 'mine', 'X-Other': '1' } },
      f.env
    );
    expect(response.status).toBe(200);
    const { url, init } = f.sent[0]!;
    expect(url).toBe('https://api.x/api/a%20b');
    const h = init.headers as Headers;
    expect(h.get('Content-Digest')).toBe('sha-256=:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=:');
    expect(h.get('Signature-Input')).toBe(
      'sig1=("@method" "@target-uri" "content-digest");created=1700000000;keyid="cred-1";counter=0'
    );
    expect(h.get('Authorization')).toBeNull();
    expect(h.get('X-Other')).toBe('1');
    expect(signedOver(jwk, h, 'GET', 'https://api.x/api/a%20b')).toBe(true);
    expect(f.calls).toContain('reachable');
  });

  it('gives a 401 delegation_stale of an in-page request to the caller without renewal', async () => {
    const record = await inPageRecord('c', 't');
    const f = fake(record, [answer(401, { 'X-Auth-Error': 'delegation_stale' })]);
    expect((await signedFetch('/api/x', {}, f.env)).status).toBe(401);
    expect(f.sent).toHaveLength(1);
  });

  it.each([
    [undefined, 'app.x', '/missions', 'Device not activated. Please register device first.'],
    [undefined, 'localhost', '/', 'Device not activated. Please register device first.'],
    [
      undefined,
      'localhost',
      '/enrollment/login',
      'Device not activated. Please register device first.'
    ],
    [
      { id: 'device-keypair', tenantId: 't' },
      'app.x',
      '/',
      'Device not properly registered. Missing credential info.'
    ],
    [
      { id: 'device-keypair', credentialId: 'c' },
      'app.x',
      '/',
      'Device not properly registered. Missing tenant info.'
    ],
    [
      { id: 'device-keypair', credentialId: 'c', tenantId: 't' },
      'app.x',
      '/',
      'Device not properly registered. Missing its key.'
    ]
  ] as const)('record %o on %s%s fails with %s', async (record, hostname, pathname, message) => {
    const f = fake(record as DeviceRecord | undefined, [], {
      location: () => ({ origin: 'http://x', hostname, pathname })
    });
    await expect(signedFetch('/api/x', {}, f.env)).rejects.toThrow(message);
    expect(f.calls).toContain('noteRequestFailure');
  });

  it('sends a device without a record on localhost outside the start and enrollment to the login', async () => {
    const f = fake(undefined, [], {
      location: () => ({ origin: 'http://localhost', hostname: 'localhost', pathname: '/missions' })
    });
    void signedFetch('/api/x', {}, f.env);
    await settle();
    expect(f.left).toEqual(['/enrollment/login']);
  });

  it('signs a tenant-less credential only with allowNoTenant', async () => {
    const record = await inPageRecord('c', undefined);
    const f = fake(record, [answer(200)]);
    expect((await signedFetch('/open/x', { allowNoTenant: true }, f.env)).status).toBe(200);
  });

  it('marks the server failing on 503 and turns a network failure into NetworkError', async () => {
    const record = await inPageRecord('c', 't');
    const f = fake(record, [answer(503), new TypeError('Failed to fetch')]);
    expect((await signedFetch('/api/x', {}, f.env)).status).toBe(503);
    expect(f.calls).toContain('failing');
    await expect(signedFetch('/api/x', { method: 'post' }, f.env)).rejects.toBeInstanceOf(
      NetworkError
    );
  });

  it('throws ClockSkewError on timestamp_invalid without counting it against the server', async () => {
    const record = await inPageRecord('c', 't');
    const f = fake(record, [answer(401, { 'X-Auth-Error': 'timestamp_invalid' })]);
    await expect(signedFetch('/api/x', {}, f.env)).rejects.toBeInstanceOf(ClockSkewError);
    expect(f.calls).not.toContain('noteRequestFailure');
  });
});

describe('the method as the caller gave it', () => {
  afterEach(() => vi.useRealTimers());

  it.each(['post', 'Post', 'GET'])(
    '%s: labels and messages keep it, the signature and the request carry it upper-cased',
    async (method) => {
      const upper = method.toUpperCase();
      const { pair, jwk } = await inPageKey();
      const record: DeviceRecord = {
        id: 'device-keypair',
        privateKey: pair.privateKey,
        credentialId: 'c',
        tenantId: 't'
      };
      const f = fake(record, [answer(200), new TypeError('Failed to fetch')]);
      await signedFetch('/api/x', { method, body: '{}' }, f.env);
      const { init } = f.sent[0]!;
      expect(init.method).toBe(upper);
      expect(signedOver(jwk, init.headers as Headers, upper, 'http://127.0.0.1:9/api/x')).toBe(
        true
      );

      const lost = await signedFetch('/api/x', { method }, f.env).catch((e: unknown) => e);
      expect(lost).toBeInstanceOf(NetworkError);
      expect((lost as Error).message).toBe(`${method} http://127.0.0.1:9/api/x: Failed to fetch`);

      const native = fake(personal, []);
      await signedFetch('https://api.x/api/y', { method }, native.env);
      expect(native.calls).toContain(`sign ${method} https://api.x/api/y`);

      vi.useFakeTimers();
      const silent = fake(record, [], { fetch: () => new Promise<never>(() => {}) });
      const waiting = signedFetch('/api/x', { method }, silent.env).catch((e: unknown) => e);
      await vi.advanceTimersByTimeAsync(8000);
      expect((await waiting) as Error).toMatchObject({
        name: 'RequestDeadlineExceeded',
        message: `${method} /api/x: no response headers within 8000 ms`
      });
    }
  );
});

describe('signedFetch in the desktop program', () => {
  it('renews once on delegation_stale: one renewal, two sends, the second answer', async () => {
    const f = fake(personal, [
      answer(401, { 'X-Auth-Error': 'delegation_stale' }),
      answer(401, { 'X-Auth-Error': 'delegation_stale' })
    ]);
    const response = await signedFetch(
      'https://api.x/api/y',
      { method: 'POST', body: '{}' },
      f.env
    );
    expect(response.status).toBe(401);
    expect(f.sent).toHaveLength(2);
    expect(f.calls.filter((c) => c.startsWith('renew'))).toEqual(['renew kid']);
    expect((f.sent[0]!.init.headers as Headers).get('Signature')).toBe('native');
  });

  it.each(['sign', 'renew'])(
    'leaves for /confirmed-logout when %s answers device_login_replaced',
    async (step) => {
      const f = fake(machine, [answer(401, { 'X-Auth-Error': 'delegation_stale' })], {
        nativeSign: async (_l, _m, url) => {
          if (step === 'sign') throw 'device_login_replaced';
          return { url, headers: {}, delegation: 'd' };
        },
        nativeRenewStale: async () => {
          throw 'device_login_replaced';
        }
      });
      let settled = false;
      void signedFetch('https://api.x/api/y', {}, f.env).finally(() => (settled = true));
      await settle();
      expect(f.left).toEqual(['/confirmed-logout']);
      expect(settled).toBe(false);
    }
  );

  it('passes other native failure texts on', async () => {
    const f = fake(personal, [], {
      nativeSign: async () => {
        throw 'the personal key is gone';
      }
    });
    await expect(signedFetch('https://api.x/api/y', {}, f.env)).rejects.toBe(
      'the personal key is gone'
    );
  });

  it('starts over when a desktop record has no key at all', async () => {
    const f = fake({ id: 'device-keypair', credentialId: 'c', tenantId: 't' }, [], {
      hasNativeAuth: async () => true
    });
    void signedFetch('/api/x', {}, f.env);
    await settle();
    expect(f.left).toEqual(['/confirmed-logout']);
  });

  it.each([
    [machine, 'credential_disabled', false, ['checkDeviceRemoval'], '/confirmed-logout'],
    [personal, 'credential_disabled', false, ['deleteNativeKey'], '/confirmed-logout'],
    [personal, 'credential_not_found', true, ['clearDeviceKeypair'], '/enrollment/sign-in']
  ] as const)(
    '%o answered %s (allowNoTenant %s) runs %o and leaves for %s',
    async (record, error, allowNoTenant, steps, href) => {
      const f = fake(record, [answer(401, { 'X-Auth-Error': error })]);
      void signedFetch('https://api.x/api/y', { allowNoTenant }, f.env);
      await settle();
      for (const step of steps) expect(f.calls).toContain(step);
      expect(f.left).toEqual([href]);
    }
  );
});

describe('the revocation answer', () => {
  const revoked = () => answer(200, { 'Quorbel-Device-Revoked': 'true' });

  it('leaves for "/" and remembers the credential for the tab; the record stays', async () => {
    const f = fake(machine, [revoked()]);
    let settled = false;
    void signedFetch('https://api.x/api/y', {}, f.env).finally(() => (settled = true));
    await settle();
    expect(f.left).toEqual(['/']);
    expect(settled).toBe(false);
    expect(f.session.entries.get(REVOKED_MARK_KEY)).toBe('m1');
    expect(f.calls).not.toContain('clearDeviceKeypair');
    expect(f.calls).not.toContain('deleteNativeKey');
  });

  it.each([
    ['a 200 of a tenant request clears it', {}, answer(200), false],
    ['a 404 leaves it', {}, answer(404), true],
    ['a 503 leaves it', {}, answer(503), true],
    ['a 200 of a request without a tenant leaves it', { allowNoTenant: true }, answer(200), true]
  ] as const)('%s', async (_name, options, response, stays) => {
    const f = fake(machine, [response]);
    f.env.revokedMark.set('m1');
    await signedFetch('https://api.x/api/y', options, f.env);
    expect(f.env.revokedMark.holds('m1')).toBe(stays);
  });
});
