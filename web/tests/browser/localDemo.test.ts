// The local run's demo organisation in Chromium, against the double as the run starts
// it (the demo data, with its bot-check and weather stand-ins over https): the
// administrator signs in by e-mailed code, finds the stations with the vehicles the
// missions show and a tracker to give them, and sees the machine's invitation turn into
// its device once the window claimed it; a demo mission shows its wind, and its share
// page's link lets a guest in on another browser; the language the administrator
// chooses is every page's.
import assert from 'node:assert/strict';
import { generateKeyPairSync } from 'node:crypto';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import type { Page } from 'playwright-core';
import {
  type Backend,
  commitPatches,
  control,
  type Json,
  newSymbol,
  selfSignedTls,
  startBackend,
  talkTo
} from './double.ts';
import { lookAt, openSession, type Session } from './harness.ts';
import { type MapStandIns, startMapStandIns } from './mapStandIns.ts';

const BOT_CHECK_HOST = 'bot-check.quorbel-test.example';
// The test build's weather service, answered by the double's stand-in as in the run.
const WEATHER = /^http:\/\/weather(-archive)?\.quorbel-test\.example\//;
const DEMO_TENANT = 'tenant-demo';

let backend: Backend & { demoInvite(): { code: string } | null };
let maps: MapStandIns;
let s: Session;
let folder: string;

// A browser session of the run's pages: the double's stand-ins and the map's.
async function runSession(): Promise<Session> {
  const session = await openSession({
    ignoreHTTPSErrors: true,
    hostRules: [`MAP ${BOT_CHECK_HOST} 127.0.0.1:${backend.port}`, ...maps.hostRules()]
  });
  await talkTo(session, backend);
  await session.context.route(WEATHER, async (route) => {
    const asked = new URL(route.request().url());
    const url = `${backend.origin}/weather${asked.pathname}${asked.search}`;
    await route.fulfill({ response: await route.fetch({ url }) });
  });
  return {
    ...session,
    // A weather request still open as the session closes is answered by nothing: the
    // closing disposes of its fetched answer, so its handler's failure then is no fault.
    close: async () => {
      await session.context.unrouteAll({ behavior: 'ignoreErrors' });
      await session.close();
    }
  };
}

before(async () => {
  folder = mkdtempSync(join(tmpdir(), 'local-demo-'));
  backend = (await startBackend({
    tls: await selfSignedTls('127.0.0.1'),
    local: { stateFile: join(folder, 'backend.state') }
  })) as typeof backend;
  maps = await startMapStandIns();
  s = await runSession();
});
after(async () => {
  await s?.close();
  await backend?.close();
  await maps?.close();
  rmSync(folder, { recursive: true, force: true });
});

// A page of the administrator's browser, signed in (once) by the code the double e-mailed.
let signedIn = false;
async function signInAdmin(): Promise<Page> {
  const page = await s.context.newPage();
  if (signedIn) return page;
  await page.goto(`${s.server.url}/enrollment/email?next=admin`);
  await page.getByRole('textbox').fill('admin@demo.invalid');
  await page.getByRole('button', { name: 'Send code' }).click();
  await page.waitForURL(/\/enrollment\/email\/verify$/);
  const { messages } = await control(backend, 'mailbox');
  await page
    .getByRole('textbox')
    .fill(messages.findLast((m: Json) => m.to === 'admin@demo.invalid').code);
  await page.waitForURL((u) => u.pathname.startsWith('/admin'));
  signedIn = true;
  return page;
}

// Waits until the map's wind box reads a speed ("3,0 m/s SW"), not "??? m/s".
const windShown = (page: Page) =>
  page.waitForFunction(
    () =>
      /^\d+,\d m\/s/.test(document.querySelector('[data-testid="wind-speed"]')?.textContent ?? ''),
    undefined,
    { timeout: 30000 }
  );

// The demo mission of that name.
async function demoMission(name: string): Promise<string> {
  const { missions } = await control(backend, `feed/listing?tenant=${DEMO_TENANT}`);
  return missions.find((m: Json) => m.name === name).document_id;
}

