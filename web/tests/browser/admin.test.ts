// The administration pages in a real browser against the backend double, signed in
// by the test build's hooks: the layout's redirects and refusals, the "/admin"
// forward, the users and devices sections and the page's refresh.
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { join } from 'node:path';
import { after, afterEach, before, beforeEach, describe, it } from 'node:test';
import type { Page } from 'playwright-core';
import {
  type Backend,
  control,
  hook,
  hooksReady,
  commitPatches,
  type Json,
  settingsPatch,
  startBackend,
  talkTo
} from './double.ts';
import { lookAt, openSession, type Session, until } from './harness.ts';

const A = '11111111-1111-4111-8111-111111111111';
const B = '22222222-2222-4222-8222-222222222222';
const C = '33333333-3333-4333-8333-333333333333';
const ADMIN = ['read', 'write', 'admin'];

let backend: Backend;
let s: Session;
let invites = 0;

/** A page signed in as a new device of the person (tenant A unless told), in the session `on`. */
async function signIn(person: Json, tenant = A, on: Session = s): Promise<Page> {
  const { person_id } = await control(backend, 'admin/persons', person);
  const page = await on.context.newPage();
  await page.goto(`${on.server.url}/internal`);
  await hooksReady(page);
  const code = `ADM-${++invites}`;
  await control(backend, 'invites', { code, tenant_id: tenant, tenant_name: 'Alpha' });
  const login = await hook(page, 'inviteLogin', code);
  assert.equal(login.ok, true, JSON.stringify(login));
  await control(backend, 'admin/bind', { credential_id: login.credential_id, person_id });
  return page;
}

const adminOf = (...tenants: string[]) => ({
  email: `admin${++invites}@a.test`,
  name: 'Admin',
  tenants: Object.fromEntries(tenants.map((t) => [t, { scopes: ADMIN }]))
});

async function log(): Promise<Json[]> {
  return (await control(backend, 'log')).requests;
}

const fault = (path: string, rest: Json) => control(backend, 'faults', { path, times: 1, ...rest });

before(async () => {
  backend = await startBackend();
});
after(async () => {
  await backend?.close();
});
beforeEach(async () => {
  await control(backend, 'reset', {});
  await control(backend, 'tenants', { tenant_id: A, display_name: 'Alpha', country: 'NO' });
  await control(backend, 'tenants', { tenant_id: B, display_name: 'Beta', country: 'DK' });
  // With an area set, the area editor does not cover the tenant page.
  const bounds = { west: 10, south: 59, east: 11, north: 60 };
  for (const tenant_id of [A, B]) await control(backend, 'admin/bounds', { tenant_id, bounds });
  s = await openSession();
  await talkTo(s, backend);
});
afterEach(async () => {
  await s?.close();
});

describe('admin layout', () => {
  it('sends a device that is not enrolled to the sign-in', async () => {
    const page = await s.context.newPage();
    await page.goto(`${s.server.url}/admin/${A}/gps`);
    await page.waitForURL((url) => url.pathname.startsWith('/enrollment/'));
    assert.equal(
      new URL(page.url()).pathname + new URL(page.url()).search,
      `/enrollment/email?next=admin:${A}:gps`
    );
    await page.goto(`${s.server.url}/admin/xyz`);
    await page.waitForURL((url) => url.pathname === '/enrollment/sign-in');
  });

  it('refuses an administrator of A on B, and forwards /admin to A', async () => {
    const page = await signIn({
      ...adminOf(A),
      tenants: { [A]: { scopes: ADMIN }, [B]: { scopes: ['read', 'write'] } }
    });
    await page.goto(`${s.server.url}/admin/${B}`);
    await page.getByText('You have to log in as an administrator.').waitFor();
    assert.equal(await page.getByRole('button', { name: 'Log in' }).count(), 1);
    // A signed GET of B's users is refused by the backend as well.
    const users = await hook(page, 'request', 'GET', `/admin-api/users?tenant_id=${B}`);
    assert.equal(users.status, 403);

    await page.goto(`${s.server.url}/internal`);
    await page.goto(`${s.server.url}/admin`);
    await page.waitForURL(`**/admin/${A}`);
    await page.getByText('Personal users').waitFor();
    // The forward replaced "/admin": Back returns to the page before it.
    await page.goBack();
    await page.waitForURL('**/internal');
  });

  it('forwards /admin to the only administered tenant even when it is listed later', async () => {
    const page = await signIn({
      email: 'b@b.test',
      tenants: { [A]: { scopes: ['read', 'write'] }, [B]: { scopes: ADMIN } }
    });
    await page.goto(`${s.server.url}/admin`);
    await page.waitForURL(`**/admin/${B}`);
    await page.getByText('Personal users').waitFor();
  });

  it('keeps a super user of three tenants on "Loading..." until a choice', async () => {
    await control(backend, 'tenants', { tenant_id: C, display_name: 'Gamma', country: 'SE' });
    const page = await signIn({ email: 'su@x.test', super_user: true });
    await page.goto(`${s.server.url}/admin`);
    await page.locator('.tenant-slot select').waitFor();
    await page.waitForTimeout(500);
    assert.equal(new URL(page.url()).pathname, '/admin');
    assert.equal(await page.getByText('Loading...').count(), 1);
    // No tenant is chosen yet: the switcher shows none of them.
    assert.equal(
      await page
        .locator('.tenant-slot select')
        .evaluate((e: HTMLSelectElement) => e.selectedOptions[0]?.label ?? ''),
      ''
    );
    await lookAt(page.locator('.admin-header'), 'admin-tenant-switcher');
    await page.locator('.tenant-slot select').selectOption({ label: 'Gamma' });
    await page.waitForURL(`**/admin/${C}`);
  });
});

