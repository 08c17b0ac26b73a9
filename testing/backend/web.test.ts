// Tests of the backend double's web endpoints and its in-page signature check, with
// a small in-page client in JS (node:crypto), over http and over https.
import { after, before, beforeEach, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createHash, generateKeyPairSync, sign } from 'node:crypto';
import type { KeyObject } from 'node:crypto';
import { request as httpsRequest } from 'node:https';
import { startBackend } from './server.ts';
import { selfSignedTls } from './tls.ts';
import type { Backend } from './server.ts';
import { callControl } from './test-control.ts';

let backend: Backend;

const control = (path: string, body?: unknown) => callControl(backend.origin, path, body);

type Device = { key: KeyObject; credential_id: string };

async function registerDevice(): Promise<Device> {
  const pair = generateKeyPairSync('ec', { namedCurve: 'P-256' });
  const response = await fetch(`${backend.origin}/open/auth/device/register-unverified`, {
    method: 'POST',
    body: JSON.stringify({
      pubkey_jwk: pair.publicKey.export({ format: 'jwk' }),
      turnstile_token: 't'
    })
  });
  assert.equal(response.status, 200);
  return { key: pair.privateKey, credential_id: (await response.json()).credential_id };
}

function signedHeaders(
  device: Device,
  method: string,
  url: string,
  body: string,
  created?: number
) {
  const digest = `sha-256=:${createHash('sha256').update(body).digest('base64')}:`;
  const params = `("@method" "@target-uri" "content-digest");created=${created ?? Math.floor(Date.now() / 1000)};keyid="${device.credential_id}";counter=0`;
  const base = [
    `"@method": ${method}`,
    `"@target-uri": ${url}`,
    `"content-digest": ${digest}`,
    `"@signature-params": ${params}`
  ].join('\n');
  const signature = sign('sha256', Buffer.from(base), {
    key: device.key,
    dsaEncoding: 'ieee-p1363'
  });
  return {
    'Content-Digest': digest,
    'Signature-Input': `sig1=${params}`,
    Signature: `sig1=:${signature.toString('base64')}:`
  };
}

async function signedFetch(
  device: Device,
  path: string,
  body = '',
  tamper: { created?: number; url?: string } = {}
) {
  const url = `${backend.origin}${path}`;
  const method = body === '' ? 'GET' : 'POST';
  const headers = signedHeaders(device, method, tamper.url ?? url, body, tamper.created);
  return fetch(url, { method, headers, body: body === '' ? undefined : body });
}

before(async () => {
  backend = await startBackend();
});
after(async () => {
  await backend.close();
});
beforeEach(async () => {
  await control('reset', {});
});

describe('in-page signatures', () => {
  it('verify with the device credential as keyid, with and without a body', async () => {
    const device = await registerDevice();
    for (const body of ['', '{"a":"ø"}']) {
      const response = await signedFetch(device, '/api/x', body);
      assert.equal(response.status, 200, response.headers.get('x-auth-error') ?? '');
      assert.equal((await response.json()).credential_id, device.credential_id);
    }
  });

  const refusals: [string, (d: Device) => Promise<Response>, string][] = [
    [
      "a created outside the double's clock window",
      (d) => signedFetch(d, '/api/x', '', { created: 1000 }),
      'timestamp_invalid'
    ],
    [
      'another target URI',
      (d) => signedFetch(d, '/api/x', '', { url: `${backend.origin}/api/y` }),
      'signature_invalid'
    ],
    [
      'an unknown credential',
      (d) => signedFetch({ ...d, credential_id: 'nobody' }, '/api/x'),
      'credential_not_found'
    ]
  ];
  for (const [name, send, code] of refusals) {
    it(`refuse ${name} with ${code}`, async () => {
      const response = await send(await registerDevice());
      assert.equal(response.status, 401);
      assert.equal(response.headers.get('x-auth-error'), code);
    });
  }

  it("follow the double's clock when it is set off", async () => {
    const device = await registerDevice();
    await control('clock', { offset_secs: 3600 });
    assert.equal(
      (await signedFetch(device, '/api/x')).headers.get('x-auth-error'),
      'timestamp_invalid'
    );
    await control('clock', { offset_secs: 0 });
    assert.equal((await signedFetch(device, '/api/x')).status, 200);
  });

  it('refuse a body that is not the digested one', async () => {
    const device = await registerDevice();
    const url = `${backend.origin}/api/echo`;
    const headers = signedHeaders(device, 'POST', url, '{}');
    const response = await fetch(url, { method: 'POST', headers, body: '{ }' });
    assert.equal(response.headers.get('x-auth-error'), 'content_digest_mismatch');
  });
});

