// The sign-in pages in a real browser against the backend double and its bot-check
// stand-in: the e-mail sign-in, the code page's rules, the organisation code with its
// wait, invitations in a browser and in the desktop program, and the bot check's ways
// of failing. Flows that end on "/admin" or "/missions" assert the address only.
import assert from 'node:assert/strict';
import { request as httpRequest } from 'node:http';
import { createServer as createTlsServer, type Server } from 'node:https';
import type { AddressInfo } from 'node:net';
import { after, afterEach, before, beforeEach, describe, it } from 'node:test';
import type { Page } from 'playwright-core';
import { type Backend, control, type Json, selfSignedTls, startBackend, talkTo } from './double.ts';
import { type FakeDesktop, installFakeDesktop } from './fakeDesktop.ts';
import { lookAt, openSession, RELEASE_WEB_ROOT, type Session } from './harness.ts';

/** The bot-check script host of the test build (tools/test-settings.json), served by the double. */
const BOT_CHECK_HOST = 'bot-check.quorbel-test.example';

/** A fresh browser profile on a reset double, which also serves the bot-check host. */
async function sessionOn(backend: Backend, hostRules: string[] = []): Promise<Session> {
  await control(backend, 'reset', {});
  return openSession({
    ignoreHTTPSErrors: true,
    hostRules: [`MAP ${BOT_CHECK_HOST} 127.0.0.1:${backend.port}`, ...hostRules]
  });
}

/** The pages of the session talk to the double. */
const requests = async (backend: Backend, path: string): Promise<Json[]> =>
  (await control(backend, 'log')).requests.filter((r: Json) => r.path === path);

const lastCode = async (backend: Backend, to: string): Promise<string> => {
  const { messages } = await control(backend, 'mailbox');
  return messages.findLast((m: Json) => m.to === to).code;
};

const pathOf = (page: Page) => new URL(page.url()).pathname;

async function savedEnrollmentState(page: Page): Promise<Json> {
  return page.evaluate(async () => {
    const db = await new Promise<IDBDatabase>((resolve, reject) => {
      const req = indexedDB.open('quorbel-config');
      req.onsuccess = () => resolve(req.result);
      req.onerror = () => reject(req.error);
    });
    const found = await new Promise<unknown>((resolve) => {
      const req = db.transaction('config').objectStore('config').get('enrollment-state');
      req.onsuccess = () => resolve(req.result ?? null);
      req.onerror = () => resolve(null);
    });
    db.close();
    return found;
  });
}

// A stand-in for the desktop program's bridge: native authentication answers, the
// service's status and invitation claim as scripted in localStorage "fake-desktop".
const fakeDesktop = () => {
  const script = JSON.parse(localStorage.getItem('fake-desktop') ?? '{}') as {
    removed?: boolean;
    claimError?: string;
  };
  const fake = (window as unknown as { __FAKE_DESKTOP__: FakeDesktop }).__FAKE_DESKTOP__;
  const calls: string[] = [];
  (window as unknown as { __desktopCalls: string[] }).__desktopCalls = calls;
  fake.onCall = (command) => calls.push(command);
  Object.assign(fake.answers, {
    native_auth_status: () => ({
      enrollment: null,
      tenant_id: null,
      tenant_name: null,
      device_name: null,
      removed: script.removed === true
    }),
    native_auth_claim_invite: () => {
      if (script.claimError) throw script.claimError;
      return { credential_id: 'machine-1', tenant_id: 'tenant-m', status: 'approved' };
    },
    native_personal_create: () => ({
      key_name: 'Quorbel.Personal.1',
      jwk: { kty: 'EC', crv: 'P-256', x: 'x', y: 'y' },
      key_kind: 'windows-software'
    }),
    native_personal_delete: () => null
  });
};

