// Device login inside the desktop program, with a stand-in for its bridge whose
// answers the test scripts (localStorage "fake-desktop"), against the backend double.
import assert from 'node:assert/strict';
import { after, afterEach, before, beforeEach, describe, it } from 'node:test';
import type { Page } from 'playwright-core';
import { type Backend, control, hook, hooksReady, type Json, startBackend } from './double.ts';
import { type FakeDesktop, installFakeDesktop } from './fakeDesktop.ts';
import { openSession, type Session, until } from './harness.ts';

interface Script {
  status?: Json;
  statusError?: string;
  statusDelayMs?: number;
  signError?: string;
  renewError?: string;
}

// Runs in the page before its own scripts. Every call is recorded in localStorage so
// that it survives the page's own navigations.
const fakeDesktop = () => {
  const script = JSON.parse(localStorage.getItem('fake-desktop') ?? '{}') as Script;
  const record = (entry: unknown) => {
    const calls = JSON.parse(localStorage.getItem('fake-desktop-calls') ?? '[]') as unknown[];
    calls.push(entry);
    localStorage.setItem('fake-desktop-calls', JSON.stringify(calls));
  };
  const fake = (window as unknown as { __FAKE_DESKTOP__: FakeDesktop }).__FAKE_DESKTOP__;
  let keys = 0;
  Object.assign(fake.answers, {
    native_auth_status: async () => {
      if (script.statusDelayMs) await new Promise((r) => setTimeout(r, script.statusDelayMs));
      if (script.statusError) throw script.statusError;
      return (
        script.status ?? {
          enrollment: null,
          tenant_id: null,
          tenant_name: null,
          device_name: null,
          removed: false
        }
      );
    },
    native_auth_sign: (args: Json) => {
      if (script.signError) throw script.signError;
      return {
        url: args.url,
        headers: [
          ['Authorization', 'Bearer fake'],
          ['Signature-Input', 'sig1=("@method");created=1;keyid="k";counter=0'],
          ['Signature', 'sig1=:AA==:']
        ],
        delegation: 'kid-1'
      };
    },
    native_auth_renew_stale: () => {
      if (script.renewError) throw script.renewError;
      return null;
    },
    native_personal_create: () => ({
      key_name: `Quorbel.Personal.${++keys}`,
      jwk: { kty: 'EC', crv: 'P-256', x: 'x', y: 'y' },
      key_kind: 'windows-software'
    }),
    native_personal_delete: () => null,
    native_auth_check_removed: () => ({
      enrollment: null,
      tenant_id: null,
      tenant_name: null,
      device_name: null,
      removed: true
    })
  });
  fake.onCall = (command, args) => {
    record([command, args]);
    console.log(`[fake-desktop] ${command}`);
  };
};

const calls = async (page: Page): Promise<[string, Json][]> =>
  page.evaluate(() => JSON.parse(localStorage.getItem('fake-desktop-calls') ?? '[]'));

/** Sets the bridge's script and the saved device record (and other records), then loads the page anew. */
async function prepare(
  page: Page,
  script: Script,
  record?: Json | Json[],
  localData = false
): Promise<void> {
  await page.evaluate(
    async ({ script, record, localData }) => {
      localStorage.setItem('fake-desktop', JSON.stringify(script));
      localStorage.removeItem('fake-desktop-calls');
      const open = (name: string, version: number, upgrade: (db: IDBDatabase) => void) =>
        new Promise<IDBDatabase>((resolve, reject) => {
          const req = indexedDB.open(name, version);
          req.onupgradeneeded = () => upgrade(req.result);
          req.onsuccess = () => resolve(req.result);
          req.onerror = () => reject(req.error);
        });
      const db = await open('quorbel-config', 2, (d) => {
        if (!d.objectStoreNames.contains('config'))
          d.createObjectStore('config', { keyPath: 'id' });
        if (!d.objectStoreNames.contains('documentPreferences'))
          d.createObjectStore('documentPreferences', { keyPath: 'documentId' });
      });
      await new Promise<void>((resolve, reject) => {
        const tx = db.transaction('config', 'readwrite');
        const store = tx.objectStore('config');
        store.clear();
        for (const r of Array.isArray(record) ? record : record ? [record] : []) store.put(r);
        tx.oncomplete = () => resolve();
        tx.onerror = () => reject(tx.error);
      });
      db.close();
      if (localData) (await open('quorbel-data', 1, (d) => d.createObjectStore('state'))).close();
    },
    { script, record, localData }
  );
  await page.reload();
  await hooksReady(page);
}

const status = (credential_id: string | null, origin: string) => ({
  enrollment: credential_id ? { credential_id, origin } : null,
  tenant_id: credential_id ? 'tenant-m' : null,
  tenant_name: credential_id ? 'Machine Org' : null,
  device_name: null,
  removed: false
});

