// The mission page with its tools in Chromium against the backend double: each side-pane
// page opened from the page buttons stores an edit, the map canvas stays mounted across
// pane switches, and the symbol card reaches the hazard editor and the organisation's
// fields of the symbol editor.
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { after, afterEach, before, beforeEach, describe, it } from 'node:test';
import type { Page } from 'playwright-core';
import {
  type Backend,
  commitPatches,
  control,
  hook,
  hooksReady,
  type Json,
  newSymbol,
  resetToTenant,
  settingsPatch,
  startBackend
} from './double.ts';
import { lookAt, openSession, type Session, until } from './harness.ts';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { type MapStandIns, startMapStandIns } from './mapStandIns.ts';

const TENANT = 'tenant-1';
const BOUNDS = { north: 59.92, south: 59.9, east: 10.76, west: 10.72 };
let backend: Backend;
let maps: MapStandIns;
let s: Session | undefined;
let invites = 0;

const changes = async (doc: string): Promise<Json[]> =>
  (await control(backend, `feed/changes?document_id=${doc}`)).changes;
const paths = (change: Json): string[] => change.patches.map((p: Json) => p.path);

const symbol = (type: string, lng: number, extra: Json = {}) =>
  newSymbol(type, { lat: 59.91, lng }, extra);

async function seed(objects: Json[] = []): Promise<string> {
  const doc = randomUUID();
  await commitPatches(
    backend,
    doc,
    [
      settingsPatch(doc, {
        name: 'Panes',
        kind: 'other',
        start_at: new Date().toISOString(),
        bounds: BOUNDS,
        labels: []
      }),
      ...objects
    ],
    TENANT
  );
  return doc;
}

/** A page signed in as a new device of tenant-1, on the outline page of the mission. */
async function missionPage(
  doc: string,
  options: {
    viewport?: { width: number; height: number };
    touch?: boolean;
    path?: string;
    args?: string[];
    /** Wait for the map view (a browser that cannot draw it has none). */
    map?: boolean;
  } = {}
): Promise<Page> {
  s = await openSession({
    hostRules: [...maps.hostRules(), ...maps.google.hostRules],
    viewport: options.viewport,
    touch: options.touch,
    args: [...maps.google.args, ...(options.args ?? [])]
  });
  await s.context.addInitScript((origin) => {
    (window as Json).__QUORBEL_API_ORIGIN__ = origin;
    (window as Json).__QUORBEL_E2E__ = { mapsPending: 0 };
  }, backend.origin);
  const page = await s.context.newPage();
  await page.goto(`${s.server.url}/internal`);
  await hooksReady(page);
  const code = `MP-${++invites}`;
  await control(backend, 'invites', { code, tenant_id: TENANT, tenant_name: 'Test Tenant' });
  const login = await hook(page, 'inviteLogin', code);
  assert.equal(login.ok, true, JSON.stringify(login));
  await page.goto(`${s.server.url}/missions/${doc}/${options.path ?? 'outline'}`);
  if (options.map === false) return page;
  await page.locator('.editor-svg').waitFor({ state: 'attached', timeout: 30000 });
  await until(
    () => page.evaluate(() => !!(window as Json).__quorbelMapView?.view()),
    30000,
    'the map view'
  );
  return page;
}

async function openEditorOf(page: Page, id: string): Promise<void> {
  const marker = page.locator(`.symbol-layer [data-object-id="${id}"]`);
  await marker.waitFor();
  const b = (await marker.boundingBox())!;
  await page.mouse.click(b.x + b.width / 2, b.y + b.height / 2);
  await page.getByTestId('symbol-card').locator('[role="button"]').first().click();
}

/** A page button of the wide-screen navigation. */
const nav = (page: Page, name: string) =>
  page.getByRole('navigation', { name: 'pages' }).getByRole('button', { name, exact: true });

async function typeInSheet(page: Page, field: string, text: string): Promise<void> {
  await page.locator(`[data-field="${field}"]`).click();
  await page.locator('[data-testid="text-field"] .ProseMirror').click();
  await page.keyboard.type(text);
  await page.getByRole('button', { name: 'Save' }).click();
}

before(async () => {
  backend = await startBackend();
  maps = await startMapStandIns();
});
after(async () => {
  await backend?.close();
  await maps?.close();
});
beforeEach(() => resetToTenant(backend, TENANT, BOUNDS));
afterEach(async () => {
  await s?.close();
  s = undefined;
});