describe('sign-in pages in a browser', () => {
  let backend: Backend;
  let s: Session;
  before(async () => {
    backend = await startBackend({ tls: await selfSignedTls('127.0.0.1') });
  });
  after(async () => {
    await backend?.close();
  });
  beforeEach(async () => {
    s = await sessionOn(backend);
    await talkTo(s, backend);
  });
  afterEach(async () => {
    await s?.close();
  });

  async function open(path: string): Promise<Page> {
    const page = await s.context.newPage();
    await page.goto(`${s.server.url}${path}`);
    return page;
  }

  it('joins by e-mail from the welcome page to the return target, with one stand-in token', async () => {
    await control(backend, 'people', { email: 'anna@brann.test', name: null });
    const page = await open('/enrollment/login?next=admin');
    await page.getByRole('button', { name: 'Join an existing organization' }).click();
    await page.waitForURL(/\/enrollment\/sign-in\?next=admin$/);
    await page.getByRole('button', { name: /Email address/ }).click();
    await page.waitForURL(/\/enrollment\/email\?next=admin$/);
    await page.getByRole('textbox').fill('  Anna@Brann.test ');
    await page.getByRole('button', { name: 'Send code' }).click();
    await page.waitForURL(/\/enrollment\/email\/verify$/);
    await page.getByText('anna@brann.test', { exact: true }).waitFor();
    await page.getByRole('textbox').fill(await lastCode(backend, 'anna@brann.test'));
    await page.waitForURL(/\/enrollment\/email\/profile$/);
    await page.getByRole('textbox').fill('Anna');
    await page.getByRole('button', { name: 'Continue' }).click();
    await page.waitForURL((u) => u.pathname === '/admin');
    const registrations = await requests(backend, '/open/auth/device/register-unverified');
    assert.equal(registrations.length, 1);
    assert.equal(registrations[0].status, 200);
    assert.match(JSON.parse(registrations[0].body).turnstile_token, /^bot-/);
    // The name page's entry was replaced by the target.
    assert.equal(await page.evaluate(() => history.length), 6);
    assert.equal(await savedEnrollmentState(page), null);
  });

  it('counts a rate limit down, sends a pasted code once, and offers no resend before 30 s', async () => {
    await control(backend, 'people', { email: 'ben@brann.test', name: 'Ben' });
    const page = await s.context.newPage();
    await page.clock.install();
    await page.goto(`${s.server.url}/enrollment/email?email=ben@brann.test`);
    await page.getByRole('button', { name: 'Send code' }).click();
    await page.waitForURL(/\/enrollment\/email\/verify$/);
    const field = page.getByRole('textbox');
    await control(backend, 'faults', {
      path: '/open/auth/enrollment/verify',
      status: 429,
      body: JSON.stringify({ error_code: 'rate_limited', retry_after: 30 })
    });
    await field.fill('000000');
    await page.getByText('Too many attempts. Wait 30 seconds.').waitFor();
    assert.equal(await field.inputValue(), '');
    assert.equal(await field.isDisabled(), true);
    await page.clock.runFor(1000);
    await page.getByText('Wait 29 seconds...').waitFor();
    await page.clock.runFor(25000);
    assert.equal(await page.getByRole('button', { name: /Resend/ }).count(), 0);
    await page.clock.runFor(5000);
    await page.getByRole('button', { name: "Didn't receive a code? Resend" }).waitFor();
    assert.equal(await field.isDisabled(), false);
    // Pasting keeps the first six digits and checks them at once, once.
    const code = await lastCode(backend, 'ben@brann.test');
    const pasted = `${code.slice(0, 2)} ${code.slice(2, 4)}-${code.slice(4)} 78`;
    await field.evaluate((input, text) => {
      const data = new DataTransfer();
      data.setData('text', text);
      input.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true }));
    }, pasted);
    await page.waitForURL((u) => u.pathname === '/missions');
    const checks = (await requests(backend, '/open/auth/enrollment/verify')).map(
      (r: Json) => JSON.parse(r.body).code
    );
    assert.deepEqual(checks, ['000000', code]);
  });

  it('ignores a typed letter in the code field', async () => {
    await control(backend, 'people', { email: 'cy@brann.test' });
    const page = await open('/enrollment/email?email=cy@brann.test');
    await page.getByRole('button', { name: 'Send code' }).click();
    await page.waitForURL(/\/enrollment\/email\/verify$/);
    const field = page.getByRole('textbox');
    await field.pressSequentially('1a2٣');
    assert.equal(await field.inputValue(), '12');
  });

  it('sends an address with letters outside ASCII as given in `e`, and types one in', async () => {
    for (const address of ['bø@brønn.no', 'anna@brønn.no']) {
      await control(backend, 'people', { email: address, name: 'Bø' });
    }
    const e = Buffer.from('Bø@Brønn.no', 'utf8').toString('base64url');
    const page = await open(`/enrollment/email?e=${e}`);
    const field = page.getByRole('textbox');
    assert.equal(await field.inputValue(), 'Bø@Brønn.no');
    await page.getByRole('button', { name: 'Send code' }).click();
    await page.waitForURL(/\/enrollment\/email\/verify$/);
    await page.getByText('bø@brønn.no', { exact: true }).waitFor();
    // Typed, and sent with Enter.
    await page.goto(`${s.server.url}/enrollment/email`);
    await field.pressSequentially('anna@brønn.no');
    await field.press('Enter');
    await page.waitForURL(/\/enrollment\/email\/verify$/);
    const sent = (await requests(backend, '/open/auth/enrollment/send-code')).map(
      (r: Json) => JSON.parse(r.body).email
    );
    assert.deepEqual(sent, ['bø@brønn.no', 'anna@brønn.no']);
  });

  it('claims an organisation code, waits with the admins, resends, and ends approved', async () => {
    await control(backend, 'tenants', {
      tenant_id: 't-eng',
      display_name: 'Engine Company',
      tenant_code: 'ENG22222',
      admins: [{ name: 'Ada Admin', email: 'ada@eng.test' }],
      show_retry: true
    });
    const page = await open('/enrollment/sign-in');
    await page.getByRole('button', { name: /Access code/ }).click();
    await page.waitForURL(/\/enrollment\/code-input$/);
    await page.getByRole('textbox').pressSequentially('eng-2222 2');
    await page.waitForURL(/\/enrollment\/device-name$/);
    await page.getByRole('heading', { name: 'Engine Company' }).waitFor();
    const name = page.getByRole('textbox');
    await name.fill('   ');
    assert.equal(await page.getByRole('button', { name: 'Continue' }).isDisabled(), true);
    await name.fill('  Engine 2  ');
    await page.getByRole('button', { name: 'Continue' }).click();
    await page.waitForURL(/\/enrollment\/waiting$/);
    await page.getByText('Ada Admin').waitFor();
    assert.equal((await savedEnrollmentState(page))?.tenantCode, 'ENG22222');
    await page.getByRole('button', { name: 'Resend email' }).click();
    await page.waitForFunction(() => !document.body.innerText.includes('Resending email...'));
    const after = await requests(backend, '/open/auth/enrollment/claim-tenant-code');
    assert.equal(after.length, 2);
    assert.deepEqual(JSON.parse(after[1].body), {
      tenant_code: 'ENG22222',
      device_name: 'Engine 2',
      ownership: 'shared'
    });
    assert.equal((await control(backend, 'claims')).claims[0].resends, 1);
    const [device] = await control(backend, 'devices');
    await control(backend, `devices/${device.credential_id}/approve`, {});
    await page.waitForURL((u) => u.pathname === '/missions', { timeout: 15000 });
    assert.equal(await savedEnrollmentState(page), null);
  });

  it('stops polling for good on a 500', async () => {
    await control(backend, 'tenants', {
      tenant_id: 't-st',
      display_name: 'Station',
      tenant_code: 'STN11111'
    });
    const page = await s.context.newPage();
    await page.clock.install();
    await page.goto(`${s.server.url}/enrollment/sign-in`);
    await page.getByRole('button', { name: /Access code/ }).click();
    await page.getByRole('textbox').fill('STN11111');
    await page.waitForURL(/\/enrollment\/device-name$/);
    await page.getByRole('textbox').fill('Tablet');
    await page.getByRole('button', { name: 'Continue' }).click();
    await page.waitForURL(/\/enrollment\/waiting$/);
    await page.getByRole('button', { name: 'Start over' }).waitFor();
    await control(backend, 'faults', { path: '/api/device', status: 500, body: '{}' });
    await page.clock.runFor(5000);
    await page.getByText('Something went wrong. Try reloading the page.').waitFor();
    const polls = (await requests(backend, '/api/device')).length;
    await page.clock.runFor(30000);
    assert.equal((await requests(backend, '/api/device')).length, polls);
  });

  it('lets a pending e-mail sign-in through once approved', async () => {
    await control(backend, 'tenants', {
      tenant_id: 't-p',
      display_name: 'Pending Org',
      admins: [{ name: 'Pat', email: 'pat@p.test' }]
    });
    await control(backend, 'people', {
      email: 'dana@p.test',
      name: 'Dana',
      tenant_id: 't-p',
      approved: false
    });
    const page = await open('/enrollment/email?email=dana@p.test');
    await page.getByRole('button', { name: 'Send code' }).click();
    await page.waitForURL(/\/enrollment\/email\/verify$/);
    await page.getByRole('textbox').fill(await lastCode(backend, 'dana@p.test'));
    await page.waitForURL(/\/enrollment\/email-waiting$/);
    await page.getByRole('heading', { name: 'Pending Org' }).waitFor();
    await page.getByText('pat@p.test').waitFor();
    const [device] = await control(backend, 'devices');
    await control(backend, `devices/${device.credential_id}/approve`, {});
    await page.waitForURL((u) => u.pathname === '/missions', { timeout: 10000 });
  });

  it('claims an invitation in a browser', async () => {
    await control(backend, 'invites', {
      code: 'INV77777',
      tenant_id: 'tenant-demo',
      tenant_name: 'Demo Fire Brigade',
      device_name: 'Ladder 7'
    });
    const page = await open('/enrollment/sign-in');
    await page.getByRole('button', { name: /Access code/ }).click();
    await page.getByRole('textbox').fill('INV77777');
    await page.waitForURL(/\/enrollment\/invite-confirm$/);
    await page.getByText('Ladder 7').waitFor();
    assert.equal(await page.getByText('All users of this PC/tablet').count(), 0);
    await page.getByRole('button', { name: 'Activate device' }).click();
    await page.waitForURL((u) => u.pathname === '/missions');
    assert.equal((await requests(backend, '/open/auth/invite/claim'))[0].status, 200);
  });

  it('a login the backend forgot: the list says so in the organisation language, and signing in again gets back to it', async () => {
    await control(backend, 'tenants', {
      tenant_id: 'tenant-demo',
      display_name: 'Demo Brandvæsen',
      locale: 'da',
      country: 'DK'
    });
    await control(backend, 'people', { email: 'dora@brand.test', name: 'Dora' });
    // Signs in by e-mail from the welcome page, in the texts of `t`.
    const signIn = async (page: Page, t: { join: string; email: string; send: string }) => {
      await page.getByRole('button', { name: t.join }).click();
      await page.getByRole('button', { name: new RegExp(t.email) }).click();
      await page.getByRole('textbox').fill('dora@brand.test');
      await page.getByRole('button', { name: t.send }).click();
      await page.waitForURL(/\/enrollment\/email\/verify$/);
      await page.getByRole('textbox').fill(await lastCode(backend, 'dora@brand.test'));
      await page.waitForURL((u) => u.pathname === '/missions');
    };
    const page = await open('/enrollment/login');
    await signIn(page, {
      join: 'Join an existing organization',
      email: 'Email address',
      send: 'Send code'
    });
    const welcome = page.getByRole('heading', {
      name: 'Velkommen til Demo Brandvæsens Quorbel-konto.'
    });
    await welcome.waitFor();

    // The backend forgets the login, as one started anew with another state does.
    const devices: Json[] = await control(backend, 'devices');
    assert.equal(devices.length, 1);
    await control(backend, `credentials/${devices[0].credential_id}/forget`, {});
    await page.reload();
    const refusal = page.getByTestId('missions-login-unknown');
    await refusal
      .getByText(
        'Denne enhed er ikke længere logget ind hos serveren. Log ind igen for at fortsætte; det, der er gemt på enheden, bevares.'
      )
      .waitFor();
    assert.equal(await page.getByText('Unauthorized').count(), 0);
    await page.waitForFunction(() =>
      document.getAnimations().every((a) => a.playState !== 'running')
    );
    await lookAt(page, 'missions-login-unknown');

    await refusal.getByRole('button', { name: 'Log ind igen' }).click();
    await page.waitForURL((u) => u.pathname === '/enrollment/login');
    await signIn(page, {
      join: 'Tilslut dig en eksisterende organisation',
      email: 'E-mailadresse',
      send: 'Send kode'
    });
    await welcome.waitFor();
    assert.equal(await refusal.count(), 0);
    assert.equal((await control(backend, 'devices')).length, 1);
  });

  it('shows the bot check failure, then a new widget on the next card', async () => {
    const page = await open('/enrollment/sign-in?turnstile=fail');
    await page.getByRole('button', { name: /Email address/ }).click();
    await page.getByText('Bot verification failed. Try again.').waitFor();
    await page.getByRole('button', { name: /Access code/ }).click();
    await page.waitForFunction(() => (window as Json).turnstile.renderCount() === 2);
    await page.getByText('Bot verification failed. Try again.').waitFor();
    assert.equal(await page.evaluate(() => (window as Json).turnstile.widgetCount()), 0);
    assert.equal(
      await page.evaluate(
        () => document.querySelectorAll('script[src*="/turnstile/v0/api.js"]').length
      ),
      1
    );
    assert.equal((await requests(backend, '/open/auth/device/register-unverified')).length, 0);
  });

  it('waits for the click of a challenge, ignoring a second card meanwhile', async () => {
    const page = await open('/enrollment/sign-in?turnstile=challenge');
    await page.getByRole('button', { name: /Access code/ }).click();
    await page.getByText('Please complete the verification challenge.').waitFor();
    await page.getByRole('button', { name: /Email address/ }).click();
    assert.equal(pathOf(page), '/enrollment/sign-in');
    await page.getByRole('checkbox', { name: 'Verify you are human' }).click();
    await page.waitForURL(/\/enrollment\/code-input$/);
  });

  it('renews an expired token before the code is sent', async () => {
    await control(backend, 'people', { email: 'eve@brann.test' });
    // The first token's registration is held up, and the token expires meanwhile.
    await control(backend, 'faults', {
      path: '/open/auth/device/register-unverified',
      status: 403,
      body: '{"message":"token expired"}'
    });
    const page = await open('/enrollment/email?email=eve@brann.test');
    await page.getByText('Network error. Please try again.').waitFor();
    await page.evaluate(() => (window as Json).turnstile.expireAll());
    await page.getByRole('button', { name: 'Send code' }).click();
    await page.waitForURL(/\/enrollment\/email\/verify$/);
    const registrations = await requests(backend, '/open/auth/device/register-unverified');
    assert.deepEqual(
      registrations.map((r: Json) => r.status),
      [403, 200]
    );
  });

  it('gives the failure text when the bot-check script cannot load', async () => {
    await s.context.route(`https://${BOT_CHECK_HOST}/**`, (route) => route.abort());
    const page = await open('/enrollment/sign-in');
    await page.getByRole('button', { name: /Email address/ }).click();
    await page.getByText('Bot verification failed. Try again.').waitFor();
    assert.equal(
      await page.evaluate(() => document.querySelectorAll('script[src*="/turnstile/"]').length),
      0
    );
    await s.context.unroute(`https://${BOT_CHECK_HOST}/**`);
    await page.getByRole('button', { name: /Email address/ }).click();
    await page.waitForURL(/\/enrollment\/email$/);
  });

  it('shows query values as text', async () => {
    const page = await open(`/enrollment/email?email=${encodeURIComponent('<b>x</b>@y')}`);
    assert.equal(await page.getByRole('textbox').inputValue(), '<b>x</b>@y');
    assert.equal(await page.locator('#wizard-content b').count(), 0);
  });
});

