// Tests of the backend double itself, with a small delegated client in JS.
import { after, before, beforeEach, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createHash, generateKeyPairSync, sign } from 'node:crypto';
import type { KeyObject } from 'node:crypto';
import { calculateJwkThumbprint, exportJWK, SignJWT } from 'jose';
import type { JWK } from 'jose';
import { startBackend } from './server.ts';
import type { Backend } from './server.ts';
import { callControl } from './test-control.ts';

let backend: Backend;
const credentialKeys = generateKeyPairSync('ec', { namedCurve: 'P-256' });
const CREDENTIAL = 'cred-js';

const control = (path: string, body?: unknown) => callControl(backend.origin, path, body);

async function fetchNonce(): Promise<string> {
  const response = await fetch(`${backend.origin}/open/auth/nonce`);
  assert.equal(response.status, 200);
  return (await response.json()).nonce;
}

type Session = { key: KeyObject; jwk: JWK; keyid: string; authorization: string };

async function delegate(
  nonce: string,
  aud = backend.origin,
  signer = credentialKeys.privateKey,
  sub = CREDENTIAL
) {
  const session = generateKeyPairSync('ec', { namedCurve: 'P-256' });
  const jwk = await exportJWK(session.publicKey);
  const token = await new SignJWT({ aud, sub, nonce, cnf: { jwk } })
    .setProtectedHeader({ alg: 'ES256', typ: 'quorbel-delegation+jwt' })
    .sign(signer);
  return {
    key: session.privateKey,
    jwk,
    keyid: await calculateJwkThumbprint(jwk, 'sha256'),
    authorization: `Bearer ${token}`
  } satisfies Session;
}

type Tamper = { body?: string; created?: number; keyid?: string };

async function signedFetch(session: Session, path: string, body?: string, tamper: Tamper = {}) {
  const url = `${backend.origin}${path}`;
  const method = body === undefined ? 'GET' : 'POST';
  const created = tamper.created ?? Math.floor(Date.now() / 1000);
  const names = ['"@method"', '"@target-uri"'];
  const lines = [`"@method": ${method}`, `"@target-uri": ${url}`];
  const headers: Record<string, string> = { Authorization: session.authorization };
  if (body !== undefined) {
    const digest = `sha-256=:${createHash('sha256').update(body).digest('base64')}:`;
    headers['Content-Digest'] = digest;
    names.push('"content-digest"');
    lines.push(`"content-digest": ${digest}`);
  }
  names.push('"authorization"');
  lines.push(`"authorization": ${session.authorization}`);
  const params = `(${names.join(' ')});created=${created};keyid="${tamper.keyid ?? session.keyid}";counter=0`;
  const base = lines.map((line) => `${line}\n`).join('') + `"@signature-params": ${params}`;
  const signature = sign('sha256', Buffer.from(base), {
    key: session.key,
    dsaEncoding: 'ieee-p1363'
  });
  headers['Signature-Input'] = `sig1=${params}`;
  headers['Signature'] = `sig1=:${signature.toString('base64')}:`;
  return fetch(url, { method, headers, body: tamper.body ?? body });
}

before(async () => {
  backend = await startBackend();
});
after(async () => {
  await backend.close();
});
beforeEach(async () => {
  await control('reset', {});
  await control('credentials', {
    credential_id: CREDENTIAL,
    jwk: await exportJWK(credentialKeys.publicKey),
    origin: backend.origin
  });
});

