// The open pages in a real browser against the backend double: guest join by share
// link, the demo e-mail page, the logout page and the administrator's access approval.
// Flows that end on a mission page assert the address and the history only.
import assert from 'node:assert/strict';
import { after, afterEach, before, beforeEach, describe, it } from 'node:test';
import type { Page } from 'playwright-core';
import { type Backend, control, hook, hooksReady, type Json, startBackend } from './double.ts';
import { type FakeDesktop, installFakeDesktop } from './fakeDesktop.ts';
import { openSession, type Session } from './harness.ts';

let backend: Backend;
let s: Session;

async function setUp(mode: 'app' | 'demo'): Promise<void> {
  s = await openSession();
  await s.context.addInitScript(
    ([origin, appMode]) => {
      (window as Json).__QUORBEL_API_ORIGIN__ = origin;
      (window as Json).__QUORBEL_APP_MODE__ = appMode;
    },
    [backend.origin, mode] as const
  );
}

const claims = async (): Promise<Json[]> => (await control(backend, 'share-claims')).claims;
const devices = async (): Promise<Json[]> => control(backend, 'devices');
// The workspace's start-up render check is logged too; these tests count the pages' own
// events.
const echoes = async (): Promise<Json[]> =>
  (await control(backend, 'echoes')).echoes.filter(
    (e: Json) => e.body?.event !== 'startup.rendercompat'
  );
const logged = async (path: string | RegExp): Promise<Json[]> =>
  (await control(backend, 'log')).requests.filter((r: Json) =>
    typeof path === 'string' ? r.path === path : path.test(r.path)
  );

// A mission's address opens its outline page.
async function missionReached(page: Page): Promise<string> {
  await page.waitForURL(/\/missions\/[0-9a-f-]{36}\/outline$/);
  const [claim] = (await claims()).slice(-1);
  assert.equal(new URL(page.url()).pathname, `/missions/${claim.document_id}/outline`);
  return claim.document_id;
}

async function linkToken(): Promise<string> {
  return (await control(backend, 'link_tokens', { tenant_id: 'tenant-demo' })).link_token;
}

before(async () => {
  backend = await startBackend();
});
after(async () => {
  await backend?.close();
});
beforeEach(async () => {
  await control(backend, 'reset', {});
});
afterEach(async () => {
  await s?.close();
});

describe('guest join by share link', () => {
  it('demo mode: the start page joins as Demodeltager and back never reaches /join', async () => {
    await setUp('demo');
    const page = await s.context.newPage();
    await page.goto(`${s.server.url}/?area=oslo`);
    await missionReached(page);
    assert.deepEqual(
      (await devices()).map((d) => [d.ownership, d.user_name]),
      [['guest', null]]
    );
    const claim = (await logged('/api/share-links/claim'))[0];
    assert.equal(claim.verified, true);
    // The join entry was replaced by the mission: one step back is the start page
    // (whose next demo start the double holds back, so the address stays).
    await control(backend, 'faults', { path: '/open/start-demo', delay_ms: 10000, times: 1 });
    await page.goBack();
    assert.equal(new URL(page.url()).pathname + new URL(page.url()).search, '/?area=oslo');
    // The token reaches no console line.
    const link = JSON.parse((await logged('/open/auth/device/register'))[0].body)
      .link_token as string;
    assert.ok(
      s.console.every((line) => !line.includes(link)),
      'token in a console line'
    );
  });

  it('outside demo mode asks for a name and registers it trimmed', async () => {
    await setUp('app');
    const token = await linkToken();
    const page = await s.context.newPage();
    await page.goto(`${s.server.url}/join/${token}`);
    const field = page.getByTestId('join-name');
    await field.waitFor();
    const button = page.getByRole('button', { name: 'Continue' });
    await field.fill('   ');
    assert.equal(await button.isDisabled(), true);
    await field.fill('  Kari  ');
    await button.click();
    await missionReached(page);
    assert.deepEqual(
      (await devices()).map((d) => [d.ownership, d.user_name]),
      [['guest', 'Kari']]
    );
  });

  it('a refused claim shows its text, and "Try again" only claims', async () => {
    await setUp('app');
    const token = await linkToken();
    await control(backend, 'faults', {
      path: '/api/share-links/claim',
      status: 404,
      body: 'share link not found',
      times: 1
    });
    const page = await s.context.newPage();
    await page.goto(`${s.server.url}/join/${token}`);
    await page.getByTestId('join-name').fill('Ola');
    await page.getByRole('button', { name: 'Continue' }).click();
    const error = page.getByTestId('join-error');
    await error.waitFor();
    assert.equal(await error.textContent(), 'HTTP 404: share link not found');
    assert.ok(await page.getByText('Could not join').isVisible());
    await page.getByRole('button', { name: 'Try again' }).click();
    await missionReached(page);
    assert.equal((await devices()).length, 1);
    assert.equal((await logged('/api/share-links/claim')).length, 2);
  });
});