describe('mission panes', () => {
  it('Info, Plan, ELS and SCBA each store an edit; the map canvas is never remounted', async () => {
    const doc = await seed();
    await control(backend, 'feed/directory', {
      document_id: doc,
      users: [{ id: 'u1', name: 'Kari Nordmann', phone: '', email: '', tenant_name: 'Oslo' }]
    });
    const page = await missionPage(doc);
    // A mark on the canvas element: a remounted canvas would come without it.
    await page.evaluate(() => {
      (document.querySelector('[data-testid="map-editor"]') as Json).__paneMark = 'kept';
    });
    const mark = () =>
      page.evaluate(
        () => (document.querySelector('[data-testid="map-editor"]') as Json | null)?.__paneMark
      );
    const pane = page.getByTestId('side-pane');

    await nav(page, 'Info').click();
    await page.waitForURL(/\/outline\/information$/);
    assert.equal(await pane.getAttribute('data-page'), 'information');
    await typeInSheet(page, 'notes', 'Key in the box');
    await until(async () => (await changes(doc)).length === 2, 20000, 'the information edit');

    await nav(page, 'Operations').click();
    await page.waitForURL(/\/outline\/plan$/);
    await typeInSheet(page, 'situation', 'Smoke on floor 2');
    await until(async () => (await changes(doc)).length === 3, 20000, 'the plan edit');

    await nav(page, 'ELS').click();
    await page.waitForURL(/\/outline\/els$/);
    await page.locator('.root-box').click();
    const select = page.locator('#els-leader');
    await until(async () => (await select.locator('option').count()) > 2, 20000, 'the directory');
    await select.selectOption({ label: 'Kari Nordmann' });
    await page.getByRole('button', { name: 'Save' }).click();
    await until(async () => (await changes(doc)).length === 4, 20000, 'the delegation');
    const delegation = (await changes(doc))[3];
    assert.ok(
      delegation.patches.some((p: Json) => p.path === '/leader' && p.value === 'Kari Nordmann')
    );

    await nav(page, 'SCBA').click();
    await page.waitForURL(/\/outline\/scba$/);
    // A fresh log gets its first team and timer in one change.
    await until(async () => (await changes(doc)).length === 5, 20000, 'the first team');
    assert.match((await page.getByTestId('scba-team-button').textContent()) ?? '', /Team 1/);
    await page.getByTestId('scba-measure').click();
    await page.getByTestId('pressure-input').fill('300');
    await page.getByRole('button', { name: 'Register' }).click();
    await until(async () => (await changes(doc)).length === 6, 20000, 'the reading');

    // Every pane switch and the closing left the same canvas element in place.
    await page.getByRole('button', { name: 'Close' }).click();
    await page.waitForURL(/\/outline$/);
    assert.equal(await mark(), 'kept');
  });

  it('without WebGL the map area says the map cannot be drawn; the SCBA page still stores a reading', async () => {
    const doc = await seed();
    // A browser without WebGL: the map library cannot make its context.
    const page = await missionPage(doc, { args: ['--disable-3d-apis'], map: false });
    const uncaught: string[] = [];
    page.on('pageerror', (error) => uncaught.push(error.message));
    const notice = page.getByTestId('map-cannot-draw');
    await notice.waitFor();
    assert.match(
      (await notice.textContent()) ?? '',
      /This browser or device cannot draw the map: WebGL 2 is not available\.\s*Turn on hardware acceleration/
    );
    await lookAt(page, 'map-cannot-draw');

    await nav(page, 'SCBA').click();
    await page.waitForURL(/\/outline\/scba$/);
    await until(async () => (await changes(doc)).length === 2, 20000, 'the first team');
    await page.getByTestId('scba-measure').click();
    await page.getByTestId('pressure-input').fill('300');
    await page.getByRole('button', { name: 'Register' }).click();
    await until(async () => (await changes(doc)).length === 3, 20000, 'the reading');
    await page.getByRole('button', { name: 'Close' }).click();
    await page.waitForURL(/\/outline$/);
    await notice.waitFor();
    // The failure is handled: no unhandled rejection, and the start did not fail otherwise.
    assert.deepEqual(uncaught, []);
    assert.deepEqual(
      s!.console.filter((line) => /failed to start/.test(line)),
      []
    );
  });

  it("on a phone the symbol editor's fields stay inside the dialog", async () => {
    const engine = symbol('firetruck', 10.74);
    const doc = await seed([engine.patch]);
    const page = await missionPage(doc, { viewport: { width: 390, height: 844 } });
    await openEditorOf(page, engine.id);
    await page.getByTestId('symbol-editor').waitFor();
    const dialog = page.getByRole('dialog');
    const edges = await page.getByTestId('symbol-editor').evaluate((editor) => {
      // The box that scrolls the dialog's content, and where each field ends.
      let box = editor.parentElement!;
      while (getComputedStyle(box).overflowX === 'visible') box = box.parentElement!;
      const r = box.getBoundingClientRect();
      const inner = r.left + box.clientLeft + box.clientWidth;
      const fields = [...editor.querySelectorAll('input, textarea')].map((f) => ({
        field: f.getAttribute('data-field'),
        right: Math.round(f.getBoundingClientRect().right)
      }));
      return { inner: Math.round(inner), sideways: box.scrollWidth > box.clientWidth, fields };
    });
    assert.equal(edges.sideways, false, JSON.stringify(edges));
    for (const f of edges.fields) assert.ok(f.right <= edges.inner, JSON.stringify(edges));
    const names = edges.fields.map((f) => f.field);
    assert.ok(names.includes('caption') && names.includes('comment'), names.join());
    await lookAt(dialog, 'phone-symbol-editor');
  });

  it('the hazard card opens the hazard editor; its save is stored', async () => {
    const hazard = symbol('cbrne', 10.75, { radius: 300 });
    const doc = await seed([hazard.patch]);
    const page = await missionPage(doc);
    await openEditorOf(page, hazard.id);
    await page.locator('[data-condition="2-3-small"]').click();
    await page.getByTestId('distance-red').fill('2500');
    await page.getByRole('button', { name: 'Save' }).click();
    await until(async () => (await changes(doc)).length === 2, 20000, 'the hazard');
    const byPath = Object.fromEntries(
      (await changes(doc))[1].patches.map((p: Json) => [p.path, p.value])
    );
    assert.equal(byPath['/radius'], 2500);
    assert.equal(byPath['/dangerInfo'].radiusAgainstWind, 50);
  });

  it('the hazard editor and the card show the handbook texts as the handbook words them', async () => {
    const hazard = symbol('cbrne', 10.75, { radius: 300 });
    const doc = await seed([hazard.patch]);
    const page = await missionPage(doc);
    await openEditorOf(page, hazard.id);
    const dialog = page.getByRole('dialog');
    await dialog.getByText('CBRNE zones', { exact: true }).waitFor();
    const option = (id: string) => dialog.locator(`[data-condition="${id}"]`);
    await option('5-1-heightened').scrollIntoViewIfNeeded();
    for (const [id, texts] of [
      ['1-open', ['Fire, open terrain', 'Shrapnel/debris', '1,000 m']],
      ['2-1-bleve', ['Tank at risk of rupture', 'BLEVE']],
      [
        '5-1-heightened',
        [
          'Risk of fire or explosion',
          'AT LEAST 300 m; use custom safety distance to set a larger value'
        ]
      ],
      ['IED-letter', ['Package or letter', '150 m']]
    ] as const)
      for (const text of texts) await option(id).getByText(text, { exact: true }).waitFor();
    await dialog
      .getByText('Oxidizing substances (class 5.1)', { exact: true })
      .waitFor({ state: 'visible' });
    await option('5-1-heightened').scrollIntoViewIfNeeded();
    await lookAt(page, 'hazard-editor');
    await option('5-1-heightened').click();
    await dialog.getByRole('button', { name: 'Save' }).click();
    await until(async () => (await changes(doc)).length === 2, 20000, 'the hazard');
    // The card of the selected symbol carries the same texts.
    const marker = page.locator(`.symbol-layer [data-object-id="${hazard.id}"]`);
    const b = (await marker.boundingBox())!;
    await page.mouse.click(b.x + b.width / 2, b.y + b.height / 2);
    const card = page.getByTestId('symbol-card');
    for (const text of [
      'Oxidizing substances (class 5.1)',
      'Risk of fire or explosion',
      'AT LEAST 300 m; use custom safety distance to set a larger value'
    ])
      await card.getByText(text, { exact: true }).waitFor();
  });

  it('a vehicle joins a sector only with a name; a zone gets its leader from the picker', async () => {
    const zone = symbol('zone', 10.735, { markerValue: 'B', caption: 'North', leader: 'Per' });
    const truck = symbol('firetruck', 10.75);
    const doc = await seed([zone.patch, truck.patch]);
    await control(backend, 'feed/directory', {
      document_id: doc,
      users: [{ id: 'u1', name: 'Kari Nordmann', phone: '', email: '', tenant_name: 'Oslo' }]
    });
    const page = await missionPage(doc);
    await openEditorOf(page, truck.id);
    const field = page.getByTestId('sector-field');
    await field.getByRole('button', { name: 'North' }).click();
    await page.getByRole('button', { name: 'Save' }).click();
    await page.getByText('Enter a name to pick a sector').waitFor();
    await page.locator('[data-field="caption"]').fill('a 1 1');
    assert.equal(await page.getByText('Enter a name to pick a sector').count(), 0);
    await page.getByRole('button', { name: 'Save' }).click();
    await until(async () => (await changes(doc)).length === 2, 20000, 'the sector choice');
    const joined = Object.fromEntries(
      (await changes(doc))[1].patches.map((p: Json) => [p.path, p.value])
    );
    assert.equal(joined['/sectorId'], zone.id);
    assert.equal(joined['/caption'], 'A-1.1');

    await openEditorOf(page, zone.id);
    const select = page.locator('#editor-leader');
    await until(async () => (await select.locator('option').count()) > 2, 20000, 'the directory');
    await select.selectOption({ label: 'Kari Nordmann' });
    await page.getByRole('button', { name: 'Save' }).click();
    await until(async () => (await changes(doc)).length === 3, 20000, 'the leader');
    const led = (await changes(doc))[2].patches.find((p: Json) => p.path === '/leader');
    assert.equal(led?.value, 'Kari Nordmann');
  });

  it('a map sector in the ELS chart opens its symbol editor on the map', async () => {
    const zone = symbol('zone', 10.75, { markerValue: 'B', caption: 'North', leader: 'Per' });
    const doc = await seed([zone.patch]);
    const page = await missionPage(doc, { path: 'outline/els' });
    await page.locator(`[data-sector="${zone.id}"]`).first().click();
    await page.getByTestId('symbol-editor').waitFor();
    assert.match(page.url(), new RegExp(`o=${zone.id}`));
    await page.locator('textarea[data-field="comment"]').fill('Stairs B');
    await page.getByRole('button', { name: 'Save' }).click();
    await until(async () => (await changes(doc)).length === 2, 20000, 'the comment');
    assert.deepEqual(paths((await changes(doc))[1]), ['/markerValue', '/caption', '/comment']);
  });

  it('on a touch tablet the pane leaves the map its room and every page button in reach', async () => {
    const doc = await seed();
    const page = await missionPage(doc, {
      viewport: { width: 800, height: 1280 },
      touch: true,
      path: 'outline/information'
    });
    const pane = page.getByTestId('side-pane');
    await pane.waitFor();
    const box = async (selector: string) => (await page.locator(selector).boundingBox())!;
    const paneBox = (await pane.boundingBox())!;
    assert.deepEqual([paneBox.x, paneBox.width], [0, 400]);
    const menu = await box('[data-menu-button]');
    const wind = await box('[data-testid="wind-indicator"]');
    const buttons = page.getByRole('navigation', { name: 'pages' }).getByRole('button');
    assert.equal(await buttons.count(), 7);
    for (const b of await buttons.all()) {
      const r = (await b.boundingBox())!;
      const name = await b.textContent();
      assert.ok(r.x >= menu.x + menu.width && r.x + r.width <= 800, `${name} at ${r.x}`);
      assert.ok(r.y + r.height <= wind.y, `${name} over the wind indicator`);
    }
    // A tap on the last button, the one that used to lie past the edge, opens its page.
    await nav(page, 'SCBA').tap();
    await page.waitForURL(/\/outline\/scba$/);
    await page.getByTestId('scba-card').first().waitFor();
    assert.equal(await page.getByTestId('mission-page').evaluate((e) => e.scrollLeft), 0);
    assert.equal((await pane.boundingBox())!.x, 0);
    // "Outline", the page under the pane, brings the whole map back and is the one marked.
    await nav(page, 'Outline').tap();
    await page.waitForURL(/\/outline$/);
    await pane.waitFor({ state: 'detached' });
    const marked = page.getByRole('navigation', { name: 'pages' }).locator('button.active');
    assert.deepEqual(await marked.allTextContents().then((t) => t.map((x) => x.trim())), [
      'Outline'
    ]);
  });

  it('on a small screen the scba team choice sits in the top bar', async () => {
    const doc = await seed();
    const page = await missionPage(doc, {
      viewport: { width: 390, height: 844 },
      path: 'outline/scba'
    });
    const button = page.getByTestId('shell-team-button');
    await until(async () => /Team 1/.test((await button.textContent()) ?? ''), 20000, 'Team 1');
    await button.click();
    const add = page.getByRole('button', { name: '+ Add team' });
    await add.click();
    // The list closes over the new team's card, as the wide layout's does.
    await add.waitFor({ state: 'detached' });
    assert.equal(await button.getAttribute('aria-expanded'), 'false');
    await until(async () => /Team 2/.test((await button.textContent()) ?? ''), 20000, 'Team 2');
    const card = page.getByTestId('scba-card').first();
    await card.waitFor();
    const r = (await card.boundingBox())!;
    const hit = await page.evaluate(
      ([x, y]) => document.elementFromPoint(x!, y!)?.closest('[data-testid="scba-card"]') !== null,
      [r.x + r.width / 2, r.y + Math.min(r.height / 2, 40)]
    );
    assert.ok(hit, "the new team's card is not under anything");
    await lookAt(page, 'phone-scba-team-added');
  });

  it('on a touch tablet the timeline strip answers a finger over the touch target', async () => {
    const doc = await seed();
    const page = await missionPage(doc, {
      viewport: { width: 800, height: 1280 },
      touch: true,
      path: 'outline?timeline=1'
    });
    const strip = page.getByRole('slider', { name: 'Timeline' });
    await strip.waitFor();
    const r = (await strip.boundingBox())!;
    assert.ok(r.height >= 44, `the strip is ${r.height} px high`);
    // A press 42 px below its top still lands on the strip.
    const onStrip = await page.evaluate(
      ([x, y]) => !!document.elementFromPoint(x!, y!)?.closest('[role="slider"]'),
      [r.x + r.width / 2, r.y + 42]
    );
    assert.ok(onStrip, 'a press near the strip’s foot misses it');
  });

  it('on a phone the scale bar lies clear of the tool buttons', async () => {
    const doc = await seed();
    const page = await missionPage(doc, { viewport: { width: 390, height: 844 }, touch: true });
    const bar = page.getByTestId('scale-bar');
    await bar.waitFor();
    const tools = (await page.getByTestId('paint-controls').boundingBox())!;
    const apart = async () => {
      const b = (await bar.locator('svg').boundingBox())!;
      return b.y + b.height <= tools.y || b.x >= tools.x + tools.width;
    };
    await until(apart, 5000, 'the scale bar above the tool buttons');
    const b = (await bar.locator('svg').boundingBox())!;
    assert.ok(b.y >= tools.y - 80, `the scale bar stays near the bottom (at ${b.y})`);
    await lookAt(page, 'phone-scale-bar');
  });

  it('an empty sheet field says "Click to set..." to a mouse and "Tap to set..." to a finger', async () => {
    const doc = await seed();
    for (const [touch, text, other] of [
      [false, 'Click to set...', 'Tap to set...'],
      [true, 'Tap to set...', 'Click to set...']
    ] as const) {
      const page = await missionPage(doc, {
        viewport: { width: 1280, height: 800 },
        touch,
        path: 'outline/plan',
        map: false
      });
      await page.getByText(text).first().waitFor();
      assert.equal(await page.getByText(other).count(), 0);
      await s!.close();
      s = undefined;
    }
  });
});

