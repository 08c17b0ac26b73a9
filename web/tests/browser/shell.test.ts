// The workspace shell in Chromium: the mission list, a new mission, the locked banner
// and the mission menu, against the backend double and the map stand-ins.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import type { Page } from 'playwright-core';
import { control, hook, type Json } from './double.ts';
import { lookAt } from './harness.ts';
import { WMS_HOST } from './mapStandIns.ts';
import {
  BOUNDS,
  card,
  changes as changesOf,
  commit,
  listing as listingOf,
  plainMission,
  seed as seedOf,
  shellRig,
  signedIn as signIn,
  type SignIn,
  tenant,
  TENANT,
  until
} from './shellSession.ts';

const rig = shellRig();
const listing = () => listingOf(rig);
const changes = (doc: string) => changesOf(rig, doc);
const seed = (settings: Json, scope = 'rw') => seedOf(rig, settings, { scope });
const signedIn = (options: SignIn = {}) => signIn(rig, options);

/** The last signed-in device becomes an administrator's of tenant-1. */
async function administrator(): Promise<void> {
  const device = (await control(rig.backend, 'devices')).at(-1);
  const { person_id } = await control(rig.backend, 'admin/persons', {
    email: 'admin@tenant.test',
    name: 'Kari Admin',
    tenants: { [TENANT]: { scopes: ['read', 'write', 'admin'] } }
  });
  await control(rig.backend, 'admin/bind', { credential_id: device.credential_id, person_id });
}