describe('demo e-mail gathering', () => {
  it('shows the form once, with one trace id for both events', async () => {
    await setUp('demo');
    const page = await s.context.newPage();
    await page.goto(`${s.server.url}/gather-email?area=bergen`);
    await page.getByRole('button', { name: 'Start demo' }).waitFor();
    const consent = page.getByRole('checkbox');
    assert.equal(await consent.isDisabled(), true);
    await page.getByRole('textbox').fill('kari@example.no');
    assert.equal(await consent.isDisabled(), false);
    await page.getByRole('button', { name: 'Start demo' }).click();
    await missionReached(page);
    const events = (await echoes()).map((e) => e.body);
    assert.equal(events.length, 2);
    assert.equal(events[0].event, 'demo-wizard-shown');
    assert.deepEqual(events[1], {
      event: 'new-demo-session',
      write_to_db: true,
      trace_id: events[0].trace_id,
      payload: { email: 'kari@example.no', marketingConsent: true }
    });
    assert.deepEqual((await control(backend, 'demo_areas')).demo_areas, ['bergen']);

    // A second visit goes straight into the demo.
    await page.goto(`${s.server.url}/gather-email`);
    await page.waitForURL(/\/missions\/[0-9a-f-]{36}\/outline$/);
    assert.equal((await echoes()).length, 2);
    assert.deepEqual((await control(backend, 'demo_areas')).demo_areas, ['bergen', 'oslo']);
  });

  it('a failed start shows its text and "Try again" starts again', async () => {
    await setUp('demo');
    await control(backend, 'faults', { path: '/open/start-demo', status: 503, times: 1 });
    const page = await s.context.newPage();
    await page.goto(`${s.server.url}/gather-email`);
    await page.getByRole('button', { name: 'Start demo' }).click();
    const error = page.getByTestId('gather-email-error');
    await error.waitFor();
    assert.equal(await error.textContent(), 'HTTP 503');
    assert.ok(await page.getByText('The demo could not be started.').isVisible());
    await page.getByRole('button', { name: 'Try again' }).click();
    await missionReached(page);
  });

  it('outside demo mode lands on /missions', async () => {
    await setUp('app');
    const page = await s.context.newPage();
    await page.goto(`${s.server.url}/gather-email`);
    await page.waitForURL((url) => url.pathname !== '/gather-email');
    assert.equal(await page.getByRole('button', { name: 'Start demo' }).count(), 0);
    assert.ok((await logged('/open/echo')).length === 0);
  });
});

