// The workspace shell in Chromium against the double: the map service's static images
// for tenants outside the topographic markets, a mission whose access is removed and
// given back, signing out when the backend fails, and the side pane's divider.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import type { Page } from 'playwright-core';
import { control, type Json } from './double.ts';
import { MAP_SERVICE_HOST, MAP_SERVICE_KEY, MAP_STYLE_ID, WMS_HOST } from './mapStandIns.ts';
import {
  BOUNDS,
  card,
  joinedMission,
  openShellSession,
  plainMission,
  seed,
  settled,
  shellRig,
  signedIn,
  tenant,
  TENANT,
  until
} from './shellSession.ts';

const rig = shellRig();

const staticImage = (width: number, height: number) =>
  `${MAP_SERVICE_HOST}/maps/${MAP_STYLE_ID}/static/` +
  `${[BOUNDS.west, BOUNDS.south, BOUNDS.east, BOUNDS.north].map((v) => v.toFixed(7)).join(',')}` +
  `/${width}x${height}.png?key=${MAP_SERVICE_KEY}`;

describe('thumbnails outside the topographic markets', () => {
  it('a DK tenant gets the static image of the bounds, 200 × 200 and 400 × 200 on a phone, never the WMS', async () => {
    await tenant(rig, { country: 'DK', locale: 'da' });
    const doc = await seed(rig, plainMission('Kort'));
    const page = await signedIn(rig);
    await page.goto(`${rig.s.server.url}/missions`);
    const thumbnail = card(page, doc).getByTestId('thumbnail');
    await thumbnail.waitFor();
    await until(() => thumbnail.evaluate((img: HTMLImageElement) => img.naturalWidth === 200));
    assert.ok(rig.maps.requests.includes(staticImage(200, 200)), rig.maps.requests.join('\n'));
    await page.setViewportSize({ width: 390, height: 844 });
    await page.reload();
    await until(() => thumbnail.evaluate((img: HTMLImageElement) => img.naturalWidth === 400));
    assert.ok(rig.maps.requests.includes(staticImage(400, 200)));
    assert.deepEqual(
      rig.maps.requests.filter((r) => r.startsWith(WMS_HOST)),
      []
    );
  });
});

describe('access removed and given back', () => {
  // Access goes; the next upload of the mission is refused with 403.
  async function revoke(page: Page, doc: string, tenantId = TENANT): Promise<void> {
    await control(rig.backend, 'feed/access', {
      document_id: doc,
      tenant: tenantId,
      scope: 'none'
    });
    await page.evaluate(() => {
      const opened = (window as Json).__quorbelMission;
      opened.model.setMapSettings({ description: 'after the access went' });
      opened.model.commit();
    });
  }

  it('the overlay offers the list; given back, the page reloads once and shows the mission', async () => {
    const doc = await seed(rig, plainMission('Tilgang'));
    const page = await signedIn(rig);
    let loads = 0;
    page.on('load', () => loads++);
    await page.goto(`${rig.s.server.url}/missions/${doc}/outline`);
    await until(async () => (await page.getByTestId('mission-name').textContent()) === 'Tilgang');
    await revoke(page, doc);
    const overlay = page.getByRole('alertdialog', { name: 'Access removed' });
    await overlay.waitFor();
    assert.match(
      (await overlay.textContent()) ?? '',
      /You no longer have access to this map\. If you think this is a mistake, contact the person who shared it with you\./
    );
    assert.equal(await overlay.getByRole('button', { name: 'Back to overview' }).count(), 1);
    const before = loads;
    await control(rig.backend, 'feed/access', { document_id: doc, tenant: TENANT, scope: 'rw' });
    await until(async () => loads > before, 20000, 'the reload');
    await page.getByTestId('map-pane').waitFor();
    assert.equal(await overlay.count(), 0);
    // The listing goes on saying the mission is there: no second reload.
    await new Promise((r) => setTimeout(r, 11000));
    assert.equal(loads, before + 1);
    await revoke(page, doc);
    await overlay.getByRole('button', { name: 'Back to overview' }).click();
    await page.waitForURL(/\/missions$/);
  });

  it('a guest sees the overlay without a button', async () => {
    const s = await openShellSession(rig);
    const { link_token } = await control(rig.backend, 'link_tokens', { tenant_id: TENANT });
    const page = await s.context.newPage();
    await page.goto(`${s.server.url}/join/${link_token}`);
    await page.getByTestId('join-name').fill('Kari');
    await page.getByRole('button', { name: 'Continue' }).click();
    const { doc, tenant: claimTenant } = await joinedMission(rig, page, plainMission('Gjest'));
    await revoke(page, doc, claimTenant);
    const overlay = page.getByRole('alertdialog', { name: 'Access removed' });
    await overlay.waitFor();
    assert.equal(await overlay.getByRole('button').count(), 0);
  });
});

describe('signing out', () => {
  it('a logout answered 500 still ends on /confirmed-logout', async () => {
    const page = await signedIn(rig);
    await page.goto(`${rig.s.server.url}/missions`);
    await page.getByTestId('missions-page').waitFor();
    await control(rig.backend, 'faults', { path: '/api/logout', status: 500, times: 1 });
    await page.getByRole('button', { name: 'Settings' }).click();
    await page.getByRole('menuitem', { name: 'Sign out...' }).click();
    await page.getByRole('button', { name: 'OK' }).click();
    await page.waitForURL(/\/confirmed-logout$/);
    const logouts = (await control(rig.backend, 'log')).requests.filter(
      (r: Json) => r.path === '/api/logout'
    );
    assert.deepEqual(
      logouts.map((r: Json) => r.status),
      [500]
    );
    assert.ok(
      rig.s.console.some((l) => l.startsWith('[Logout] API call failed (continuing anyway):'))
    );
  });
});

describe('the side pane divider', () => {
  it('follows the pointer up to 80 % of the width; released below 300 px it closes the pane, which opens again at 580 px', async () => {
    const doc = await seed(rig, plainMission('Panel'));
    const page = await signedIn(rig);
    await page.goto(`${rig.s.server.url}/missions/${doc}/outline/information`);
    const pane = page.getByTestId('side-pane');
    await pane.waitFor();
    const width = async () => (await pane.boundingBox())!.width;
    await until(async () => (await width()) === 580, 5000, 'the pane at 580 px');
    // The pane slides open at its full width: the divider's place is read once it stands.
    const handle = page.getByTestId('pane-divider');
    await settled(handle);
    const divider = (await handle.boundingBox())!;
    const y = divider.y + divider.height / 2;
    const x = divider.x + divider.width / 2;
    await page.mouse.move(x, y);
    await page.mouse.down();
    // Under 5 px nothing moves.
    await page.mouse.move(x - 4, y);
    assert.equal(await width(), 580);
    await page.mouse.move(x - 130, y, { steps: 5 });
    assert.equal(await width(), 450);
    await page.mouse.move(1270, y, { steps: 5 });
    assert.equal(await width(), 1280 * 0.8);
    await page.mouse.move(x - 290, y, { steps: 10 });
    assert.equal(await width(), 90);
    assert.match((await pane.getAttribute('class')) ?? '', /will-close/);
    await page.mouse.up();
    await page.waitForURL(new RegExp(`/missions/${doc}/outline$`));
    await pane.waitFor({ state: 'detached' });
    await page
      .getByRole('navigation', { name: 'pages' })
      .getByRole('button', { name: 'Info' })
      .click();
    await pane.waitFor();
    await until(async () => (await width()) === 580, 5000, 'the pane at 580 px again');
  });
});
