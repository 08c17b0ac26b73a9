// Device login in a real browser against the backend double: in-page keys and
// signatures that the double verifies with its own code, and the page's reactions.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, afterEach, before, beforeEach, describe, it } from 'node:test';
import type { Page } from 'playwright-core';
import {
  type Backend,
  control,
  hook,
  hooksReady,
  type Json,
  selfSignedTls,
  startBackend,
  talkTo
} from './double.ts';
import { openSession, type Session } from './harness.ts';

const da = JSON.parse(
  readFileSync(join(import.meta.dirname, '../../src/lib/i18n/messages/da.json'), 'utf8')
) as Record<string, string>;

/** Opens a page of the web build whose backend origin is the given one. */
async function openPage(s: Session, path = '/internal'): Promise<Page> {
  const page = await s.context.newPage();
  await page.goto(`${s.server.url}${path}`);
  await hooksReady(page);
  return page;
}

/** Starts a hook whose call never settles (the page leaves). */
const fire = (page: Page, name: string, ...args: unknown[]) =>
  page.evaluate(
    ([n, a]) => {
      void (window as Json).__quorbelTest[n as string](...(a as unknown[]));
    },
    [name, args] as const
  );

async function databases(page: Page): Promise<string[]> {
  return page.evaluate(async () => (await indexedDB.databases()).map((d) => d.name ?? ''));
}

async function inviteLogin(backend: Backend, page: Page, code = 'INV-1'): Promise<Json> {
  await control(backend, 'invites', {
    code,
    tenant_id: 'tenant-demo',
    tenant_name: 'Demo Fire Brigade'
  });
  const login = await hook(page, 'inviteLogin', code);
  assert.equal(login.ok, true, JSON.stringify(login));
  return login;
}

describe('in-page device login against the backend double', () => {
  let backend: Backend;
  let s: Session;
  before(async () => {
    backend = await startBackend();
  });
  after(async () => {
    await backend?.close();
  });
  // Each test in a browser profile of its own.
  beforeEach(async () => {
    s = await openSession();
    await talkTo(s, backend);
  });
  afterEach(async () => {
    await s?.close();
  });

  it('registers, signs a POST that the double verifies, and still signs after a reload', async () => {
    await control(backend, 'reset', {});
    const page = await openPage(s);
    const login = await inviteLogin(backend, page);
    assert.deepEqual(
      { ...login.login, credential_id: undefined },
      {
        credential_id: undefined,
        tenant_id: 'tenant-demo',
        tenant_name: 'Demo Fire Brigade',
        machine: false,
        personal_key: undefined,
        ownership: 'shared',
        api_origin: backend.origin
      }
    );
    const sent = await hook(page, 'request', 'POST', '/api/echo', { event: 'første' });
    assert.equal(sent.status, 200, JSON.stringify(sent));
    await page.reload();
    await hooksReady(page);
    assert.equal(
      (await hook(page, 'request', 'POST', '/api/echo', { event: 'again' })).status,
      200
    );
    const { echoes } = await control(backend, 'echoes');
    assert.deepEqual(
      echoes.map((e: Json) => [e.credential_id, e.body.event]),
      [
        [login.credential_id, 'første'],
        [login.credential_id, 'again']
      ]
    );
    const signed = (await control(backend, 'log')).requests.filter(
      (r: Json) => r.path === '/api/echo'
    );
    for (const r of signed) {
      assert.equal(r.headers.authorization, undefined);
      assert.match(r.headers['quorbel-client'], /^web\/[0-9a-f]{7}$/);
      assert.match(r.headers['signature-input'], /keyid="[^"]+";counter=0$/);
    }
    // The key lives in IndexedDB and cannot be read out.
    const extractable = await page.evaluate(async () => {
      const db = await new Promise<IDBDatabase>((resolve) => {
        const req = indexedDB.open('quorbel-config');
        req.onsuccess = () => resolve(req.result);
      });
      const record = await new Promise<Json>((resolve) => {
        const req = db.transaction('config').objectStore('config').get('device-keypair');
        req.onsuccess = () => resolve(req.result);
      });
      db.close();
      return (record.privateKey as CryptoKey).extractable;
    });
    assert.equal(extractable, false);
    await page.close();
  });

  it('leaves for /confirmed-logout on credential_disabled, and both databases go', async () => {
    await control(backend, 'reset', {});
    const page = await openPage(s);
    await inviteLogin(backend, page);
    await page.evaluate(
      () =>
        new Promise<void>((resolve) => {
          const req = indexedDB.open('quorbel-data', 1);
          req.onsuccess = () => {
            req.result.close();
            resolve();
          };
        })
    );
    assert.ok((await databases(page)).includes('quorbel-data'));
    await control(backend, 'faults', {
      path: '/api/echo',
      status: 401,
      headers: { 'X-Auth-Error': 'credential_disabled' }
    });
    await fire(page, 'request', 'POST', '/api/echo', {});
    await page.waitForURL(/\/confirmed-logout$/);
    await page.waitForFunction(async () => {
      const names = (await indexedDB.databases()).map((d) => d.name);
      return !names.includes('quorbel-config') && !names.includes('quorbel-data');
    });
    assert.ok(
      s.console.includes('[Signer] Credential disabled (revoked), redirecting to /confirmed-logout')
    );
    await page.close();
  });

  it('goes to the start page when the backend answers that the device is revoked, which then shows the sign-in', async () => {
    await control(backend, 'reset', {});
    const page = await openPage(s);
    const login = await inviteLogin(backend, page);
    await control(backend, 'faults', {
      path: '/api/echo',
      status: 200,
      headers: { 'Quorbel-Device-Revoked': 'true', 'Content-Type': 'application/json' },
      body: '{}'
    });
    const toStart = page.waitForRequest(
      (r) => r.isNavigationRequest() && new URL(r.url()).pathname === '/'
    );
    await fire(page, 'request', 'POST', '/api/echo', {});
    await toStart;
    assert.ok(s.console.includes('[Signer] Device revoked from all tenants, redirecting to root'));
    // "/" shows the sign-in instead of sending the device back to the missions.
    await page.waitForURL(/\/enrollment\/login$/);
    await hooksReady(page);
    assert.equal((await hook(page, 'status')).login?.credential_id, login.credential_id);

    // A new tab (a new session) of the same record goes on to the missions.
    const other = await s.context.newPage();
    await other.goto(`${s.server.url}/`);
    await other.waitForURL(/\/missions$/);
    await other.close();

    // A signed request that succeeds clears the mark in the first tab too.
    assert.equal((await hook(page, 'request', 'POST', '/api/echo', {})).status, 200);
    await page.goto(`${s.server.url}/`);
    await page.waitForURL(/\/missions$/);
    await page.close();
  });

  it('sends an activated device with next=admin on to /admin, and a browser without Web Locks to the unsupported page', async () => {
    await control(backend, 'reset', {});
    const page = await openPage(s);
    await inviteLogin(backend, page);
    await page.goto(`${s.server.url}/enrollment/login?next=admin`);
    await page.waitForURL(/\/admin$/);
    await page.close();

    // A browser of its own, never enrolled, for the browser check alone.
    const fresh = await openSession();
    try {
      const bare = await fresh.context.newPage();
      await bare.addInitScript(() => {
        Object.defineProperty(Navigator.prototype, 'locks', {
          get: () => undefined,
          configurable: true
        });
      });
      await bare.goto(`${fresh.server.url}/enrollment/login`);
      await bare.waitForURL(/\/enrollment\/unsupported-browser$/);
      await bare.locator('[data-testid=browser-info]').waitFor();
      assert.equal(await bare.locator('#wizard h2').textContent(), 'Browser too old');
      assert.match(
        (await bare.locator('[data-testid=browser-info]').textContent()) ?? '',
        /\(linux, chrome\)/
      );
      assert.ok(
        fresh.console.includes(
          '[Enrollment Layout] Browser unsupported missing Web Locks API redirecting to unsupported-browser'
        )
      );
    } finally {
      await fresh.close();
    }
  });
});