describe('the bot check of a release build', () => {
  let backend: Backend;
  let s: Session;
  before(async () => {
    backend = await startBackend({ tls: await selfSignedTls('127.0.0.1') });
    s = await openSession({
      root: RELEASE_WEB_ROOT,
      ignoreHTTPSErrors: true,
      hostRules: [`MAP ${BOT_CHECK_HOST} 127.0.0.1:${backend.port}`]
    });
  });
  after(async () => {
    await s?.close();
    await backend?.close();
  });

  it('uses the production key on loopback, and the failing test key on request', async () => {
    const keys = async (query: string) => {
      const page = await s.context.newPage();
      await page.goto(`${s.server.url}/enrollment/sign-in${query}`);
      await page.getByRole('button', { name: /Access code/ }).click();
      await page.waitForFunction(() => (window as Json).turnstile?.renderCount() === 1);
      const found = await page.evaluate(() => (window as Json).turnstile.siteKeys());
      await page.close();
      return found;
    };
    assert.deepEqual(await keys(''), ['0x0000000000000000000000']);
    assert.deepEqual(await keys('?turnstile=fail'), ['2x00000000000000000000AB']);
  });
});

describe('sign-in pages in the desktop program', () => {
  let backend: Backend;
  let s: Session;
  before(async () => {
    backend = await startBackend({ tls: await selfSignedTls('127.0.0.1') });
  });
  after(async () => {
    await backend?.close();
  });
  beforeEach(async () => {
    s = await sessionOn(backend);
    await installFakeDesktop(s.context, { origin: backend.origin, platform: 'Win32' }, fakeDesktop);
  });
  afterEach(async () => {
    await s?.close();
  });

  async function open(path: string, script: Json = {}): Promise<Page> {
    const page = await s.context.newPage();
    await page.goto(`${s.server.url}/enrollment/unsupported-browser`);
    await page.evaluate((v) => localStorage.setItem('fake-desktop', JSON.stringify(v)), script);
    await page.goto(`${s.server.url}${path}`);
    return page;
  }

  it('goes to the sign-in chooser instead of the welcome page, with the removed line', async () => {
    const page = await open('/enrollment/login?next=admin', { removed: true });
    await page.waitForURL(/\/enrollment\/sign-in\?next=admin$/);
    await page
      .getByText('This unit has been logged out by an organization administrator.')
      .waitFor();
    assert.equal(await page.getByRole('link', { name: /Back/ }).count(), 0);
  });

  it('starts at "/" on the sign-in chooser, asking the bridge once', async () => {
    const page = await open('/');
    await page.waitForURL(/\/enrollment\/sign-in$/);
    await page.getByRole('button', { name: /Email address/ }).waitFor();
    const calls = await page.evaluate(
      () => (window as unknown as { __desktopCalls: string[] }).__desktopCalls
    );
    assert.equal(calls.filter((c) => c === 'native_auth_available').length, 1);
  });

  it('refuses an organisation code with the Windows text', async () => {
    await control(backend, 'tenants', {
      tenant_id: 't-w',
      display_name: 'Win Org',
      tenant_code: 'WIN33333'
    });
    const page = await open('/enrollment/sign-in');
    await page.getByRole('button', { name: /Access code/ }).click();
    await page.waitForURL(/\/enrollment\/code-input$/);
    await page.getByRole('textbox').fill('WIN33333');
    await page
      .getByText("Organization codes can't be used in the Windows app.", { exact: false })
      .waitFor();
    assert.equal(await page.getByRole('textbox').isDisabled(), false);
    assert.equal(await page.getByRole('textbox').inputValue(), 'WIN33333');
  });

  for (const [name, script, outcome] of [
    ['claims an invitation for the machine', {}, '/missions'],
    [
      'shows the service refusal of an invitation',
      { claimError: 'invite rejected' },
      'invite rejected'
    ]
  ] as const) {
    it(name, async () => {
      await control(backend, 'invites', {
        code: 'MAC44444',
        tenant_id: 'tenant-m',
        tenant_name: 'Machine Org',
        device_name: 'PC 4'
      });
      const page = await open('/enrollment/sign-in', script);
      await page.getByRole('button', { name: /Access code/ }).click();
      await page.getByRole('textbox').fill('MAC44444');
      await page.waitForURL(/\/enrollment\/invite-confirm$/);
      await page.getByText('All users of this PC/tablet will have access to Quorbel.').waitFor();
      await page.getByRole('button', { name: 'Activate device' }).click();
      if (outcome.startsWith('/')) {
        await page.waitForURL((u) => u.pathname === outcome);
      } else {
        await page.getByText('Registration failed.').waitFor();
        assert.equal(await page.getByTestId('invite-error').innerText(), outcome);
      }
    });
  }
});