describe('the shared select', () => {
  it("the GPS page's period is the native list: the keyboard picks a period, which the address keeps", async () => {
    const page = await signIn(adminOf(A, B));
    const at = new Date().toISOString();
    const fix = { at, latitude: 59.91, longitude: 10.74, satellites: 9 };
    await control(backend, 'admin/gps', {
      tenant_id: A,
      trackers: [
        { shortcode: 'T1', hardware: 'FMB920', last_sample: { at, satellites: 9 }, last_fix: fix }
      ],
      trails: { T1: [fix] }
    });
    await page.goto(`${s.server.url}/admin/${A}/gps?tracker=T1&range=1h`);
    const range = page.getByRole('combobox', { name: 'Show movements' });
    assert.equal(await range.inputValue(), '1h');
    await range.focus();
    await page.keyboard.press('ArrowDown');
    await page.waitForURL(/range=12h/);
    await range.selectOption({ label: 'Custom period' });
    await page.waitForURL(/range=custom/);
    await page.getByText('From').first().waitFor();
    await lookAt(page, 'admin-gps-range-select');
    // The tenant switcher of the same header is the same control.
    await page.locator('.tenant-slot select').selectOption({ label: 'Beta' });
    await page.waitForURL(new RegExp(`/admin/${B}`));
  });
});