describe('the demo organisation', () => {
  it('lists its vehicles and a tracker; a claimed invitation becomes its named device', async () => {
    const page = await signInAdmin();
    await page.goto(`${s.server.url}/admin/${DEMO_TENANT}`);

    const resources = page.getByTestId('resources-table');
    for (const callsign of ['M-1.1', 'H-1.1'])
      await resources.getByRole('row', { name: new RegExp(callsign) }).waitFor();
    const people = page.locator('table', { hasText: 'Duty room PC' });
    await people.getByText(backend.demoInvite()!.code).waitFor();
    await page.getByRole('button', { name: 'Add resource to Central station' }).click();
    const dialog = page.getByRole('dialog');
    await dialog.getByLabel('GPS tracker').waitFor();
    await lookAt(page, 'demo-resource-dialog');
    await dialog.getByRole('button', { name: 'Cancel' }).click();

    // The window claims the invitation with its key.
    const pair = generateKeyPairSync('ec', { namedCurve: 'P-256' });
    const claim = await s.context.request.post(`${backend.origin}/open/auth/invite/claim`, {
      data: {
        code: backend.demoInvite()!.code,
        pubkey_jwk: pair.publicKey.export({ format: 'jwk' })
      }
    });
    assert.equal(claim.status(), 200, await claim.text());
    await page.reload();
    await resources.waitFor();
    const device = page.getByRole('row', { name: /Duty room PC/ });
    await device.waitFor();
    assert.equal(await page.getByText(backend.demoInvite()!.code).count(), 0);
    await lookAt(page, 'demo-claimed-invitation');
  });

  it("shows a mission's wind; its share page's link lets a guest in on another browser", async () => {
    const page = await signInAdmin();
    const doc = await demoMission('Brann Akershuskaia');
    await page.goto(`${s.server.url}/missions/${doc}/outline`);
    await windShown(page);
    await page.locator('.editor-svg').waitFor({ state: 'attached' });
    await lookAt(page, 'demo-mission-wind-and-posts');

    // The share page makes the link and copies it.
    await s.context.grantPermissions(['clipboard-read', 'clipboard-write'], {
      origin: s.server.url
    });
    await page.getByRole('button', { name: 'Menu' }).click();
    await page.getByRole('menuitem', { name: 'Share with others' }).click();
    await page.getByRole('button', { name: '+ Share with others' }).click();
    await page.locator('[data-share-qr] svg').waitFor();
    await page.getByRole('button', { name: 'Copy link' }).click();
    await page.getByText('Link copied').waitFor();
    const link = await page.evaluate(() => navigator.clipboard.readText());
    assert.match(link, /\/join\/[A-Za-z0-9_-]+$/);

    // A guest on a browser of their own gives a name and lands on the mission, read-only.
    const guest = await runSession();
    try {
      const joining = await guest.context.newPage();
      await joining.goto(link);
      await joining.getByTestId('join-name').fill('Visitor');
      await joining.getByRole('button', { name: 'Continue' }).click();
      await joining.waitForURL(`**/missions/${doc}/**`, { timeout: 30000 });
      await joining.locator('.editor-svg').waitFor({ state: 'attached' });
      assert.equal(await joining.getByTestId('join-error').count(), 0);
      const { claims } = await control(backend, 'share-claims');
      assert.equal(claims.at(-1).document_id, doc);
      await windShown(joining);
      // Read-only: the edit tools are not offered.
      assert.equal(await joining.getByRole('button', { name: 'Draw', exact: true }).count(), 0);
      await lookAt(joining, 'demo-joined-share-link');
    } finally {
      await guest.close();
    }
  });

  it("names a new fire engine by its chip with the station's callsign, as registered", async () => {
    // A fire engine without a name on the exercise, whose station's M-1.1 is still free there.
    const doc = await demoMission('Øvelse Hovedøya');
    const { id, patch } = newSymbol('firetruck', { lat: 59.896, lng: 10.735 });
    await commitPatches(backend, doc, [patch], DEMO_TENANT);
    const page = await signInAdmin();
    await page.goto(`${s.server.url}/missions/${doc}/outline`);
    const marker = page.locator(`.symbol-layer [data-object-id="${id}"]`);
    await marker.waitFor({ timeout: 30000 });
    const box = (await marker.boundingBox())!;
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    const chips = page.locator('[data-caption-chips] .choose');
    await chips.first().waitFor();
    assert.deepEqual(await chips.allTextContents(), ['M-1.1']);
    await lookAt(page, 'demo-callsign-chip');
    await chips.first().click();
    const captioned = async () => {
      const { changes } = await control(backend, `feed/changes?document_id=${doc}`);
      return changes
        .flatMap((c: Json) => c.patches)
        .filter((p: Json) => p.object_id === id && p.path === '/caption')
        .map((p: Json) => p.value);
    };
    for (let i = 0; i < 150 && (await captioned()).length === 0; i++)
      await new Promise((r) => setTimeout(r, 100));
    assert.deepEqual(await captioned(), ['M-1.1']);
  });

  it('speaks the language the administrator chose on every page of the organisation', async () => {
    const page = await signInAdmin();
    await page.goto(`${s.server.url}/admin/${DEMO_TENANT}`);
    const settings = page.getByTestId('tenant-settings');
    await settings.getByRole('button', { name: 'Edit' }).click();
    const dialog = page.getByRole('dialog');
    await dialog.getByLabel('Language').selectOption('nb');
    await dialog.getByRole('button', { name: 'Save' }).click();
    await page.getByTestId('tenant-locale').filter({ hasText: 'Norsk' }).waitFor();

    await page.goto(`${s.server.url}/missions`);
    await page.getByRole('heading', { name: 'Oppdrag' }).waitFor({ timeout: 30000 });
    await page.getByRole('button', { name: /Nytt oppdrag/ }).waitFor();
    await lookAt(page, 'demo-missions-in-norwegian');
    const doc = await demoMission('Brann Akershuskaia');
    await page.goto(`${s.server.url}/missions/${doc}/outline`);
    await page.getByRole('button', { name: 'Meny' }).waitFor({ timeout: 30000 });
    await lookAt(page, 'demo-mission-in-norwegian');
  });
});