describe('photo mode on the mission page', () => {
  let dir: string;
  let camera: string[];
  before(() => {
    dir = mkdtempSync(join(tmpdir(), 'quorbel-panes-'));
    const y4m = join(dir, 'camera.y4m');
    // A few frames of a gradient in the YUV4MPEG2 format Chromium's fake camera reads.
    const [w, h] = [640, 480];
    const frames: Buffer[] = [Buffer.from(`YUV4MPEG2 W${w} H${h} F10:1 Ip A1:1 C420jpeg\n`)];
    for (let f = 0; f < 5; f++) {
      const y = Buffer.alloc(w * h);
      for (let row = 0; row < h; row++)
        for (let col = 0; col < w; col++) y[row * w + col] = (col + row + f * 10) % 256;
      const u = Buffer.alloc((w * h) / 4, 90);
      const v = Buffer.alloc((w * h) / 4, 200);
      frames.push(Buffer.from('FRAME\n'), y, u, v);
    }
    writeFileSync(y4m, Buffer.concat(frames));
    camera = [
      '--use-fake-device-for-media-stream',
      `--use-file-for-fake-video-capture=${y4m}`,
      '--use-fake-ui-for-media-stream'
    ];
  });
  after(() => rmSync(dir, { recursive: true, force: true }));

  it('a photo taken on the map: a spinner, three files, the symbol; a tap opens the gallery', async () => {
    const doc = await seed();
    await control(backend, 'feed/blob-faults', { method: 'PUT', delay_ms: 1500 });
    const page = await missionPage(doc, { args: camera });
    await page.locator('[data-mode="photo"]').click();
    await page.locator('[data-mode="photo"].current').waitFor();
    const map = (await page.getByTestId('map-editor').boundingBox())!;
    const at = { x: map.x + map.width * 0.6, y: map.y + map.height * 0.5 };
    await page.mouse.click(at.x, at.y);
    const take = page.getByRole('dialog').getByRole('button', { name: 'Take photo' });
    await take.waitFor();
    await page.waitForFunction(() => (document.querySelector('video')?.videoWidth ?? 0) > 0);
    await take.click();
    await page.getByRole('dialog').getByRole('button', { name: 'Confirm' }).click();
    const marker = page.locator('.symbol-layer .photo-marker');
    await marker.locator('.spinner').waitFor({ timeout: 30000 });
    await until(
      async () => (await control(backend, 'feed/blobs')).stored.length === 3,
      60000,
      'three files'
    );
    await marker.locator('.spinner').waitFor({ state: 'detached', timeout: 30000 });
    const added = (await changes(doc))
      .flatMap((c) => c.patches)
      .find((p: Json) => p.path === '' && p.value?.type === 'photo');
    assert.ok(added, 'the photo symbol was committed');
    const stored = (await control(backend, 'feed/blobs')).stored.map((b: Json) => b.key).sort();
    assert.deepEqual(
      stored,
      [added.value.blobName, added.value.mediumBlobName, added.value.thumbnailBlobName].sort()
    );
    const b = (await marker.boundingBox())!;
    await page.mouse.click(b.x + b.width / 2, b.y + b.height / 2);
    await page.waitForURL(new RegExp(`o=${added.object_id}`));
    const pane = page.getByTestId('side-pane');
    await pane.waitFor();
    assert.equal(await pane.getAttribute('data-page'), 'photo');
    await pane.getByRole('img', { name: 'Photo' }).first().waitFor({ timeout: 30000 });
  });
});