describe('backend double', () => {
  it('listens on 127.0.0.1 on a port the OS chose', () => {
    assert.match(backend.origin, /^http:\/\/127\.0\.0\.1:\d+$/);
    assert.notEqual(backend.port, 0);
  });

  it('issues nonces and counts the fetches', async () => {
    const first = await fetchNonce();
    const second = await fetchNonce();
    assert.notEqual(first, second);
    assert.equal((await control('counters')).nonce_fetches, 2);
  });

  it('accepts a delegated request, with and without a body, many times', async () => {
    const session = await delegate(await fetchNonce());
    for (const body of [undefined, '{"a":1}', '']) {
      const response = await signedFetch(session, '/api/x', body);
      assert.equal(response.status, 200, response.headers.get('x-auth-error') ?? '');
      assert.equal((await response.json()).keyid, session.keyid);
    }
    const log = await control('log');
    assert.equal(log.counters.verified, 3);
    assert.equal(log.requests.at(-1).keyid, session.keyid);
  });

  const refusals: [string, () => Promise<Response>, string][] = [
    [
      'a changed body',
      async () => signedFetch(await delegate(await fetchNonce()), '/api/x', '{}', { body: '{ }' }),
      'content_digest_mismatch'
    ],
    [
      'an old created',
      async () =>
        signedFetch(await delegate(await fetchNonce()), '/api/x', undefined, { created: 1000 }),
      'created_out_of_window'
    ],
    [
      'a keyid of another key',
      async () =>
        signedFetch(await delegate(await fetchNonce()), '/api/x', undefined, { keyid: 'abc' }),
      'signature_input_invalid'
    ],
    [
      'an unknown nonce',
      async () => signedFetch(await delegate('never-issued'), '/api/x'),
      'nonce_unknown'
    ],
    [
      'another audience',
      async () =>
        signedFetch(await delegate(await fetchNonce(), 'https://elsewhere.test'), '/api/x'),
      'token_invalid'
    ],
    [
      'a token signed by another key',
      async () =>
        signedFetch(
          await delegate(
            await fetchNonce(),
            undefined,
            generateKeyPairSync('ec', { namedCurve: 'P-256' }).privateKey
          ),
          '/api/x'
        ),
      'token_invalid'
    ],
    ['no authorization', async () => fetch(`${backend.origin}/api/x`), 'authorization_missing'],
    [
      'a credential the backend does not know',
      async () =>
        signedFetch(
          await delegate(await fetchNonce(), undefined, undefined, 'cred-unknown'),
          '/api/x'
        ),
      'credential_not_found'
    ]
  ];
  for (const [name, send, code] of refusals) {
    it(`refuses ${name} with ${code}`, async () => {
      const response = await send();
      assert.equal(response.status, 401);
      assert.equal(response.headers.get('x-auth-error'), code);
      assert.equal((await response.json()).error, code);
    });
  }

  it('refuses a signature that does not verify', async () => {
    const session = await delegate(await fetchNonce());
    const other = generateKeyPairSync('ec', { namedCurve: 'P-256' });
    const response = await signedFetch({ ...session, key: other.privateKey }, '/api/x');
    assert.equal(response.headers.get('x-auth-error'), 'signature_invalid');
  });

  it('lets a nonce serve one delegation token only', async () => {
    const nonce = await fetchNonce();
    assert.equal((await signedFetch(await delegate(nonce), '/api/x')).status, 200);
    const response = await signedFetch(await delegate(nonce), '/api/x');
    assert.equal(response.headers.get('x-auth-error'), 'nonce_reused');
  });

  it('answers delegation_stale for the next N verified requests', async () => {
    const session = await delegate(await fetchNonce());
    await control('delegation_stale', { count: 2 });
    for (const expected of ['delegation_stale', 'delegation_stale', null]) {
      const response = await signedFetch(session, '/api/x');
      assert.equal(response.headers.get('x-auth-error'), expected);
    }
  });

  it('scripts faults per path: status, headers, body, then normal again', async () => {
    await control('faults', {
      path: '/open/auth/nonce',
      status: 503,
      headers: { 'Retry-After': '1' },
      body: 'busy',
      times: 2
    });
    for (let i = 0; i < 2; ++i) {
      const response = await fetch(`${backend.origin}/open/auth/nonce`);
      assert.equal(response.status, 503);
      assert.equal(response.headers.get('retry-after'), '1');
      assert.equal(await response.text(), 'busy');
    }
    assert.equal((await fetch(`${backend.origin}/open/auth/nonce`)).status, 200);
    const log = await control('log');
    assert.deepEqual(
      log.requests.map((r: any) => r.fault),
      [true, true, false]
    );
  });

  it('scripts a delay and a dropped connection', async () => {
    await control('faults', { path: '/open/auth/nonce', delay_ms: 50 });
    const started = Date.now();
    assert.equal((await fetch(`${backend.origin}/open/auth/nonce`)).status, 200);
    assert.ok(Date.now() - started >= 45);
    await control('faults', { path: '/open/auth/nonce', drop: true });
    await assert.rejects(fetch(`${backend.origin}/open/auth/nonce`));
  });
});