describe('new mission', () => {
  it('area, stub place name, an ending kind and Create: stored with gps on, listed in one step back', async () => {
    await tenant(rig, { bounds: BOUNDS, has_gps_trackers: true });
    const page = await signedIn({
      init: [
        `window.__fakeGeocoder = { hang: false, asked: [], results: [
          { types: ['street_address'], formatted_address: 'Storgata 5, 0184 Oslo, Norway' },
          { types: ['locality'], formatted_address: 'Oslo, Norway' }] };`
      ]
    });
    await page.goto(`${rig.s.server.url}/missions`);
    const entries = await page.evaluate(() => history.length);
    await page.getByTestId('new-mission').click();
    await page.waitForURL(/\/missions\/new$/);
    await page.getByTestId('edit-bounds-select').click();
    await page.getByTestId('mission-details').waitFor();
    await until(async () => (await page.getByTestId('mission-name').inputValue()) !== '', 10000);
    const name = await page.getByTestId('mission-name').inputValue();
    assert.match(name, /^(Storgata 5|Oslo|\d\d\.\d\d\.\d{4} #1)$/);
    // The area editor under the sheet is out of reach: its Back, search and Select area
    // take no focus, and the keys never land in it.
    const details = page.getByTestId('mission-details');
    const editor = page.getByTestId('edit-map-bounds');
    for (const control of [
      editor.getByRole('button', { name: 'Back' }),
      editor.getByTestId('edit-bounds-select'),
      editor.getByTestId('place-search')
    ]) {
      await control.evaluate((e) => (e as HTMLElement).focus());
      assert.equal(
        await editor.evaluate((e) => e.contains(document.activeElement)),
        false,
        `${await control.evaluate((e) => e.outerHTML.slice(0, 60))} took the focus`
      );
    }
    for (let i = 0; i < 12; i++) {
      await page.keyboard.press('Tab');
      const inSheet = await details.evaluate((d) => {
        const active = document.activeElement;
        return !active || active === document.body || d.contains(active);
      });
      assert.ok(inSheet, `Tab ${i + 1} left the details sheet`);
    }
    // The organisation tracks vehicles: each kind names whether it records positions.
    await page.getByLabel('Live incident, GPS tracking on').check();
    await page.getByTestId('create-mission').click();
    await page.waitForURL(/\/missions$/);
    await until(async () => (await listing()).length === 1, 15000, 'the new mission');
    const [row] = await listing();
    assert.equal(row.kind, 'real');
    assert.equal(row.name, name);
    const [created] = await changes(row.document_id);
    const settings = created.patches[0].value;
    assert.equal(settings.gps, true);
    assert.deepEqual(Object.keys(settings.bounds).sort(), ['east', 'north', 'south', 'west']);
    // Create went back to the list: one entry was pushed for the new-mission page, and
    // the list is the entry before it.
    assert.equal(await page.evaluate(() => history.length), entries + 1);
    await page.goForward();
    await page.waitForURL(/\/missions\/new$/);
  });

  it('starts at the area the administrator saved on the tenant page', async () => {
    await tenant(rig, { bounds: BOUNDS });
    const page = await signedIn();
    await administrator();
    const mapIdle = () =>
      page.waitForFunction(() => {
        const e2e = (window as Json).__QUORBEL_E2E__;
        return e2e.mapIdle === true && e2e.mapsPending === 0;
      });
    /** The geographic point at the middle of the area editor's map. */
    const editorCentre = () =>
      page.evaluate(() => {
        const map = document.querySelector('[data-testid="edit-map-bounds"] .maplibregl-map')!;
        const { width, height } = map.getBoundingClientRect();
        return (window as Json).__QUORBEL_E2E__.editorUnproject(width / 2, height / 2);
      });

    // The administrator drags the area 200 px east and 100 px south and saves it.
    await page.goto(`${rig.s.server.url}/admin/${TENANT}`);
    await page.getByRole('button', { name: 'Change area' }).last().click();
    const editor = page.getByTestId('edit-map-bounds');
    await editor.waitFor();
    await mapIdle();
    const box = (await editor.locator('.maplibregl-map').boundingBox())!;
    const [x, y] = [box.x + box.width / 2, box.y + box.height / 2];
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x - 200, y - 100, { steps: 10 });
    await page.mouse.up();
    await mapIdle();
    await page.getByTestId('edit-bounds-select').click();
    await editor.waitFor({ state: 'detached' });
    const saved = (await hook(page, 'request', 'GET', `/admin-api/tenants/${TENANT}`)).body.bounds;
    const middle = (b: Json) => ({ lng: (b.west + b.east) / 2, lat: (b.south + b.north) / 2 });
    const [was, now] = [middle(BOUNDS), middle(saved)];
    assert.ok(now.lng - was.lng > 0.001, `the area moved east: ${JSON.stringify(saved)}`);

    // "New mission" opens the area editor on the saved area, not the old one.
    await page.goto(`${rig.s.server.url}/missions`);
    await page.getByTestId('new-mission').click();
    await page.waitForURL(/\/missions\/new$/);
    await editor.waitFor();
    await mapIdle();
    await lookAt(page, 'new-mission-tenant-area');
    const centre = await editorCentre();
    const near = (a: number, b: number, span: number) => Math.abs(a - b) < span / 20;
    assert.ok(
      near(centre.lng, now.lng, saved.east - saved.west) &&
        near(centre.lat, now.lat, saved.north - saved.south),
      `the editor starts at ${JSON.stringify(centre)}, the saved area's middle is ${JSON.stringify(now)}`
    );
  });

  it('without WebGL and with no organisation area, "Select area" is off and the notice says why', async () => {
    const page = await signedIn({ args: ['--disable-3d-apis'] });
    await page.goto(`${rig.s.server.url}/missions`);
    await page.getByTestId('new-mission').click();
    const editor = page.getByTestId('edit-map-bounds');
    const notice = editor.getByTestId('map-cannot-draw');
    await notice.waitFor();
    assert.match(
      (await notice.textContent()) ?? '',
      /“Select area” is off: without a map it takes the organization’s area, and none is set\. An administrator sets it under Area in the administration\./
    );
    assert.equal(await page.getByTestId('edit-bounds-select').isDisabled(), true);
    await editor.evaluate((el) => Promise.all(el.getAnimations().map((a) => a.finished)));
    await lookAt(page, 'new-mission-cannot-draw-no-area');
  });

  it('without WebGL every map says it cannot be drawn: a mission is made on the organisation area, the tenant and tracker pages work', async () => {
    await tenant(rig, { bounds: BOUNDS });
    // A browser without WebGL: the map library cannot make its context.
    const page = await signedIn({ args: ['--disable-3d-apis'] });
    const uncaught: string[] = [];
    page.on('pageerror', (error) => uncaught.push(error.message));
    await page.goto(`${rig.s.server.url}/missions`);
    await page.getByTestId('new-mission').click();
    await page.waitForURL(/\/missions\/new$/);
    const editor = page.getByTestId('edit-map-bounds');
    const notice = editor.getByTestId('map-cannot-draw');
    await notice.waitFor();
    assert.match(
      (await notice.textContent()) ?? '',
      /This browser or device cannot draw the map: WebGL 2 is not available\.\s*Turn on hardware acceleration.*\s*“Select area” takes the area the map would have opened at\./
    );
    await editor.evaluate((el) => Promise.all(el.getAnimations().map((a) => a.finished)));
    await lookAt(page, 'new-mission-cannot-draw');
    await page.getByTestId('edit-bounds-select').click();
    await page.getByTestId('mission-details').waitFor();
    await until(async () => (await page.getByTestId('mission-name').inputValue()) !== '', 10000);
    await page.getByLabel('Other').check();
    await lookAt(page, 'new-mission-details-cannot-draw');
    await page.getByTestId('create-mission').click();
    await page.waitForURL(/\/missions$/);
    await until(async () => (await listing()).length === 1, 15000, 'the new mission');
    const [created] = await changes((await listing())[0].document_id);
    assert.deepEqual(created.patches[0].value.bounds, BOUNDS);

    // Back from the area editor still leaves it.
    await page.getByTestId('new-mission').click();
    await notice.waitFor();
    await editor.getByRole('button', { name: 'Back' }).click();
    await page.waitForURL(/\/missions$/);

    // The administrator's area thumbnail and a tracker's trail say so in their boxes.
    await administrator();
    await page.goto(`${rig.s.server.url}/admin/${TENANT}`);
    const thumbnail = page.getByTestId('bounds-thumbnail').first();
    await thumbnail.getByTestId('map-cannot-draw').waitFor();
    await thumbnail.scrollIntoViewIfNeeded();
    await lookAt(page, 'admin-area-cannot-draw');
    const at = new Date().toISOString();
    const fix = { at, latitude: 59.91, longitude: 10.74, satellites: 9 };
    await control(rig.backend, 'admin/gps', {
      tenant_id: TENANT,
      trackers: [
        { shortcode: 'T1', hardware: 'FMB920', last_sample: { at, satellites: 9 }, last_fix: fix }
      ],
      trails: { T1: [fix] }
    });
    await page.goto(`${rig.s.server.url}/admin/${TENANT}/gps?tracker=T1&range=1h`);
    await page.getByTestId('tracker-map').getByTestId('map-cannot-draw').waitFor();
    await page.getByTestId('trail-count').waitFor();
    await lookAt(page, 'tracker-cannot-draw');
    assert.deepEqual(uncaught, []);
  });

  it('a hung lookup gives the default name after 5 s; a typed name stays', async () => {
    const page = await signedIn({
      init: [`window.__fakeGeocoder = { hang: true, asked: [], results: [] };`]
    });
    await page.goto(`${rig.s.server.url}/missions/new`);
    await page.waitForFunction(() => (window as Json).__QUORBEL_E2E__?.mapIdle === true);
    const started = Date.now();
    await page.getByTestId('edit-bounds-select').click();
    await page.getByTestId('address-lookup').waitFor();
    await page.waitForTimeout(3500);
    assert.equal(await page.getByTestId('mission-name').inputValue(), '');
    await until(async () => /#1$/.test(await page.getByTestId('mission-name').inputValue()), 8000);
    assert.ok(Date.now() - started >= 4900, 'not before 5 s');
    await page.getByTestId('mission-name').fill('Brann');
    await page.getByTestId('mission-details').getByRole('button', { name: 'Back' }).click();
    await page.getByTestId('edit-bounds-select').click();
    await page.waitForTimeout(6000);
    assert.equal(await page.getByTestId('mission-name').inputValue(), 'Brann');
  });
});

describe('mission list', () => {
  it('a request the browser aborts as the page is left logs no error; one that fails while staying does', async () => {
    // The browser's abort of a request whose page is left, as Firefox (AbortError) and
    // WebKit (a network TypeError) give it: "/api/device" hangs until the page goes. The
    // page's console errors are kept in the tab's session storage across the navigation.
    const page = await signedIn({
      init: [
        `(() => {
          const error = console.error.bind(console);
          console.error = (...args) => {
            const kept = JSON.parse(sessionStorage.getItem('errors') ?? '[]');
            kept.push(args.map(String).join(' '));
            sessionStorage.setItem('errors', JSON.stringify(kept));
            error(...args);
          };
          const style = sessionStorage.getItem('abort-style');
          const fetch = window.fetch.bind(window);
          window.fetch = (input, init) => {
            const url = String(input instanceof Request ? input.url : input);
            if (!style || !url.endsWith('/api/device')) return fetch(input, init);
            if (style === 'fail') return Promise.reject(new TypeError('Failed to fetch'));
            return new Promise((_, reject) =>
              addEventListener('pagehide', () =>
                reject(style === 'abort'
                  ? new DOMException('The operation was aborted.', 'AbortError')
                  : new TypeError('Load failed'))));
          };
        })();`
      ]
    });
    const kept = () => page.evaluate(() => JSON.parse(sessionStorage.getItem('errors') ?? '[]'));
    const deviceErrors = async () =>
      ((await kept()) as string[]).filter((l) => l.includes('Failed to load device info'));
    for (const style of ['abort', 'load-failed']) {
      await page.evaluate((s) => sessionStorage.setItem('abort-style', s), style);
      await page.goto(`${rig.s.server.url}/missions`);
      await page.getByTestId('new-mission').waitFor();
      // A full page load away from the list while its request is open.
      await page.goto(`${rig.s.server.url}/enrollment/sign-in?left=${style}`);
      await page.waitForLoadState('load');
      assert.deepEqual(await deviceErrors(), [], style);
    }
    await page.evaluate(() => sessionStorage.setItem('abort-style', 'fail'));
    await page.goto(`${rig.s.server.url}/missions`);
    await until(async () => (await deviceErrors()).length === 1, 10000, 'the logged failure');
  });

  it('an end 30 s after the start is refused; kind Other removes the end', async () => {
    const start = new Date(Date.now() - 3600000).toISOString();
    const doc = await seed({
      name: 'Brann',
      kind: 'real',
      start_at: start,
      bounds: BOUNDS,
      labels: []
    });
    const page = await signedIn();
    await page.goto(`${rig.s.server.url}/missions`);
    await card(page, doc).getByRole('button', { name: 'More options' }).click();
    await page.getByRole('menuitem', { name: 'End mission' }).click();
    const at = new Date(Date.parse(start) + 30000);
    const two = (n: number) => String(n).padStart(2, '0');
    await page
      .locator('#mission-end')
      .fill(`${at.getFullYear()}-${two(at.getMonth() + 1)}-${two(at.getDate())}`);
    await page.locator('#mission-end-time').fill(`${two(at.getHours())}:${two(at.getMinutes())}`);
    await page.getByRole('button', { name: 'End', exact: true }).click();
    await page.getByTestId('end-error').waitFor();
    assert.equal(
      await page.getByTestId('end-error').textContent(),
      'The end must be at least one minute after the start.'
    );
    await page.getByRole('button', { name: 'Cancel' }).click();

    await commit(rig, doc, [
      {
        object_id: doc,
        object_type: 'mapsettings',
        op: 'add',
        path: '/end_at',
        value: new Date().toISOString()
      }
    ]);
    await until(
      async () => (await card(page, doc).textContent())?.includes('Ended incident') ?? false
    );
    await card(page, doc).getByRole('button', { name: 'More options' }).click();
    await page.getByRole('menuitem', { name: 'Edit' }).click();
    await page.getByTestId('edit-kind').selectOption('other');
    await page.getByRole('button', { name: 'Save' }).click();
    await until(async () => (await listing())[0]?.end_at == null, 15000, 'the end removed');
  });

  it('topographic thumbnails come from the WMS; unreachable holds uncached cards and New mission', async () => {
    const doc = await seed(plainMission('Kart'));
    const page = await signedIn();
    await page.goto(`${rig.s.server.url}/missions`);
    await card(page, doc).getByTestId('thumbnail').waitFor();
    await until(async () =>
      rig.maps.requests.some((r) => r.startsWith(`${WMS_HOST}/skwms1/wms.topo`))
    );
    assert.ok(!rig.maps.requests.some((r) => r.includes('/static/')), 'no static image in NO');
    await control(rig.backend, 'feed/down', { on: true });
    await until(
      async () => await page.getByTestId('new-mission').isDisabled(),
      30000,
      'unreachable'
    );
    assert.equal(await card(page, doc).getAttribute('data-held'), 'true');
  });
});

describe('locked missions', () => {
  it('an ended live incident: rw offers Reopen, which removes end_at; r has no button and no ⋯', async () => {
    const settings = {
      name: 'Ended',
      kind: 'real',
      start_at: new Date(Date.now() - 7200000).toISOString(),
      end_at: new Date(Date.now() - 3600000).toISOString(),
      bounds: BOUNDS,
      labels: []
    };
    const rw = await seed(settings);
    const r = await seed(settings, 'r');
    const page = await signedIn();
    await page.goto(`${rig.s.server.url}/missions`);
    await card(page, r).waitFor();
    assert.equal(await card(page, r).getByRole('button', { name: 'More options' }).count(), 0);
    await page.goto(`${rig.s.server.url}/missions/${r}/outline`);
    await page.getByTestId('locked-banner').waitFor();
    assert.equal(await page.getByTestId('locked-banner').getByRole('button').count(), 0);
    await page.goto(`${rig.s.server.url}/missions/${rw}/outline`);
    await page.getByTestId('locked-banner').getByRole('button', { name: 'Reopen' }).click();
    await page.getByTestId('locked-banner').waitFor({ state: 'detached' });
    await until(
      async () => (await page.getByTestId('mission-readonly').textContent()) === 'no',
      5000
    );
    await until(async () =>
      (await changes(rw)).some((c: Json) =>
        c.patches.some((p: Json) => p.op === 'remove' && p.path === '/end_at')
      )
    );
  });
});

describe('mission menu', () => {
  it('"Back to mission list" reaches the list in one step from a mission opened from it', async () => {
    const doc = await seed(plainMission('Nav'));
    const page = await signedIn();
    await page.goto(`${rig.s.server.url}/missions`);
    const before = await page.evaluate(() => history.length);
    await card(page, doc).locator('a.open').click();
    await page.waitForURL(/\/outline/);
    await page.getByRole('button', { name: 'Info' }).click();
    await page.waitForURL(/\/outline\/information/);
    await page.getByRole('button', { name: 'ELS', exact: true }).click();
    await page.waitForURL(/\/outline\/els/);
    await page.getByRole('button', { name: 'Menu' }).click();
    await page.getByRole('menuitem', { name: 'Back to mission list' }).click();
    await page.waitForURL(/\/missions$/);
    assert.equal(await page.evaluate(() => history.length), before + 1);
  });

  it('entered by URL, "Back to mission list" replaces the mission page', async () => {
    const doc = await seed(plainMission('Direct'));
    const page = await signedIn();
    await page.goto(`${rig.s.server.url}/missions/${doc}/outline`);
    await page.getByTestId('map-pane').waitFor();
    const before = await page.evaluate(() => history.length);
    await page.getByRole('button', { name: 'Menu' }).click();
    await page.getByRole('menuitem', { name: 'Back to mission list' }).click();
    await page.waitForURL(/\/missions$/);
    assert.equal(await page.evaluate(() => history.length), before);
  });
});

describe('page navigation', () => {
  const pages = (page: Page) => page.getByRole('navigation', { name: 'pages' });

  it('satellite, Info and the outline again keep the pane and replace the entry; Back from the pane reaches the list', async () => {
    const doc = await seed(plainMission('Rundtur'));
    const page = await signedIn();
    await page.goto(`${rig.s.server.url}/missions`);
    const before = await page.evaluate(() => history.length);
    await card(page, doc).locator('a.open').click();
    await page.waitForURL(/\/outline$/);
    await pages(page).getByRole('button', { name: 'Satellite' }).click();
    await page.waitForURL(/\/satellite$/);
    await pages(page).getByRole('button', { name: 'Info' }).click();
    await page.waitForURL(/\/satellite\/information$/);
    await pages(page).getByRole('button', { name: 'Outline' }).click();
    await page.waitForURL(/\/outline\/information$/);
    assert.equal(await page.getByTestId('side-pane').getAttribute('data-page'), 'information');
    assert.equal(await page.evaluate(() => history.length), before + 1);
    await page.goBack();
    await page.waitForURL(/\/missions$/);
    await card(page, doc).waitFor();
    // The one entry of the mission is its last page.
    await page.goForward();
    await page.waitForURL(new RegExp(`/missions/${doc}/outline/information$`));
  });

  it("the browser's Back from the mission page reaches the list", async () => {
    const doc = await seed(plainMission('Tilbake'));
    const page = await signedIn();
    await page.goto(`${rig.s.server.url}/missions`);
    await card(page, doc).locator('a.open').click();
    await page.waitForURL(/\/outline$/);
    await page.getByTestId('map-pane').waitFor();
    await page.goBack();
    await page.waitForURL(/\/missions$/);
    await card(page, doc).waitFor();
  });

  it('satellite imagery that fails goes back to the outline in place of the entry', async () => {
    const doc = await seed(plainMission('Uten satellitt'));
    const page = await signedIn({ failSatellite: true });
    await page.goto(`${rig.s.server.url}/missions/${doc}/outline`);
    await page.getByTestId('map-pane').waitFor();
    const before = await page.evaluate(() => history.length);
    await pages(page).getByRole('button', { name: 'Satellite' }).click();
    await page.waitForURL(/\/satellite$/);
    await page.getByRole('button', { name: 'OK' }).click();
    await page.waitForURL(/\/outline$/);
    assert.equal(await page.evaluate(() => history.length), before);
  });
});