describe('people and devices', () => {
  it('invites with a phone, and keeps the dialog on a 409', async () => {
    const page = await signIn(adminOf(A));
    await page.goto(`${s.server.url}/admin/${A}`);
    await page.getByRole('button', { name: 'Add user' }).click();
    const dialog = page.getByRole('dialog');
    await dialog.locator('input[inputmode=email]').fill('new@a.test');
    await dialog.locator('input[type=tel]').fill('41 23 45 67');
    await dialog.getByRole('button', { name: 'Invite' }).click();
    await dialog.waitFor({ state: 'detached' });
    const sent = (await log()).find((r) => r.path === '/admin-api/users/invite');
    assert.deepEqual(JSON.parse(sent.body), {
      tenant_id: A,
      email: 'new@a.test',
      msisdn: '4741234567',
      scopes: ['read', 'write']
    });
    await page.getByText('new@a.test').waitFor();

    await page.getByRole('button', { name: 'Add user' }).click();
    await dialog.locator('input[inputmode=email]').fill('new@a.test');
    await dialog.getByRole('button', { name: 'Invite' }).click();
    await dialog.getByText('That email is already in use').waitFor();
  });

  it('shows the edit dialog errors of 409, 422 and 500', async () => {
    await control(backend, 'admin/persons', {
      name: 'Ola',
      email: 'ola@a.test',
      tenants: { [A]: { scopes: ['read', 'write'] } }
    });
    const page = await signIn(adminOf(A));
    await page.goto(`${s.server.url}/admin/${A}`);
    const cases: [Json, string][] = [
      [{ status: 409, body: '{}' }, 'That email is already in use'],
      [{ status: 422, body: '{"error":"Name is too long"}' }, 'Name is too long'],
      [{ status: 500, body: '' }, 'Could not save the changes']
    ];
    for (const [answer, text] of cases) {
      await page
        .getByRole('row', { name: /ola@a\.test/ })
        .getByRole('button', { name: '⋯' })
        .click();
      await page.getByRole('menuitem', { name: 'Edit user' }).click();
      const dialog = page.getByRole('dialog');
      await fault('/admin-api/users/update', answer);
      await dialog.getByRole('button', { name: 'Save' }).click();
      await dialog.getByText(text).waitFor();
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });
    }
  });

  it('offers a pending shared user only the standard role', async () => {
    await control(backend, 'admin/persons', {
      name: 'Tablet 1',
      tenants: { [A]: { scopes: ['read'], status: 'pending' } }
    });
    const page = await signIn(adminOf(A));
    await page.goto(`${s.server.url}/admin/${A}`);
    await page.getByTestId('devices-table').getByRole('button', { name: 'Approve' }).click();
    const options = await page.getByRole('dialog').locator('select option').allTextContents();
    assert.deepEqual(options, ['Standard access']);
  });

  it('keeps row and dialog when removing access answers 500', async () => {
    await control(backend, 'admin/persons', {
      name: 'Kari',
      email: 'kari@a.test',
      tenants: { [A]: { scopes: ['read', 'write'] } }
    });
    const page = await signIn(adminOf(A));
    await page.goto(`${s.server.url}/admin/${A}`);
    await page
      .getByRole('row', { name: /kari@a\.test/ })
      .getByRole('button', { name: '⋯' })
      .click();
    await page.getByRole('menuitem', { name: 'Remove access' }).click();
    await fault('/admin-api/users/revoke-scopes', { status: 500, body: '' });
    const dialog = page.getByRole('dialog');
    await dialog.getByRole('button', { name: 'Remove access' }).click();
    await dialog.getByText('Could not save the changes').waitFor();
    assert.equal(await page.getByRole('row', { name: /kari@a\.test/ }).count(), 1);
  });

  it('refreshes the lists every 5 s; a dropped user list keeps them all', async () => {
    await control(backend, 'admin/persons', {
      name: 'Kari',
      email: 'kari@a.test',
      tenants: { [A]: { scopes: ['read', 'write'] } }
    });
    const page = await signIn(adminOf(A));
    const sent: number[] = [];
    page.on('request', (r) => {
      if (r.method() === 'GET' && r.url().includes('/admin-api/devices?')) sent.push(Date.now());
    });
    await page.goto(`${s.server.url}/admin/${A}`);
    await page.getByText('kari@a.test').waitFor();
    await fault('/admin-api/users', { drop: true });
    await page.waitForTimeout(11_000);
    assert.ok(sent.length >= 3, `${sent.length} refreshes`);
    // From the opening on: the opening sends each list once, not twice in a row.
    const gaps = sent.slice(1).map((t, i) => t - sent[i]!);
    for (const gap of gaps) assert.ok(Math.abs(gap - 5000) < 1000, `refreshes ${gap} ms apart`);
    // The refresh whose user list was dropped changed no list.
    assert.equal(await page.getByText('kari@a.test').count(), 1);
  });

  it('saves a leader whose phone is left empty, and opens a Danish number as Danish', async () => {
    const page = await signIn(adminOf(A));
    await page.goto(`${s.server.url}/admin/${A}`);
    await page.getByRole('button', { name: 'Add leader' }).click();
    const dialog = page.getByRole('dialog');
    await dialog.getByLabel('Role or name').fill('Incident commander');
    await dialog.getByRole('button', { name: 'Save' }).click();
    await dialog.waitFor({ state: 'detached' });
    const sent = (await log()).find(
      (r) => r.method === 'POST' && r.path === `/admin-api/tenants/${A}/els-leaders`
    );
    assert.deepEqual(JSON.parse(sent.body), { name: 'Incident commander', phone: '', email: '' });
    await hook(page, 'request', 'POST', `/admin-api/tenants/${A}/els-leaders`, {
      name: 'Danish leader',
      phone: '4532123456',
      email: ''
    });
    await page.reload();
    const row = page.getByTestId('leaders-table').getByRole('row', { name: /Danish leader/ });
    await row.getByRole('button', { name: '⋯' }).click();
    await page.getByRole('menuitem', { name: 'Edit leader' }).click();
    await dialog.getByRole('button', { name: 'Country code' }).getByText('+45').waitFor();
    assert.equal(await dialog.locator('input[type=tel]').inputValue(), '32123456');
  });

  it('gives the invite dialog the country of B when A answers late', async () => {
    const page = await signIn(adminOf(A, B));
    await fault(`/admin-api/tenants/${A}`, { delay_ms: 2000 });
    await page.goto(`${s.server.url}/admin/${A}`);
    await page.locator('.tenant-slot select').selectOption({ label: 'Beta' });
    await page.waitForURL(`**/admin/${B}`);
    await page.waitForTimeout(2500);
    await page.getByRole('button', { name: 'Add user' }).click();
    await page
      .getByRole('dialog')
      .getByRole('button', { name: 'Country code' })
      .getByText('+45')
      .waitFor();
  });

  it('shows blocks with labels at 700 px and copies a code', async () => {
    await s.context.grantPermissions(['clipboard-read', 'clipboard-write']);
    await control(backend, 'admin/persons', {
      name: '<img src=x onerror=alert(1)>',
      email: 'kari@a.test',
      tenants: { [A]: { scopes: ['read', 'write'] } }
    });
    const page = await signIn(adminOf(A));
    await page.setViewportSize({ width: 700, height: 900 });
    await page.goto(`${s.server.url}/admin/${A}`);
    const cell = page.getByRole('cell', { name: 'kari@a.test' });
    await cell.waitFor();
    const before = await cell.evaluate((td) => getComputedStyle(td, '::before').content);
    assert.equal(before, '"Email: "');
    await page.getByText('<img src=x onerror=alert(1)>').waitFor();

    await page.getByRole('button', { name: 'Add device' }).click();
    await page.getByRole('dialog').locator('input').fill('Duty iPad');
    await page.getByRole('dialog').getByRole('button', { name: 'Create invitation' }).click();
    const code = await page.getByTestId('code').textContent();
    await page.getByRole('dialog').getByRole('button', { name: 'Copy' }).click();
    await page.getByRole('dialog').getByRole('button', { name: 'Copied!' }).waitFor();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), code);
  });
});