/** The DE market's web host of the test build (tools/settings.ts). */
const DE_HOST = 'app.quorbel-de.invalid';

/** An https front for the static server (its port is given later), as the DE host is served. */
async function tlsFront(): Promise<{ server: Server; port: number; target: { port: number } }> {
  const target = { port: 0 };
  const server = createTlsServer(await selfSignedTls(DE_HOST), (req, res) => {
    const upstream = httpRequest(
      {
        host: '127.0.0.1',
        port: target.port,
        path: req.url,
        method: req.method,
        headers: req.headers
      },
      (answer) => {
        res.writeHead(answer.statusCode ?? 502, answer.headers);
        answer.pipe(res);
      }
    );
    upstream.on('error', () => res.destroy());
    req.pipe(upstream);
  });
  await new Promise<void>((done) => server.listen(0, '127.0.0.1', done));
  return { server, port: (server.address() as AddressInfo).port, target };
}

describe('FeuerSoftware sign-in on the DE market host', () => {
  let backend: Backend;
  let s: Session;
  let front: Awaited<ReturnType<typeof tlsFront>>;
  before(async () => {
    backend = await startBackend({ tls: await selfSignedTls('127.0.0.1') });
  });
  after(async () => {
    await backend?.close();
  });
  beforeEach(async () => {
    front = await tlsFront();
    s = await sessionOn(backend, [`MAP ${DE_HOST} 127.0.0.1:${front.port}`]);
    front.target.port = s.server.port;
    await talkTo(s, backend);
  });
  afterEach(async () => {
    front?.server.closeAllConnections();
    front?.server.close();
    await s?.close();
  });

  async function startAtFeuer(): Promise<Page> {
    const page = await s.context.newPage();
    await page.goto(`https://${DE_HOST}/enrollment/sign-in`);
    await page.getByRole('button', { name: /FeuerSoftware account/ }).click();
    await page.getByRole('link', { name: 'Allow' }).waitFor();
    return page;
  }

  it('shows no FeuerSoftware card on a loopback host', async () => {
    const page = await s.context.newPage();
    await page.goto(`${s.server.url}/enrollment/sign-in`);
    await page.getByRole('button', { name: /Access code/ }).waitFor();
    assert.equal(await page.getByRole('button', { name: /FeuerSoftware/ }).count(), 0);
  });

  it('shows the cancel text, with no "/callback" entry left', async () => {
    const page = await startAtFeuer();
    await page.getByRole('link', { name: 'Cancel' }).click();
    await page.getByText('The FeuerSoftware sign-in was cancelled.').waitFor();
    assert.equal(pathOf(page), '/enrollment/feuer/callback');
    // about:blank, the chooser, the sign-in page and this page.
    assert.equal(await page.evaluate(() => history.length), 4);
    assert.equal((await requests(backend, '/open/auth/feuer/complete')).length, 0);
  });

  it('signs in on Allow and asks the name of a person the backend has none for', async () => {
    await control(backend, 'people', { email: 'fritz@feuer.test', name: null });
    await control(backend, 'feuer/account', { email: 'fritz@feuer.test' });
    const page = await startAtFeuer();
    await page.getByRole('link', { name: 'Allow' }).click();
    await page.waitForURL((u) => u.pathname === '/enrollment/email/profile');
    await page.getByRole('textbox').fill('Fritz');
    await page.getByRole('button', { name: 'Continue' }).click();
    await page.waitForURL((u) => u.pathname === '/missions');
  });

  it('shows the account error, and the expired text for a replayed state', async () => {
    await control(backend, 'feuer/account', { error_code: 'feuer_org_mismatch' });
    const page = await startAtFeuer();
    await page.getByRole('link', { name: 'Allow' }).click();
    await page
      .getByText(
        'Your Quorbel account belongs to a different organization than your FeuerSoftware account.'
      )
      .waitFor();
    await page.reload();
    await page.getByText('The FeuerSoftware sign-in has expired. Please try again.').waitFor();
    await page.getByRole('button', { name: 'Try again' }).click();
    await page.waitForURL((u) => u.pathname === '/enrollment/sign-in');
  });
});