const machine = (credentialId: string, origin: string) => ({
  id: 'device-keypair',
  machine: true,
  credentialId,
  tenantId: 'tenant-m',
  tenantName: 'Machine Org',
  apiOrigin: origin,
  autoApprove: true,
  ownership: 'shared',
  createdAt: 5
});

describe('inside the desktop program', () => {
  let backend: Backend;
  let s: Session;
  let page: Page;
  before(async () => {
    backend = await startBackend();
  });
  after(async () => {
    await backend?.close();
  });
  beforeEach(async () => {
    await control(backend, 'reset', {});
    s = await openSession();
    await installFakeDesktop(s.context, { origin: backend.origin, platform: 'Win32' }, fakeDesktop);
    page = await s.context.newPage();
    await page.goto(`${s.server.url}/internal`);
    await hooksReady(page);
  });
  afterEach(async () => {
    await s?.close();
  });

  it('renews once on delegation_stale: one renewal and two sends', async () => {
    await prepare(page, { status: status('m1', backend.origin) }, machine('m1', backend.origin));
    await control(backend, 'faults', {
      path: '/api/echo',
      status: 401,
      headers: { 'X-Auth-Error': 'delegation_stale' },
      times: 2
    });
    const answer = await hook(page, 'request', 'POST', '/api/echo', { a: 1 });
    assert.equal(answer.status, 401);
    const names = (await calls(page)).map(([c]) => c);
    assert.equal(names.filter((c) => c === 'native_auth_sign').length, 2);
    assert.equal(names.filter((c) => c === 'native_auth_renew_stale').length, 1);
    const renewal = (await calls(page)).find(([c]) => c === 'native_auth_renew_stale');
    assert.deepEqual(renewal?.[1], {
      login: { kind: 'machine', credential_id: 'm1' },
      delegation: 'kid-1'
    });
    const sent = (await control(backend, 'log')).requests.filter(
      (r: Json) => r.path === '/api/echo'
    );
    assert.equal(sent.length, 2);
    assert.equal(sent[0].headers.authorization, 'Bearer fake');
  });

  it('leaves for /confirmed-logout when the service no longer holds the login', async () => {
    await prepare(
      page,
      { status: status('m1', backend.origin), signError: 'device_login_replaced' },
      machine('m1', backend.origin)
    );
    await page.evaluate(() => {
      void (window as Json).__quorbelTest.request('GET', '/api/tenant');
    });
    await page.waitForURL(/\/confirmed-logout$/);
    assert.ok(s.console.includes('[Signer] The device login is no longer held, starting over'));
  });

  it('runs the removal check on credential_disabled for a machine login', async () => {
    await prepare(page, { status: status('m1', backend.origin) }, machine('m1', backend.origin));
    await control(backend, 'faults', {
      path: '/api/tenant',
      status: 401,
      headers: { 'X-Auth-Error': 'credential_disabled' }
    });
    await page.evaluate(() => {
      void (window as Json).__quorbelTest.request('GET', '/api/tenant');
    });
    await page.waitForURL(/\/confirmed-logout$/);
    // The logout page clears the site's storage, so the console tells.
    assert.ok(s.console.includes('[fake-desktop] native_auth_check_removed'));
  });

  const saved = async (): Promise<Json> => (await hook(page, 'status')).login;

  it('keeps a machine record of the credential that the service holds', async () => {
    await prepare(
      page,
      { status: status('m1', backend.origin) },
      machine('m1', backend.origin),
      true
    );
    const databases = await page.evaluate(async () =>
      (await indexedDB.databases()).map((d) => d.name)
    );
    assert.ok(databases.includes('quorbel-data'));
    assert.deepEqual(await saved(), {
      credential_id: 'm1',
      tenant_id: 'tenant-m',
      tenant_name: 'Machine Org',
      machine: true,
      personal_key: undefined,
      ownership: 'shared',
      api_origin: backend.origin
    });
  });

  it('logs a personal login out at its origin, deletes its key, wipes and adopts the machine login', async () => {
    const personal = {
      id: 'device-keypair',
      personalKey: 'Quorbel.Personal.9',
      publicKeyJWK: { kty: 'EC', crv: 'P-256', x: 'x', y: 'y' },
      credentialId: 'p1',
      tenantId: 'tenant-p',
      apiOrigin: backend.origin,
      ownership: 'personal'
    };
    await prepare(page, { status: status('m2', 'https://api.machine.invalid') }, personal, true);
    const names = (await calls(page)).map(([c, a]) => `${c} ${JSON.stringify(a)}`);
    assert.ok(
      names.includes('native_personal_delete {"keyName":"Quorbel.Personal.9"}'),
      names.join('\n')
    );
    const logout = (await control(backend, 'log')).requests.filter(
      (r: Json) => r.path === '/api/logout'
    );
    assert.equal(logout.length, 1);
    assert.equal(logout[0].method, 'POST');
    assert.deepEqual(await saved(), {
      credential_id: 'm2',
      tenant_id: 'tenant-m',
      tenant_name: 'Machine Org',
      machine: true,
      personal_key: undefined,
      ownership: 'shared',
      api_origin: 'https://api.machine.invalid'
    });
    const databases = await page.evaluate(async () =>
      (await indexedDB.databases()).map((d) => d.name)
    );
    assert.ok(!databases.includes('quorbel-data'));
  });

  it('drops a machine record that the service no longer holds', async () => {
    await prepare(page, { status: status(null, backend.origin) }, machine('m1', backend.origin));
    assert.equal(await saved(), undefined);
  });

  it('changes nothing when the service does not answer', async () => {
    await prepare(
      page,
      { statusError: 'The system cannot find the file specified.' },
      machine('m1', backend.origin)
    );
    const record = await page.evaluate(
      () =>
        new Promise<Json>((resolve) => {
          const req = indexedDB.open('quorbel-config');
          req.onsuccess = () => {
            const get = req.result
              .transaction('config')
              .objectStore('config')
              .get('device-keypair');
            get.onsuccess = () => {
              req.result.close();
              resolve(get.result);
            };
          };
        })
    );
    assert.equal(record.credentialId, 'm1');
    assert.equal(record.createdAt, 5);
    assert.ok(s.console.some((l) => l.startsWith('[layout] following the device login failed:')));
  });

  it('opens the mission list only after the root set-up, even when the service answers late', async () => {
    await prepare(
      page,
      { status: status('m1', backend.origin), statusDelayMs: 1500 },
      machine('m1', backend.origin)
    );
    s.console.length = 0;
    await page.goto(`${s.server.url}/missions`);
    const start = '[Missions Layout] Starting documentsState initialization...';
    await until(async () => s.console.includes(start), 30000, 'the list state started');
    const origin = s.console.findIndex((l) => l.startsWith('[apiOrigin] '));
    assert.ok(origin >= 0, s.console.join('\n'));
    assert.ok(s.console.indexOf(start) > origin, s.console.join('\n'));
    assert.ok(!s.console.some((l) => l.includes('API origin read before')), s.console.join('\n'));
  });
});