describe('photo mode and the own position', () => {
  it('a photo tapped 10 px from the own-position marker takes the own position', async () => {
    const doc = await seed();
    const page = await missionPage(doc, {
      args: ['--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream']
    });
    const here = { latitude: 59.912, longitude: 10.741 };
    await s!.context.grantPermissions(['geolocation']);
    await s!.context.setGeolocation({ ...here, accuracy: 5 });
    // The switch is hidden where a fine pointer hovers; a click event still reaches it.
    await page.getByTestId('gps-toggle').dispatchEvent('click');
    const marker = page.getByTestId('own-position');
    await until(async () => (await marker.locator('circle').count()) > 0, 20000, 'the marker');
    await page.locator('[data-mode="photo"]').click();
    await page.locator('[data-mode="photo"].current').waitFor();
    // The marker's dot: the last circle drawn.
    const dot = (await marker.locator('circle').last().boundingBox())!;
    await page.mouse.click(dot.x + dot.width / 2 + 10, dot.y + dot.height / 2);
    const take = page.getByRole('dialog').getByRole('button', { name: 'Take photo' });
    await take.waitFor();
    await page.waitForFunction(() => (document.querySelector('video')?.videoWidth ?? 0) > 0);
    await take.click();
    await page.getByRole('dialog').getByRole('button', { name: 'Confirm' }).click();
    const added = async () =>
      (await changes(doc))
        .flatMap((c) => c.patches)
        .find((p: Json) => p.path === '' && p.value?.type === 'photo');
    await until(async () => (await added()) !== undefined, 60000, 'the photo');
    const { position } = (await added()).value;
    assert.ok(Math.abs(position.lat - here.latitude) < 1e-7, JSON.stringify(position));
    assert.ok(Math.abs(position.lng - here.longitude) < 1e-7, JSON.stringify(position));
  });
});