describe('web endpoints', () => {
  it('answer CORS for the page with the headers it reads exposed', async () => {
    const response = await fetch(`${backend.origin}/api/echo`, {
      method: 'OPTIONS',
      headers: { Origin: 'http://127.0.0.1:1', 'Access-Control-Request-Method': 'POST' }
    });
    assert.equal(response.status, 204);
    assert.equal(response.headers.get('access-control-allow-origin'), 'http://127.0.0.1:1');
    assert.match(response.headers.get('access-control-allow-headers') ?? '', /Signature-Input/);
    await control('faults', {
      path: '/api/x',
      status: 401,
      headers: { 'X-Auth-Error': 'credential_disabled' }
    });
    const faulted = await fetch(`${backend.origin}/api/x`, {
      headers: { Origin: 'http://127.0.0.1:1' }
    });
    assert.equal(
      faulted.headers.get('access-control-expose-headers'),
      'X-Auth-Error, Quorbel-Device-Revoked, Quorbel-Document-Scope'
    );
  });

  it('mail a code that verifies the e-mail sign-in and gives the device its tenant', async () => {
    const device = await registerDevice();
    const sent = await signedFetch(
      device,
      '/open/auth/enrollment/send-code',
      JSON.stringify({ email: 'a@b.test', locale: 'da' })
    );
    assert.equal((await sent.json()).sent, true);
    const { messages } = await control('mailbox');
    assert.equal(messages.length, 1);
    assert.match(messages[0].code, /^\d{6}$/);
    const wrong = await signedFetch(
      device,
      '/open/auth/enrollment/verify',
      JSON.stringify({ email: 'a@b.test', code: 'x' })
    );
    assert.equal((await wrong.json()).error_code, 'code_invalid');
    assert.equal((await signedFetch(device, '/api/tenant')).status, 403);
    const ok = await signedFetch(
      device,
      '/open/auth/enrollment/verify',
      JSON.stringify({ email: 'a@b.test', code: messages[0].code })
    );
    assert.equal((await ok.json()).status, 'approved');
    assert.equal(
      (await (await signedFetch(device, '/api/tenant')).json()).tenant_id,
      'tenant-demo'
    );
  });

  it('start a demo, register its guest and keep echoes', async () => {
    const start = await fetch(`${backend.origin}/open/start-demo`, {
      method: 'POST',
      body: JSON.stringify({ area: 'x' })
    });
    const { link_token } = await start.json();
    const pair = generateKeyPairSync('ec', { namedCurve: 'P-256' });
    const guest = await fetch(`${backend.origin}/open/auth/device/register`, {
      method: 'POST',
      body: JSON.stringify({
        link_token,
        ownership: 'guest',
        pubkey_jwk: pair.publicKey.export({ format: 'jwk' })
      })
    });
    const answer = await guest.json();
    assert.equal(answer.tenant_id, 'tenant-demo');
    const device = { key: pair.privateKey, credential_id: answer.credential_id };
    assert.equal((await signedFetch(device, '/api/echo', '{"event":"e"}')).status, 200);
    assert.deepEqual((await control('echoes')).echoes, [
      { credential_id: answer.credential_id, body: { event: 'e' } }
    ]);
    assert.deepEqual((await control('demo_areas')).demo_areas, ['x']);
  });
});