describe('the desktop program on Linux', () => {
  let backend: Backend;
  let s: Session;
  before(async () => {
    backend = await startBackend();
  });
  after(async () => {
    await backend?.close();
  });
  afterEach(async () => {
    await s?.close();
  });

  // The window opens fullscreen; setting it resizes the window, which the shell reports
  // to the handlers subscribed to its resize event.
  const fullscreenWindow = () => {
    const w = window as unknown as { __FAKE_DESKTOP__: FakeDesktop; __QUORBEL_IPC__: Json };
    const handlers: ((payload: unknown) => void)[] = [];
    w.__QUORBEL_IPC__.transformCallback = (handler: (payload: unknown) => void) =>
      handlers.push(handler);
    let fullscreen = true;
    Object.assign(w.__FAKE_DESKTOP__.answers, {
      'plugin:window|is_fullscreen': () => fullscreen,
      'plugin:window|set_fullscreen': (args: Json) => {
        fullscreen = args.value === true;
        setTimeout(() => handlers.forEach((h) => h({})), 10);
        return null;
      }
    });
  };

  it("uses the window's own fullscreen and the saved margins on the mission list", async () => {
    await control(backend, 'reset', {});
    s = await openSession();
    await installFakeDesktop(
      s.context,
      { origin: backend.origin, platform: 'Linux x86_64' },
      fakeDesktop
    );
    await s.context.addInitScript(fullscreenWindow);
    const page = await s.context.newPage();
    await page.goto(`${s.server.url}/internal`);
    await hooksReady(page);
    const margins = { id: 'global-margins', marginTop: 24, marginBottom: 16, savedAt: 1 };
    await prepare(page, { status: status('m1', backend.origin) }, [
      machine('m1', backend.origin),
      margins
    ]);
    await page.goto(`${s.server.url}/missions`);
    const margin = (side: string) =>
      page.evaluate(
        (name) => document.documentElement.style.getPropertyValue(name),
        `--sv-margin-${side}`
      );
    await until(
      async () => (await margin('top')) === '24px' && (await margin('bottom')) === '16px',
      30000,
      'the saved margins'
    );
    await page.getByRole('button', { name: 'Settings' }).click();
    await page.getByRole('menuitem', { name: 'Adjust margins' }).waitFor();
    await page.getByRole('menuitem', { name: 'Show in window' }).click();
    await until(
      async () => (await margin('top')) === '0px',
      10000,
      'no margins outside fullscreen'
    );
    const made = await calls(page);
    assert.deepEqual(
      made.find(([c]) => c === 'plugin:window|set_fullscreen'),
      ['plugin:window|set_fullscreen', { label: 'main', value: false }]
    );
    assert.ok(made.some(([c]) => c === 'plugin:event|listen'));
  });
});