describe('logout page', () => {
  async function signedIn(): Promise<{ page: Page; credential: string }> {
    const page = await s.context.newPage();
    await page.goto(`${s.server.url}/internal`);
    await hooksReady(page);
    await control(backend, 'invites', {
      code: 'INV-1',
      tenant_id: 'tenant-demo',
      tenant_name: 'Demo Fire Brigade'
    });
    const login = await hook(page, 'inviteLogin', 'INV-1');
    assert.equal(login.ok, true, JSON.stringify(login));
    return { page, credential: login.credential_id };
  }
  const databases = (page: Page) =>
    page.evaluate(async () => (await indexedDB.databases()).map((d) => d.name));

  it('signs out at the double and lands on /confirmed-logout with both databases gone', async () => {
    await setUp('app');
    const { page, credential } = await signedIn();
    await page.evaluate(() => indexedDB.open('quorbel-data'));
    await page.goto(`${s.server.url}/logout`);
    // An invited device is approved already: the short prompt, once the record is read.
    await page.getByText('This will permanently sign the device out.').waitFor({ state: 'hidden' });
    await page.locator('.logout p', { hasText: /^Sign out$/ }).waitFor();
    await page.getByRole('button', { name: 'Sign out' }).click();
    await page.waitForURL(/\/confirmed-logout/);
    await page.waitForFunction(async () => (await indexedDB.databases()).length === 0);
    assert.deepEqual(await databases(page), []);
    const logout = await logged('/api/logout');
    assert.equal(logout.length, 1);
    assert.equal(logout[0].verified, true);
    assert.equal((await devices()).find((d) => d.credential_id === credential).disabled, true);
  });

  it('framed by another page, a share link is never claimed and the logout page removes nothing', async () => {
    await setUp('app');
    const { page } = await signedIn();
    await page.evaluate(() => indexedDB.open('quorbel-data'));
    const token = await linkToken();
    // The logout page as the desktop program serves it: its own script, no header.
    const framed = await page.evaluate(
      async (addresses) => {
        (window as Json).__stayed = true;
        for (const address of addresses) {
          const frame = document.createElement('iframe');
          frame.src = address;
          const loaded = new Promise((resolve) =>
            frame.addEventListener('load', resolve, { once: true })
          );
          document.body.append(frame);
          await loaded;
        }
        await new Promise((resolve) => setTimeout(resolve, 2000));
        return (await indexedDB.databases()).map((d) => d.name).sort();
      },
      [`/join/${token}`, '/confirmed-logout.html']
    );
    assert.deepEqual(framed, ['quorbel-config', 'quorbel-data']);
    assert.equal(await page.evaluate(() => (window as Json).__stayed), true);
    assert.deepEqual(await claims(), []);
    assert.deepEqual(await logged('/api/share-links/claim'), []);
    assert.equal(new URL(page.url()).pathname, '/internal');
    // The same signed-in device claims it at once from the link itself.
    await page.goto(`${s.server.url}/join/${token}`);
    await missionReached(page);
  });

  it('a failed sign-out shows "Sign-out error"; Cancel loads /missions', async () => {
    await setUp('app');
    const { page } = await signedIn();
    await control(backend, 'faults', { path: '/api/logout', status: 500, times: 1 });
    await page.goto(`${s.server.url}/logout`);
    await page.getByRole('button', { name: 'Sign out' }).click();
    await page.getByText('Sign-out error').waitFor();
    assert.equal(await page.getByTestId('logout-error').textContent(), 'Logout failed: 500');
    assert.ok((await databases(page)).includes('quorbel-config'));
    await page.getByRole('button', { name: 'Cancel' }).click();
    await page.waitForURL((url) => url.pathname !== '/logout');
    assert.notEqual(new URL(page.url()).pathname, '/confirmed-logout');
  });
  it('a machine login is refused with its text and nothing is sent', async () => {
    s = await openSession();
    // A stand-in for the desktop program's bridge whose service holds a machine login.
    await installFakeDesktop(s.context, { origin: backend.origin }, () => {
      const fake = (window as Json).__FAKE_DESKTOP__ as FakeDesktop;
      Object.assign(fake.answers, {
        native_auth_status: () => ({
          enrollment: { credential_id: 'machine-1', origin },
          tenant_id: 'tenant-demo',
          tenant_name: 'Demo Fire Brigade',
          device_name: 'Engine 1',
          removed: false
        })
      });
    });
    const page = await s.context.newPage();
    await page.goto(`${s.server.url}/logout`);
    await page.getByRole('button', { name: 'Sign out' }).click();
    await page.getByText('Sign-out error').waitFor();
    assert.equal(
      await page.getByTestId('logout-error').textContent(),
      "A device login is ended by the organization's administrator."
    );
    assert.deepEqual(await logged('/api/logout'), []);
  });
});