describe('over https', () => {
  it('rebuilds the target URI with the https scheme', async () => {
    const tls = await startBackend({ tls: selfSignedTls('127.0.0.1') });
    try {
      assert.match(tls.origin, /^https:\/\/127\.0\.0\.1:\d+$/);
      const pair = generateKeyPairSync('ec', { namedCurve: 'P-256' });
      tls.model.credentials.set('c1', {
        credential_id: 'c1',
        jwk: pair.publicKey.export({ format: 'jwk' }) as any,
        origin: tls.origin
      });
      const url = `${tls.origin}/api/x`;
      const headers = signedHeaders({ key: pair.privateKey, credential_id: 'c1' }, 'GET', url, '');
      const status = await new Promise<number>((resolve, reject) => {
        const req = httpsRequest(url, { headers, rejectUnauthorized: false }, (res) => {
          res.resume();
          resolve(res.statusCode ?? 0);
        });
        req.on('error', reject);
        req.end();
      });
      assert.equal(status, 200);
    } finally {
      await tls.close();
    }
  });
});

describe('open pages: share-link claim and access approval', () => {
  it('claims a demo link once per token, grants the feed access, refuses others with text', async () => {
    const start = await fetch(`${backend.origin}/open/start-demo`, {
      method: 'POST',
      body: JSON.stringify({ area: 'oslo' })
    });
    const { link_token } = await start.json();
    const device = await registerDevice();
    const claim = (token: string) =>
      signedFetch(device, '/api/share-links/claim', JSON.stringify({ link_token: token }));
    const first = await claim(link_token);
    assert.equal(first.status, 200);
    const { document_id } = await first.json();
    assert.match(document_id, /^[0-9a-f-]{36}$/);
    assert.equal((await (await claim(link_token)).json()).document_id, document_id);
    assert.equal(backend.feed.doc(document_id)?.access.get('tenant-1'), 'rw');
    const refused = await claim('link-unknown');
    assert.equal(refused.status, 404);
    assert.match(refused.headers.get('content-type') ?? '', /^text\/plain/);
    assert.equal(await refused.text(), 'share link not found');
    // The claim is signed: without a signature it goes nowhere.
    const unsigned = await fetch(`${backend.origin}/api/share-links/claim`, {
      method: 'POST',
      body: JSON.stringify({ link_token })
    });
    assert.equal(unsigned.status, 401);
  });

  it('keeps unsigned echoes beside the signed ones', async () => {
    const sent = await fetch(`${backend.origin}/open/echo`, {
      method: 'POST',
      body: JSON.stringify({ event: 'demo-wizard-shown', trace_id: 't' })
    });
    assert.equal(sent.status, 200);
    assert.deepEqual((await control('echoes')).echoes, [
      { credential_id: '', body: { event: 'demo-wizard-shown', trace_id: 't' } }
    ]);
  });

  it('approves an access request only with its signature, within 72 hours', async () => {
    const made = await control('access_requests', { email: 'a+b@example.com' });
    const mail = (await control('mailbox')).messages.at(-1);
    assert.equal(mail.to, 'a+b@example.com');
    assert.equal(mail.link, made.link);
    const url = new URL(made.link, backend.origin);
    const lookup = (query: string) =>
      fetch(`${backend.origin}/open${url.pathname}${query}`).then((r) => r.status);
    assert.equal(await lookup(url.search), 200);
    assert.equal(await lookup(`?email=a%2Bb%40example.com&sig=x`), 403);
    assert.equal(await lookup(`?email=other%40example.com&sig=${made.sig}`), 403);
    const approve = (signature: string) =>
      fetch(`${backend.origin}/open${url.pathname}/approve`, {
        method: 'POST',
        body: JSON.stringify({ email: 'a+b@example.com', signature })
      }).then((r) => r.status);
    assert.equal(await approve('bad'), 403);
    assert.equal(
      await fetch(`${backend.origin}/open/admin/access/nope/approve`, { method: 'POST' }).then(
        (r) => r.status
      ),
      404
    );
    await control('clock', { offset_secs: 72 * 3600 + 1 });
    assert.equal(await approve(made.sig), 410);
    assert.equal((await (await fetch(`${backend.origin}/open${made.link}`)).json()).expired, true);
    await control('clock', { offset_secs: 0 });
    assert.equal(await approve(made.sig), 200);
    const answer = await (await fetch(`${backend.origin}/open${made.link}`)).json();
    assert.deepEqual(
      { approved: answer.approved, expired: answer.expired },
      { approved: true, expired: false }
    );
  });
});
