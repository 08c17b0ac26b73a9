// Tests of the backend double's web endpoints and its in-page signature check, with
// a small in-page client in JS (node:crypto), over http and over https.
import { after, before, beforeEach, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { generateKeyPairSync } from 'node:crypto';
import { request as httpsRequest } from 'node:https';
import { startBackend } from './server.ts';
import { selfSignedTls } from './tls.ts';
import type { Backend } from './server.ts';
import { signedHeaders, type TestDevice } from './test-client.ts';
import { callControl } from './test-control.ts';

let backend: Backend;

const control = (path: string, body?: unknown) => callControl(backend.origin, path, body);

function registerWithToken(turnstile_token: unknown) {
  const pair = generateKeyPairSync('ec', { namedCurve: 'P-256' });
  const sent = fetch(`${backend.origin}/open/auth/device/register-unverified`, {
    method: 'POST',
    body: JSON.stringify({ pubkey_jwk: pair.publicKey.export({ format: 'jwk' }), turnstile_token })
  });
  return { pair, sent };
}

async function registerDevice(): Promise<TestDevice> {
  const { token } = await control('turnstile/token', {});
  const { pair, sent } = registerWithToken(token);
  const response = await sent;
  assert.equal(response.status, 200);
  return { key: pair.privateKey, credential_id: (await response.json()).credential_id };
}

async function signedFetch(
  device: TestDevice,
  path: string,
  body = '',
  tamper: { created?: number; url?: string; origin?: string } = {}
) {
  const url = `${backend.origin}${path}`;
  const method = body === '' ? 'GET' : 'POST';
  const headers: Record<string, string> = signedHeaders(
    device,
    method,
    tamper.url ?? url,
    body,
    tamper.created
  );
  if (tamper.origin) headers.Origin = tamper.origin;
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

  const refusals: [string, (d: TestDevice) => Promise<Response>, string][] = [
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
    assert.equal((await sent.json()).sent, false, 'an unknown address gets no code');
    await control('people', { email: 'A@b.test', name: null });
    const again = await signedFetch(
      device,
      '/open/auth/enrollment/send-code',
      JSON.stringify({ email: 'a@b.test', locale: 'da' })
    );
    assert.deepEqual(await again.json(), {
      has_name: false,
      sms_available: false,
      tenant_id: 'tenant-demo',
      status: 'pending',
      sent: true
    });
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

  it('take each bot-check token once; reused, forged or empty ones are refused', async () => {
    const { token } = await control('turnstile/token', {});
    assert.equal((await registerWithToken(token).sent).status, 200);
    for (const bad of [token, 'bot-forged', '', undefined])
      assert.equal((await registerWithToken(bad).sent).status, 403, String(bad));
  });

  it('serve the bot-check stand-in script', async () => {
    const script = await fetch(`${backend.origin}/turnstile/v0/api.js?render=explicit`);
    assert.equal(script.status, 200);
    assert.match(script.headers.get('content-type') ?? '', /javascript/);
    assert.match(await script.text(), /window\.turnstile = /);
  });

  it('resolve organisation and invitation codes', async () => {
    await control('tenants', {
      tenant_id: 't2',
      display_name: 'Engine Co',
      tenant_code: 'ORG12345'
    });
    await control('invites', { code: 'INV12345', tenant_id: 't2', tenant_name: 'Engine Co' });
    const resolve = async (code: string) => {
      const r = await fetch(`${backend.origin}/open/auth/resolve`, {
        method: 'POST',
        body: JSON.stringify({ code })
      });
      return [r.status, await r.json()];
    };
    assert.deepEqual(await resolve('ORG12345'), [
      200,
      { type: 'tenant', display_name: 'Engine Co' }
    ]);
    assert.equal((await resolve('INV12345'))[1].type, 'invite');
    assert.equal((await resolve('NOPE0000'))[0], 404);
  });

  it('rate-limit code checks after five wrong codes', async () => {
    const device = await registerDevice();
    await control('people', { email: 'r@b.test' });
    const verify = (code: string) =>
      signedFetch(
        device,
        '/open/auth/enrollment/verify',
        JSON.stringify({ email: 'r@b.test', code })
      );
    for (let i = 0; i < 5; i += 1) assert.equal((await verify('000000')).status, 400);
    const limited = await verify('000000');
    assert.equal(limited.status, 429);
    assert.deepEqual(await limited.json(), { error_code: 'rate_limited', retry_after: 30 });
  });

  it('keep a pending organisation claim with its resends, then approve it', async () => {
    await control('tenants', {
      tenant_id: 't3',
      display_name: 'Station 3',
      tenant_code: 'STN33333',
      admins: [{ name: 'Ada Admin', email: 'ada@t3.test' }]
    });
    const device = await registerDevice();
    const claim = () =>
      signedFetch(
        device,
        '/open/auth/enrollment/claim-tenant-code',
        JSON.stringify({ tenant_code: 'STN33333', device_name: 'Engine 2', ownership: 'shared' })
      );
    assert.deepEqual(await (await claim()).json(), { status: 'pending_approval', tenant_id: 't3' });
    await claim();
    assert.equal((await control('claims')).claims[0].resends, 1);
    const pending = await (await signedFetch(device, '/api/device')).json();
    assert.deepEqual(
      [pending.status, pending.admin_names, pending.show_retry],
      ['pending', ['Ada Admin'], true]
    );
    await control(`devices/${device.credential_id}/approve`, {});
    const approved = await (await signedFetch(device, '/api/device')).json();
    assert.deepEqual([approved.status, approved.admin_names], ['approved', undefined]);
  });

  it('put SMS codes in the mailbox for people who have them', async () => {
    const device = await registerDevice();
    await control('people', { email: 's@b.test', sms: true });
    await control('people', { email: 'n@b.test' });
    const sms = (email: string) =>
      signedFetch(device, '/open/auth/enrollment/send-code-sms', JSON.stringify({ email }));
    assert.deepEqual(await (await sms('s@b.test')).json(), { sent: true });
    assert.deepEqual(await (await sms('n@b.test')).json(), { sent: false });
    const { messages } = await control('mailbox');
    assert.deepEqual(
      messages.map((m: any) => [m.to, m.channel]),
      [['s@b.test', 'sms']]
    );
  });

  it('answer a person device with its tenants and approve it', async () => {
    await control('tenants', {
      tenant_id: 't4',
      display_name: 'Four',
      admins: [{ name: 'Bo', email: 'bo@t4.test' }]
    });
    await control('people', { email: 'p@t4.test', tenant_id: 't4', approved: false });
    const device = await registerDevice();
    await signedFetch(
      device,
      '/open/auth/enrollment/send-code',
      JSON.stringify({ email: 'p@t4.test' })
    );
    const { messages } = await control('mailbox');
    const verified = await signedFetch(
      device,
      '/open/auth/enrollment/verify',
      JSON.stringify({ email: 'p@t4.test', code: messages[0].code })
    );
    assert.deepEqual(await verified.json(), {
      has_name: false,
      status: 'pending',
      tenant_id: 't4'
    });
    const pending = await (await signedFetch(device, '/api/device')).json();
    assert.deepEqual(pending.user.tenants, [
      {
        tenant_id: 't4',
        tenant_name: 'Four',
        admins: [{ name: 'Bo', email: 'bo@t4.test' }],
        status: 'pending'
      }
    ]);
    await control(`devices/${device.credential_id}/approve`, {});
    const approved = await (await signedFetch(device, '/api/device')).json();
    assert.equal(approved.user.tenants[0].status, 'approved');
  });

  // Starts a FeuerSoftware sign-in from a page at `origin` and follows "Allow"; the
  // return lands on `returnsTo`'s "/callback".
  async function feuerAllowed(
    device: TestDevice,
    origin = 'http://web.test',
    returnsTo = origin
  ): Promise<string> {
    const start = await signedFetch(device, '/open/auth/feuer/start', '{}', { origin });
    const page = await fetch((await start.json()).authorization_url);
    assert.equal(page.status, 200);
    const allow = /href="([^"]+)">Allow/.exec(await page.text())![1]!.replace(/&#38;/g, '&');
    const approved = await fetch(new URL(allow, backend.origin), { redirect: 'manual' });
    assert.equal(approved.status, 302);
    const back = new URL(approved.headers.get('location')!);
    assert.equal(`${back.origin}${back.pathname}`, `${returnsTo}/callback`);
    return JSON.stringify({
      code: back.searchParams.get('code'),
      state: back.searchParams.get('state')
    });
  }

  it('return a FeuerSoftware sign-in of the desktop window to the public web site', async () => {
    const device = await registerDevice();
    await control('people', { email: 'd@b.test', name: 'D' });
    await control('feuer/account', { email: 'd@b.test' });
    const body = await feuerAllowed(device, 'quorbel://app.localhost', backend.origin);
    const answer = await signedFetch(device, '/open/auth/feuer/complete', body);
    assert.equal((await answer.json()).status, 'approved');
  });

  it('complete a FeuerSoftware sign-in once per state, by the credential that started it', async () => {
    const device = await registerDevice();
    const other = await registerDevice();
    await control('people', { email: 'f@b.test', name: 'F' });
    await control('feuer/account', { email: 'f@b.test' });
    const complete = (d: TestDevice, body: string) =>
      signedFetch(d, '/open/auth/feuer/complete', body);
    const stolen = await feuerAllowed(device);
    assert.equal((await (await complete(other, stolen)).json()).error_code, 'feuer_state_invalid');
    const body = await feuerAllowed(device);
    assert.deepEqual(await (await complete(device, body)).json(), {
      has_name: true,
      status: 'approved',
      tenant_id: 'tenant-demo'
    });
    assert.equal((await (await complete(device, body)).json()).error_code, 'feuer_state_invalid');
    for (const code of ['feuer_no_org', 'feuer_org_mismatch', 'feuer_access_revoked']) {
      await control('feuer/account', { error_code: code });
      const answer = await complete(device, await feuerAllowed(device));
      assert.equal((await answer.json()).error_code, code);
    }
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