describe('admin access approval', () => {
  const nbNo = (iso: string) =>
    new Intl.DateTimeFormat('nb-NO', { dateStyle: 'short', timeStyle: 'short' }).format(
      new Date(iso)
    );

  it('ready → approved, and approved again when reopened; the time in nb-NO form', async () => {
    await setUp('app');
    const made = await control(backend, 'access_requests', {
      email: 'admin@example.com',
      device_name: 'Engine 1 tablet',
      ownership: 'personal',
      created_at: '2026-03-04T17:05:00.000Z'
    });
    const mail = (await control(backend, 'mailbox')).messages.at(-1);
    const page = await s.context.newPage();
    await page.goto(`${s.server.url}${mail.link}`);
    await page.getByText('Approve device access').waitFor();
    assert.equal(
      await page.getByTestId('access-requested').textContent(),
      nbNo('2026-03-04T17:05:00.000Z')
    );
    assert.ok(await page.getByText('Personal').isVisible());
    await page.getByRole('button', { name: 'Approve access' }).click();
    await page.getByText('Access approved!').waitFor();
    assert.ok(await page.getByText('The device now has access to Demo Fire Brigade.').isVisible());
    await page.goto(`${s.server.url}${made.link}`);
    await page.getByText('Access approved!').waitFor();
    assert.ok(await page.getByText('Engine 1 tablet').isVisible());
  });

  it('a link without sig sends nothing', async () => {
    await setUp('app');
    const made = await control(backend, 'access_requests', {});
    const page = await s.context.newPage();
    await page.goto(`${s.server.url}/admin/access/${made.uuid}?email=admin%40example.com`);
    await page.getByText('Invalid link. Please use the link from the email.').waitFor();
    assert.deepEqual(await logged(/^\/open\/admin\//), []);
  });

  for (const [status, text] of [
    [403, 'Invalid signature. Please use the link from the email.'],
    [404, 'Request not found.'],
    [410, 'Request expired']
  ] as const) {
    it(`approve answered ${status} shows "${text}"`, async () => {
      await setUp('app');
      const made = await control(backend, 'access_requests', {});
      await control(backend, 'faults', {
        path: `/open/admin/access/${made.uuid}/approve`,
        status,
        times: 1
      });
      const page = await s.context.newPage();
      await page.goto(`${s.server.url}${made.link}`);
      await page.getByRole('button', { name: 'Approve access' }).click();
      await page.getByText(text).waitFor();
    });
  }
});

describe('install as app', () => {
  // A synthetic install prompt dispatched 500 ms after the shell page loaded; its choice
  // is "accepted". Android pages also get a related-app check that answers `installed`.
  async function installPage(
    options: { android?: boolean; iphone?: boolean; promptAt?: number } = {}
  ): Promise<Page> {
    await setUp('app');
    await s.context.addInitScript((o) => {
      const w = window as Json;
      if (o.android || o.iphone) {
        const ua = o.android
          ? 'Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/156.0.0.0 Mobile Safari/537.36'
          : 'Mozilla/5.0 (iPhone; CPU iPhone OS 17_4 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.4 Mobile/15E148 Safari/604.1';
        Object.defineProperty(Navigator.prototype, 'userAgent', { get: () => ua });
        Object.defineProperty(Navigator.prototype, 'platform', {
          get: () => (o.android ? 'Linux armv8l' : 'iPhone')
        });
      }
      w.__installed = false;
      Object.defineProperty(Navigator.prototype, 'getInstalledRelatedApps', {
        value: async () =>
          w.__installed ? [{ platform: 'webapp', url: location.origin + '/manifest.json' }] : []
      });
      // The browser's own prompt (which no one would answer here) never reaches the page.
      window.addEventListener(
        'beforeinstallprompt',
        (event) => {
          if (!(event as Json).synthetic) event.stopImmediatePropagation();
        },
        { capture: true }
      );
      // When the page mounted the step (its first "[PWA]" line).
      const log = console.log.bind(console);
      console.log = (...args: unknown[]) => {
        if (String(args[0]).startsWith('[PWA] Platform info')) w.__mountedAt ??= Date.now();
        log(...args);
      };
      // The prompt promptAt ms after the shell page's own load time, once its capture runs.
      if (o.promptAt !== undefined)
        document.addEventListener('DOMContentLoaded', () => {
          const loadedAt = w.__pwaInstallState?.loadedAt ?? Date.now();
          setTimeout(
            () => {
              const event = new Event('beforeinstallprompt', { cancelable: true }) as Json;
              event.synthetic = true;
              event.prompt = async () => undefined;
              event.userChoice = Promise.resolve({ outcome: 'accepted' });
              window.dispatchEvent(event);
              w.__promptAt = Date.now();
            },
            Math.max(0, loadedAt + o.promptAt - Date.now())
          );
        });
    }, options);
    return s.context.newPage();
  }

  it('a prompt at 500 ms shows the offer at 2000 ms after the load', async () => {
    const page = await installPage({ promptAt: 500 });
    await page.goto(`${s.server.url}/enrollment/pwa`);
    await page.getByTestId('install-offer').waitFor();
    const [loadedAt, promptAt, mountedAt, shownAt] = await page.evaluate(() => [
      (window as Json).__pwaInstallState.loadedAt,
      (window as Json).__promptAt,
      (window as Json).__mountedAt,
      Date.now()
    ]);
    assert.ok(promptAt - loadedAt < 1500, `prompt at ${promptAt - loadedAt} ms`);
    // Mounted before the prompt: the offer waits for 2000 ms after the load; a page that
    // mounted later (a loaded machine) found the prompt captured and decided at once.
    if (mountedAt < promptAt)
      assert.ok(shownAt - loadedAt >= 2000, `offer at ${shownAt - loadedAt} ms`);
    else assert.ok(shownAt - mountedAt < 1000, `offer ${shownAt - mountedAt} ms after mount`);
  });

  it('accepted on Android: the installed app visible → the intent link', async () => {
    const page = await installPage({ android: true, promptAt: 0 });
    await page.goto(`${s.server.url}/enrollment/pwa`);
    await page.getByRole('button', { name: 'Install app' }).click();
    await page.getByText('Installing...').waitFor({ state: 'attached' });
    await page.evaluate(() => {
      (window as Json).__installed = true;
      window.dispatchEvent(new Event('appinstalled'));
    });
    await page.getByTestId('open-app').waitFor();
    const href = await page.getByRole('link', { name: 'Open app' }).getAttribute('href');
    assert.equal(
      href,
      'intent://127.0.0.1/#Intent;scheme=https;action=android.intent.action.VIEW;category=android.intent.category.BROWSABLE;end'
    );
    assert.ok(s.console.includes('[PWA] Installation confirmed'));
  });

  it('an iPhone gets the four steps; a failing image holds nothing back', async () => {
    const page = await installPage({ iphone: true });
    await page.route('**/ios-pwa-2-circle*', (route) => route.abort());
    await page.goto(`${s.server.url}/enrollment/pwa`);
    const steps = page.getByTestId('ios-steps');
    await steps.waitFor();
    assert.equal(await steps.locator('li').count(), 4);
    assert.equal(await steps.locator('strong').count(), 2);
    assert.ok(await page.getByText('Install Quorbel on your home screen:').isVisible());
  });

  it('"Use Quorbel in browser" replaces the entry with pwa=false and goes on', async () => {
    const page = await installPage({ promptAt: 0 });
    await page.goto(`${s.server.url}/enrollment/pwa`);
    const before = await page.evaluate(() => history.length);
    await page.getByRole('button', { name: 'Use Quorbel in browser' }).click();
    await page.waitForURL(/\/enrollment\/login$/);
    assert.equal(await page.evaluate(() => history.length), before + 1);
    const back = page.waitForURL(/\/enrollment\/pwa\?pwa=false$/);
    await page.evaluate(() => history.back());
    await back;
  });
});

describe('client errors of the mission loops', () => {
  it("a sync failure on the mission test page reaches the double's echo, signed", async () => {
    await setUp('app');
    await control(backend, 'feed/unsigned', { on: true });
    const doc = '0c5d6a1e-1111-4000-8000-000000000001';
    const page = await s.context.newPage();
    await page.goto(`${s.server.url}/internal`);
    await hooksReady(page);
    await control(backend, 'invites', {
      code: 'INV-2',
      tenant_id: 'tenant-demo',
      tenant_name: 'Demo Fire Brigade'
    });
    assert.equal((await hook(page, 'inviteLogin', 'INV-2')).ok, true);
    // Every upload of the one change is refused as too large: reported once.
    await control(backend, 'feed/faults', { route: 'POST', status: 413, times: 50 });
    await page.goto(
      `${s.server.url}/mission-sync-test?backend=${encodeURIComponent(backend.origin)}&doc=${doc}`
    );
    await page.waitForFunction(() => document.getElementById('status')?.textContent === 'ready');
    await page.evaluate(() =>
      (window as Json).__missionSync.edit('aaaaaaaa-0000-4000-8000-000000000001', '/caption', 'x')
    );
    let echo: Json;
    for (let i = 0; i < 150 && !echo; i++) {
      echo = (await logged('/api/echo')).find((r) => r.body.includes('sync.upload.too_large'));
      if (!echo) await new Promise((r) => setTimeout(r, 100));
    }
    assert.ok(echo, 'no client error reached the echo');
    assert.equal(JSON.parse(echo.body).payload.documentId, doc);
    assert.match(echo.headers['signature-input'], /keyid="[^"]+"/);
  });
});