describe('resources', () => {
  const api = (page: Page, method: string, path: string, body?: unknown) =>
    hook(page, 'request', method, `/admin-api/tenants/${A}${path}`, body);

  async function station(page: Page, name: string): Promise<string> {
    const answer = await api(page, 'POST', '/resource-groups', { name });
    assert.equal(answer.status, 200, JSON.stringify(answer));
    return answer.body.resource_group_id;
  }

  it('normalises a typed callsign and saves it so; stations in numeric order', async () => {
    const page = await signIn(adminOf(A));
    await station(page, 'Station 10');
    await station(page, 'Station 2');
    await page.goto(`${s.server.url}/admin/${A}`);
    const table = page.getByTestId('resources-table');
    await table.waitFor();
    const names = await table.locator('tr.station td:first-child').allTextContents();
    assert.deepEqual(
      names.map((n) => n.trim()),
      ['Station 2', 'Station 10']
    );
    await page.getByRole('button', { name: 'Add resource to Station 2' }).click();
    const dialog = page.getByRole('dialog');
    // Each symbol's caption stands whole under its picture, wide vehicles' too.
    const choices = dialog.getByRole('radiogroup').locator('label');
    await until(
      () =>
        choices.evaluateAll(
          (ls) =>
            ls.length > 0 &&
            ls.every((l) => !l.querySelector('.placeholder')) &&
            [...document.querySelectorAll('[role="radiogroup"] img')].every(
              (i) => (i as HTMLImageElement).complete && (i as HTMLImageElement).naturalWidth > 0
            )
        ),
      20000,
      'the symbol pictures'
    );
    const placed = await choices.evaluateAll((ls) =>
      ls.map((l) => {
        const picture = l.querySelector('.type-image')!.getBoundingClientRect();
        const caption = l.querySelector(':scope > span:last-child')!;
        const range = document.createRange();
        range.selectNodeContents(caption);
        const lines = [...range.getClientRects()];
        return {
          text: caption.textContent,
          under: lines.every((r) => r.top >= picture.bottom - 1)
        };
      })
    );
    assert.deepEqual(
      placed.filter((p) => !p.under).map((p) => p.text),
      [],
      'captions beside their picture'
    );
    // The tabs are the interface's touch-sized buttons, with a mouse too.
    for (const tab of await dialog.getByRole('tab').all())
      assert.ok((await tab.boundingBox())!.height >= 44, `${await tab.textContent()} under 44 px`);
    // Each vehicle's picture keeps its shape and is large enough to tell apart.
    const pictures = await dialog
      .getByRole('radiogroup')
      .locator('img')
      .evaluateAll((is) =>
        is.map((i) => {
          const img = i as HTMLImageElement;
          const box = img.getBoundingClientRect();
          return {
            name: img.closest('label')!.textContent!.trim(),
            shape: box.width / box.height / (img.naturalWidth / img.naturalHeight),
            width: box.width,
            height: box.height
          };
        })
      );
    assert.deepEqual(
      pictures
        .filter((p) => Math.abs(p.shape - 1) > 0.05 || p.height < 24 || p.width < 56)
        .map((p) => `${p.name}: ${p.width.toFixed(0)} × ${p.height.toFixed(0)}`),
      [],
      'pictures squeezed or too small'
    );
    await lookAt(dialog, 'resource-symbols');
    const callsign = dialog.getByLabel('Callsign');
    await callsign.fill('a 12');
    await callsign.blur();
    assert.equal(await callsign.inputValue(), 'A-1.2');
    await dialog.getByRole('button', { name: 'Save' }).click();
    await dialog.waitFor({ state: 'detached' });
    const sent = (await log()).find(
      (r) => r.method === 'POST' && r.path === `/admin-api/tenants/${A}/resources`
    );
    assert.equal(JSON.parse(sent.body).callsign, 'A-1.2');
    assert.equal(JSON.parse(sent.body).map_object_type, 'firetruck');
    await table.getByText('A-1.2').waitFor();
  });

  it('encodes a callsign with "/" and a space in all five paths', async () => {
    const page = await signIn(adminOf(A));
    await control(backend, 'admin/trackers', { tenant_id: A, trackers: [{ shortcode: 'T1' }] });
    const group = await station(page, 'S');
    await api(page, 'POST', '/resources', {
      resource_group_id: group,
      callsign: 'A/1 x',
      map_object_type: 'ambulance',
      gps_shortcode: ''
    });
    await page.goto(`${s.server.url}/admin/${A}`);
    // The tracker the resources offer is the one the tenant's tracker count counts.
    await page.getByText('1 GPS tracker is assigned to this organization.').waitFor();
    const row = () => page.getByTestId('resources-table').getByRole('row', { name: /A\/1 x/ });
    const menu = async (item: string) => {
      await row().getByRole('button', { name: '⋯' }).click();
      await page.getByRole('menuitem', { name: item }).click();
    };
    const dialog = page.getByRole('dialog');
    await menu('GPS tracker');
    await dialog.locator('select').selectOption('T1');
    await dialog.getByRole('button', { name: 'Save' }).click();
    await dialog.waitFor({ state: 'detached' });
    await menu('Create login code');
    await dialog.getByTestId('code').waitFor();
    await dialog.getByRole('button', { name: 'Close' }).click();
    await menu('Remove login');
    await dialog.getByRole('button', { name: 'Remove login' }).click();
    await dialog.waitFor({ state: 'detached' });
    await menu('Edit resource');
    await dialog.getByLabel('Callsign').fill('A/1 y');
    await dialog.getByRole('button', { name: 'Save' }).click();
    await dialog.waitFor({ state: 'detached' });
    await page
      .getByTestId('resources-table')
      .getByRole('row', { name: /A\/1 y/ })
      .waitFor();
    await page
      .getByTestId('resources-table')
      .getByRole('row', { name: /A\/1 y/ })
      .getByRole('button', { name: '⋯' })
      .click();
    await page.getByRole('menuitem', { name: 'Remove resource' }).click();
    await dialog.getByRole('button', { name: 'Remove' }).click();
    await dialog.waitFor({ state: 'detached' });
    const base = `/admin-api/tenants/${A}/resources/`;
    const paths = (await log())
      .filter((r) => r.path.startsWith(base) && r.method !== 'OPTIONS')
      .map((r) => `${r.method} ${r.path.slice(base.length)}`);
    assert.deepEqual(paths, [
      'PUT A%2F1%20x/gps',
      'POST A%2F1%20x/login-code',
      'DELETE A%2F1%20x/login',
      'PUT A%2F1%20x',
      'DELETE A%2F1%20y'
    ]);
    const state = await control(backend, `admin/tenants/${A}`);
    assert.deepEqual(state.resource_groups[0].resources, []);
  });

  it('reloads while a code waits, and stops once the double marks it used', async () => {
    const page = await signIn(adminOf(A));
    const group = await station(page, 'S');
    await api(page, 'POST', '/resources', {
      resource_group_id: group,
      callsign: 'R1',
      map_object_type: 'firefighter1',
      gps_shortcode: ''
    });
    const code = (await api(page, 'POST', '/resources/R1/login-code', {})).body.code;
    await page.goto(`${s.server.url}/admin/${A}`);
    await page.getByText(code).waitFor();
    const loads = async () =>
      (await log()).filter(
        (r) => r.method === 'GET' && r.path === `/admin-api/tenants/${A}/resources`
      ).length;
    await page.waitForTimeout(5500);
    assert.ok((await loads()) >= 2);
    await control(backend, 'admin/use-login-code', { tenant_id: A, code, client: 'ios/17.2' });
    await page.getByText('Logged in').waitFor({ timeout: 12_000 });
    const after = await loads();
    await page.waitForTimeout(6000);
    assert.equal(await loads(), after);
  });

  it('has no listbox or dialog faults that axe-core finds', async () => {
    const page = await signIn(adminOf(A));
    await page.goto(`${s.server.url}/admin/${A}`);
    await page.getByRole('button', { name: 'Add user' }).click();
    await page.getByRole('dialog').getByRole('button', { name: 'Country code' }).click();
    await page.getByRole('listbox').waitFor();
    await page.addScriptTag({
      path: join(import.meta.dirname, '../../node_modules/axe-core/axe.min.js')
    });
    const violations = await page.evaluate(async () => {
      const result = await (window as Json).axe.run(document, {
        runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa'] }
      });
      return result.violations.map(
        (v: Json) => `${v.id}: ${v.nodes.map((n: Json) => n.target).join(' ')}`
      );
    });
    const relevant = violations.filter((v: string) => /aria|listbox|dialog|label|name/.test(v));
    assert.deepEqual(relevant, []);
  });
});