describe('invitations and the device API on the same server', () => {
  const deviceKeys = generateKeyPairSync('ec', { namedCurve: 'P-256' });
  const open = (path: string, body: unknown) =>
    fetch(`${backend.origin}${path}`, { method: 'POST', body: JSON.stringify(body) });

  it('resolves a code, claims it once, and logs the device out', async () => {
    await control('invites', { code: 'INV-1', tenant_id: 'tenant-9', device_name: 'Engine 1' });
    const resolved = await open('/open/auth/resolve', { code: 'INV-1' });
    assert.deepEqual(await resolved.json(), {
      type: 'invite',
      invite_id: 'invite-INV-1',
      tenant_id: 'tenant-9',
      tenant_name: null,
      device_name: 'Engine 1'
    });
    const claim = {
      code: 'INV-1',
      key_kind: 'tpm',
      pubkey_jwk: await exportJWK(deviceKeys.publicKey)
    };
    const claimed = await open('/open/auth/invite/claim', claim);
    assert.deepEqual(await claimed.json(), {
      credential_id: 'cred-1',
      tenant_id: 'tenant-9',
      status: 'active'
    });
    assert.equal((await open('/open/auth/invite/claim', claim)).status, 409);
    assert.equal((await open('/open/auth/resolve', { code: 'INV-1' })).status, 404);

    const session = await delegate(
      await fetchNonce(),
      backend.origin,
      deviceKeys.privateKey,
      'cred-1'
    );
    assert.deepEqual(await (await signedFetch(session, '/api/device')).json(), {
      credential_id: 'cred-1',
      tenant_id: 'tenant-9'
    });
    assert.deepEqual(
      await (await signedFetch(session, '/api/device/health', '{"battery":5}')).json(),
      { ok: true }
    );
    // Positions: a Stored reply, the body recorded byte for byte, the
    // signature verified.
    const samples = '{"samples":[{"at":"2023-11-14T22:13:20.123Z","latitude":59.5}]}';
    assert.deepEqual(await (await signedFetch(session, '/api/gps/samples', samples)).json(), {
      assigned: true
    });
    const logged = (await control('log')).requests.at(-1);
    assert.equal(logged.body, samples);
    assert.equal(logged.verified, true);
    assert.equal((await signedFetch(session, '/api/logout', '')).status, 200);
    const after = await signedFetch(session, '/api/device');
    assert.equal(after.status, 401);
    assert.equal(after.headers.get('x-auth-error'), 'credential_disabled');
    assert.equal((await control('log')).requests.at(-1).verified, true);
    assert.deepEqual(
      (await control('devices')).map((d: any) => [d.credential_id, d.key_kind, d.disabled]),
      [['cred-1', 'tpm', true]]
    );
  });

  it('refuses unknown codes, codes of other types and keys that are not P-256', async () => {
    await control('invites', { code: 'ORG-1', tenant_id: 't', type: 'organisation' });
    await control('invites', { code: 'INV-2', tenant_id: 't' });
    assert.equal((await open('/open/auth/resolve', { code: 'nope' })).status, 404);
    assert.equal(
      (await (await open('/open/auth/resolve', { code: 'ORG-1' })).json()).type,
      'organisation'
    );
    assert.equal(
      (await open('/open/auth/invite/claim', { code: 'ORG-1', pubkey_jwk: {} })).status,
      404
    );
    assert.equal(
      (await open('/open/auth/invite/claim', { code: 'INV-2', pubkey_jwk: { kty: 'RSA' } })).status,
      400
    );
  });
});