describe('a Danish browser', () => {
  let backend: Backend;
  let s: Session;
  before(async () => {
    backend = await startBackend();
    s = await openSession({ locale: 'da-DK' });
    await talkTo(s, backend);
  });
  after(async () => {
    await s?.close();
    await backend?.close();
  });

  it('gets the clock-skew text in Danish when the double refuses the timestamp', async () => {
    const page = await openPage(s);
    await inviteLogin(backend, page);
    await control(backend, 'clock', { offset_secs: 3600 });
    const failure = await hook(page, 'request', 'GET', '/api/tenant').then(
      () => 'no failure',
      (error: Error) => error.message
    );
    assert.ok(failure.includes(da.auth_signer_clock_skew!), failure);
    assert.ok(failure.includes('ClockSkewError') || failure.includes(da.auth_signer_clock_skew!));
    await control(backend, 'clock', { offset_secs: 0 });
    assert.equal((await hook(page, 'request', 'GET', '/api/tenant')).body.tenant_id, 'tenant-demo');
    await page.close();
  });
});

describe('one serialization of the URL', () => {
  let backend: Backend;
  let s: Session;
  before(async () => {
    backend = await startBackend({ tls: await selfSignedTls('api.quorbel-test.example') });
    s = await openSession({
      hostRules: [`MAP api.quorbel-test.example 127.0.0.1:${backend.port}`],
      ignoreHTTPSErrors: true
    });
    await s.context.addInitScript(() => {
      (window as Json).__QUORBEL_API_ORIGIN__ = 'https://API.QUORBEL-TEST.example:443';
    });
  });
  after(async () => {
    await s?.close();
    await backend?.close();
  });

  it('verifies a URL with a space, non-ASCII, an upper-case host and :443', async () => {
    await control(backend, 'reset', {});
    const page = await openPage(s);
    await inviteLogin(backend, page);
    const sent = await hook(page, 'request', 'POST', '/api/echo/a b/ø?q=x y', { ok: 1 });
    assert.equal(sent.status, 200, JSON.stringify(sent));
    const entry = (await control(backend, 'log')).requests.at(-1);
    assert.equal(entry.path, '/api/echo/a%20b/%C3%B8');
    assert.equal(entry.headers.host, 'api.quorbel-test.example');
    await page.close();
  });
});