describe("the organisation's language", () => {
  // A page that reloads into the language has no language for the moment.
  const spoken = (page: Page) =>
    page.evaluate(() => document.documentElement.lang).catch(() => 'reloading');

  async function saveLanguage(admin: Page, code: string, name: string): Promise<void> {
    await admin.getByTestId('tenant-settings').getByRole('button').first().click();
    await admin.getByRole('dialog').getByRole('combobox').selectOption(code);
    await admin.getByRole('dialog').getByRole('button').last().click();
    await until(async () => (await admin.getByTestId('tenant-locale').textContent()) === name);
  }

  it('saved by an administrator elsewhere, the open window speaks it from its next navigation, the administration page after a reload', async () => {
    const doc = randomUUID();
    await commitPatches(
      backend,
      doc,
      [settingsPatch(doc, { name: 'Brann', kind: 'fire', start_at: new Date().toISOString() })],
      A
    );
    const window = await signIn(adminOf(A));
    await window.goto(`${s.server.url}/missions`);
    await window.getByRole('button', { name: 'Settings' }).waitFor();
    assert.equal(await spoken(window), 'en');

    // The administrator, on another device, saves Danish; their own page speaks it once
    // reloaded.
    const other = await openSession();
    try {
      await talkTo(other, backend);
      const admin = await signIn(adminOf(A), A, other);
      await admin.goto(`${other.server.url}/admin/${A}`);
      await saveLanguage(admin, 'da', 'Dansk');
      await admin.reload();
      await admin.getByRole('heading', { name: 'Sprog' }).waitFor();
      assert.equal(await spoken(admin), 'da');

      // The window's next navigation, to the mission, speaks Danish.
      await window.locator(`[data-document-id="${doc}"]`).click();
      await window.waitForURL(`**/missions/${doc}/**`);
      await until(async () => (await spoken(window)) === 'da', 15000, 'the mission in Danish');
      await window.getByRole('button', { name: 'Menu' }).waitFor();

      // English again: the way back to the list is the next navigation.
      await saveLanguage(admin, 'en', 'English');
      await window.getByRole('button', { name: 'Menu' }).click();
      await window.getByRole('menuitem', { name: 'Tilbage til indsatslisten' }).click();
      await window.waitForURL('**/missions');
      await until(async () => (await spoken(window)) === 'en', 15000, 'the list in English');
      await window.getByRole('button', { name: 'Settings' }).waitFor();
      // And so does a reload.
      await window.reload();
      await window.getByRole('button', { name: 'Settings' }).waitFor();
      assert.equal(await spoken(window), 'en');
      // The administration page, in Danish since its reload, speaks English from its next
      // navigation: its way back to the list.
      await admin.getByRole('link', { name: 'Tilbage til indsatslisten' }).click();
      await admin.waitForURL('**/missions');
      await admin.getByRole('button', { name: 'Settings' }).waitFor();
      assert.equal(await spoken(admin), 'en');
    } finally {
      await other.close();
    }
  });
});