describe('the control router', () => {
  it('answers an unknown control 404 and a body that is not JSON 400', async () => {
    const unknown = await fetch(`${backend.origin}/_test/nothing-here`);
    assert.equal(unknown.status, 404);
    assert.equal((await unknown.json()).error, 'no control endpoint GET nothing-here');
    const bad = await fetch(`${backend.origin}/_test/faults`, { method: 'POST', body: '{' });
    assert.equal(bad.status, 400);
    assert.equal((await control('log')).requests.length, 0);
  });
});

describe('close', () => {
  // A child process runs a double with a stream in progress and a delayed fault, closes
  // it, and must then exit by itself: any socket or timer left open would keep it alive.
  const child = `
    import { request } from "node:http";
    import { startBackend } from ${JSON.stringify(new URL('./server.ts', import.meta.url).href)};
    const backend = await startBackend();
    const call = (path, body) => fetch(backend.origin + "/_test/" + path, { method: "POST", body: JSON.stringify(body) });
    await call("feed/unsigned", { on: true });
    await call("feed/commit", { document_id: "d", changes: [{ request_id: "a", patches: [] }, { request_id: "b", patches: [] }] });
    await call("feed/faults", { route: "GET", silence_ms: 600000 });
    await call("faults", { path: "/open/auth/nonce", delay_ms: 600000 });
    const cut = (path, started) => new Promise((resolve) => {
      const req = request(backend.origin + path, { agent: false }, (res) => {
        res.once("data", () => started("stream"));
        res.on("error", () => resolve("cut"));
        res.on("end", () => resolve(res.complete ? "completed" : "cut"));
      });
      req.on("error", () => resolve("cut"));
      req.end();
    });
    const ready = new Set();
    let go;
    const both = new Promise((resolve) => (go = resolve));
    const started = (what) => { ready.add(what); if (ready.size === 2) go(); };
    const stream = cut("/api/change?document_id=d&last_seq=0", started);
    const delayed = cut("/open/auth/nonce", started);
    const poll = setInterval(() => {
      if (backend.model.log.some((entry) => entry.path === "/open/auth/nonce")) { clearInterval(poll); started("delayed"); }
    }, 10);
    await both;
    const before = Date.now();
    await backend.close();
    console.log(JSON.stringify({ close_ms: Date.now() - before, stream: await stream, delayed: await delayed }));
    setTimeout(() => console.log("still running:", JSON.stringify(process.getActiveResourcesInfo())), 10000).unref();
  `;

  it('cuts every connection, stream and delayed fault, and leaves no open handle', async () => {
    const { execFile } = await import('node:child_process');
    const outcome = await new Promise<{ code: number | null; stdout: string; stderr: string }>(
      (resolve) => {
        const run = execFile(
          process.execPath,
          ['--input-type=module', '-e', child],
          { timeout: 30000 },
          (_e, stdout, stderr) => resolve({ code: run.exitCode, stdout, stderr })
        );
      }
    );
    assert.equal(
      outcome.code,
      0,
      `the child did not exit by itself: ${outcome.stdout} ${outcome.stderr}`
    );
    const report = JSON.parse(outcome.stdout.split('\n')[0]!);
    assert.deepEqual(
      { stream: report.stream, delayed: report.delayed },
      { stream: 'cut', delayed: 'cut' }
    );
    assert.ok(report.close_ms < 5000, `close took ${report.close_ms} ms`);
  });
});