describe('floor page', () => {
  it('a blank plan gets the canvas editor over its view; a stroke is stored on its canvas; a reload keeps it', async () => {
    const doc = await seed();
    const page = await missionPage(doc);
    await nav(page, 'Drawing').click();
    await page.waitForURL(/\/floor$/);
    await page.getByRole('button', { name: 'Blank canvas' }).click();
    await until(
      async () =>
        (await changes(doc)).some((c) =>
          c.patches.some((p: Json) => p.object_type === 'floorplan')
        ),
      20000,
      'the floor plan'
    );
    const plan = (await changes(doc))
      .flatMap((c) => c.patches)
      .find((p: Json) => p.object_type === 'floorplan' && p.path === '');
    const canvas = page.locator(`[data-floor-canvas="${plan.object_id}"]`);
    await canvas.locator('.editor-svg').first().waitFor({ state: 'attached' });
    await canvas.getByTestId('paint-controls').waitFor();
    // A stroke drawn on the plan lands on the plan's canvas.
    await canvas.getByTestId('paint-controls').locator('[data-mode="draw"]').click();
    const box = (await canvas.boundingBox())!;
    const x = box.x + box.width * 0.6;
    const y = box.y + box.height * 0.5;
    await page.mouse.move(x, y);
    await page.mouse.down();
    for (let i = 1; i <= 10; i++) await page.mouse.move(x + 12 * i, y + 6 * i);
    await page.mouse.up();
    await until(
      async () =>
        (await changes(doc)).some((c) =>
          c.patches.some((p: Json) => p.path === '' && p.value?.canvasId === plan.object_id)
        ),
      20000,
      'the stroke'
    );
    await page.reload();
    await page.locator(`[data-floor-canvas="${plan.object_id}"] .editor-svg`).first().waitFor({
      state: 'attached',
      timeout: 30000
    });
  });

  it('on a small screen the floor-plan choice sits in the top bar', async () => {
    const doc = await seed();
    const page = await missionPage(doc, { viewport: { width: 390, height: 844 } });
    await page.locator('.top-bar .picker-button').first().click();
    await page.getByRole('option', { name: 'Drawing', exact: true }).click();
    await page.waitForURL(/\/floor$/);
    const button = page.getByTestId('shell-floorplan-button');
    await until(async () => (await button.textContent())?.trim() === '(new)', 20000, '(new)');
    await button.click();
    await page.getByTestId('editable-list').getByRole('button', { name: '(new)' }).waitFor();
    await button.click();
    await page.getByRole('button', { name: 'Blank canvas' }).click();
    await until(async () => (await button.textContent())?.trim() === 'Drawing 1', 20000, 'plan 1');
    // No sidebar on a small screen: the list is the top bar's.
    assert.equal(await page.getByTestId('floor-page').getByTestId('editable-list').count(), 0);
    await button.click();
    await page.getByTestId('editable-list').getByRole('button', { name: '+ Add' }).click();
    await until(async () => (await button.textContent())?.trim() === '(new)', 20000, 'chooser');
    await page.getByRole('button', { name: 'Blank canvas' }).click();
    await until(async () => (await button.textContent())?.trim() === 'Drawing 2', 20000, 'plan 2');
    const plans = async () =>
      (await changes(doc))
        .flatMap((c) => c.patches)
        .filter((p: Json) => p.object_type === 'floorplan' && p.path === '');
    await until(async () => (await plans()).length === 2, 20000, 'two plans stored');
    const first = (await plans())[0].object_id;
    await button.click();
    await page.getByRole('option', { name: 'Drawing 1' }).click();
    await until(async () => (await button.textContent())?.trim() === 'Drawing 1', 20000, 'back');
    await page.locator(`[data-floor-canvas="${first}"]`).waitFor();
    assert.equal(await page.getByRole('option', { name: 'Drawing 2' }).count(), 0, 'closed');
  });
});
