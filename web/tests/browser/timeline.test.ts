// The timeline in Chromium over a mission seeded at the double with chosen change times.
// On the mission page, as a user reaches it: "View timeline" from the menu, stepping by
// key and button, the past shown without anything posted, exit back in history, a locked
// mission's timeline without exit (and without the scba page or the wind), the map drawn
// up to its top while the bar is shown, the picture download and the demo replay. On the test bed, the narrow cases: the stepping key typed
// into a text field, and the picture's pixels over known tiles (checked with pngjs).
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { after, before, beforeEach, describe, it } from 'node:test';
import { PNG } from 'pngjs';
import type { Page } from 'playwright-core';
import { lookAt, openSession, type Session } from './harness.ts';
import {
  control,
  newSymbol,
  settingsPatch,
  startBackend,
  type Backend,
  type Json
} from './double.ts';
import {
  menuItem,
  openMission,
  plainMission,
  settled,
  shellRig,
  signedIn,
  tenant,
  TENANT,
  until
} from './shellSession.ts';

const T0 = Date.UTC(2024, 4, 2, 8, 0, 0);
const ids = ['a1', 'a2', 'a3'].map((x, i) => `${x}aaaaaa-0000-4000-8000-00000000000${i + 1}`);

describe('timeline bed', () => {
  let backend: Backend;
  let s: Session;
  let doc: string;

  before(async () => {
    backend = await startBackend();
    s = await openSession();
  });
  after(async () => {
    await s?.close();
    await backend?.close();
  });
  beforeEach(async () => {
    await control(backend, 'reset', {});
    await control(backend, 'feed/unsigned', { on: true });
    doc = randomUUID();
    await control(backend, 'feed/access', { document_id: doc, scope: 'rw' });
    const place = (id: string, type: string) => ({
      object_id: id,
      object_type: 'mapobject',
      op: 'add',
      path: '',
      value: { canvasId: 'm', type, position: { x: 1, y: 1 } }
    });
    await control(backend, 'feed/commit', {
      document_id: doc,
      changes: [
        {
          request_id: 'c1',
          change_at: new Date(T0).toISOString(),
          patches: [place(ids[0]!, 'firetruck')]
        },
        {
          request_id: 'c2',
          change_at: new Date(T0 + 600000).toISOString(),
          patches: [place(ids[1]!, 'laddertruck')]
        },
        {
          request_id: 'c3',
          change_at: new Date(T0 + 1200000).toISOString(),
          patches: [place(ids[2]!, 'ambulance')]
        }
      ]
    });
    for (const page of s.context.pages()) await page.close();
  });

  async function open(query = '', objects = 3): Promise<Page> {
    const page = await s.context.newPage();
    await page.goto(
      `${s.server.url}/workspace-tools-test?tool=timeline&backend=${backend.origin}&doc=${doc}${query}`
    );
    await page.waitForFunction(() => document.getElementById('status')?.textContent === 'ready');
    await page
      .waitForFunction(
        (n) => document.querySelectorAll('[data-objects] li').length === n,
        objects,
        {
          timeout: 8000
        }
      )
      .catch(async (e) => {
        console.log('DEBUG', await page.locator('main').innerHTML(), s.console.slice(-10));
        throw e;
      });
    return page;
  }
  const shown = (page: Page) => page.locator('[data-objects] li').allTextContents();
  const posts = async () =>
    ((await control(backend, 'log')).requests as Json[]).filter(
      (r) => r.path === '/api/change' && r.method === 'POST'
    );

  it('steps with ArrowLeft, not from a text field; shows the past and posts nothing; exit goes back', async () => {
    const page = await open();
    await page.evaluate(() => (window as Json).__openTimeline());
    await page.locator('[data-timeline-bar]').waitFor();
    assert.deepEqual(await page.locator('[data-timeline-entries] p').allTextContents(), [
      'Ambulance marked'
    ]);
    await page.locator('body').press('ArrowLeft');
    await page.waitForFunction(
      (n) => document.querySelectorAll('[data-objects] li').length === n,
      2
    );
    assert.deepEqual(await shown(page), [ids[0], ids[1]].sort());
    assert.equal(new URL(page.url()).searchParams.get('t'), '2');
    await page.locator('[data-timeline-entries] p', { hasText: 'Ladder truck marked' }).waitFor();

    const field = page.locator('[data-text-field]');
    await field.fill('abc');
    await field.press('ArrowLeft');
    assert.equal(await field.evaluate((el: HTMLInputElement) => el.selectionStart), 2);
    assert.equal(new URL(page.url()).searchParams.get('t'), '2');

    await field.blur();
    await page.locator('body').press('ArrowLeft');
    await page.waitForFunction(
      (n) => document.querySelectorAll('[data-objects] li').length === n,
      1
    );
    assert.equal(
      await page.getByRole('button', { name: 'Previous checkpoint' }).isDisabled(),
      true
    );
    assert.equal((await posts()).length, 0);

    await page.getByRole('button', { name: 'Exit timeline' }).click();
    await page.locator('[data-timeline-bar]').waitFor({ state: 'detached' });
    assert.equal(new URL(page.url()).searchParams.get('timeline'), null);
    await page.waitForFunction(
      (n) => document.querySelectorAll('[data-objects] li').length === n,
      3
    );
  });

  it('downloads a screenshot the size of the element with the stand-in tiles and the title plate', async () => {
    const page = await open('&timeline=1');
    await page.locator('[data-timeline-bar]').waitFor();
    const [download] = await Promise.all([
      page.waitForEvent('download'),
      page.getByRole('button', { name: 'Download screenshot' }).click()
    ]);
    assert.match(download.suggestedFilename(), /^quorbel-\d{8}-\d{4}\.png$/);
    const png = PNG.sync.read(readFileSync((await download.path())!));
    const box = (await page.locator('[data-map]').boundingBox())!;
    const ratio = await page.evaluate(() => devicePixelRatio);
    assert.deepEqual(
      [png.width, png.height],
      [Math.round(box.width * ratio), Math.round(box.height * ratio)]
    );
    const at = (x: number, y: number) =>
      Array.from(png.data.subarray((y * png.width + x) * 4, (y * png.width + x) * 4 + 3));
    // A tile far from the plate keeps its colour (#48a); the plate darkens the first tile (#4a8).
    assert.deepEqual(at(500, 100), [0x44, 0x88, 0xaa]);
    const plate = at(12, 12);
    assert.ok(plate[1]! < 0xaa * 0.7, `plate pixel ${plate}`);
    let white = 0;
    for (let y = 8; y < 60; y++)
      for (let x = 8; x < 200; x++) if (at(x, y).every((c) => c > 230)) white++;
    assert.ok(white > 20, `title text pixels: ${white}`);
  });
});

describe('timeline on the mission page', () => {
  const rig = shellRig();
  const place = (type: string, lng: number) => newSymbol(type, { lat: 59.91, lng }).patch;

  /** A mission of tenant-1 whose settings and three symbols were made at chosen times. */
  async function mission(settings: Json = {}): Promise<string> {
    const doc = randomUUID();
    const at = (ms: number) => new Date(T0 + ms).toISOString();
    await control(rig.backend, 'feed/commit', {
      document_id: doc,
      tenant: TENANT,
      changes: [
        {
          request_id: 's',
          change_at: at(-120000),
          patches: [settingsPatch(doc, { ...plainMission('History'), ...settings })]
        },
        { request_id: 'c1', change_at: at(0), patches: [place('firetruck', 10.73)] },
        { request_id: 'c2', change_at: at(600000), patches: [place('laddertruck', 10.74)] },
        { request_id: 'c3', change_at: at(1200000), patches: [place('ambulance', 10.75)] }
      ]
    });
    return doc;
  }
  const markers = (page: Page) => page.locator('.symbol-layer [data-object-id]');
  const markersAre = (page: Page, n: number) =>
    until(async () => (await markers(page).count()) === n, 10000, `${n} markers`);
  const entries = (page: Page) => page.locator('[data-timeline-entries] .entry').allTextContents();
  const tOf = (page: Page) => new URL(page.url()).searchParams.get('t');
  const posts = async () =>
    ((await control(rig.backend, 'log')).requests as Json[]).filter(
      (r) => r.path === '/api/change' && r.method === 'POST'
    );

  it("an ended mission's timeline stops at its end, its last checkpoint holding the changes of its last minutes", async () => {
    // Ended at 18 minutes as given; the ambulance came at 20, before "End" was pressed.
    const iso = (ms: number) => new Date(T0 + ms).toISOString();
    const doc = await mission({
      kind: 'real',
      gps: true,
      start_at: iso(-120000),
      end_at: iso(1080000)
    });
    const page = await signedIn(rig);
    await openMission(rig, page, doc);
    const bar = page.locator('[data-timeline-bar]');
    await bar.waitFor();
    await markersAre(page, 3);
    assert.deepEqual(await entries(page), ['Ambulance marked']);
    assert.equal(await page.getByRole('button', { name: 'Next checkpoint' }).isDisabled(), true);
    const label = page.locator('[data-timeline-label]');
    const atEnd = await label.textContent();
    // The strip's right end is the mission's end, not the last change after it.
    const strip = bar.getByRole('slider');
    const box = (await strip.boundingBox())!;
    await page.mouse.click(box.x + box.width - 1, box.y + box.height / 2);
    assert.equal(await label.textContent(), atEnd);
    await page.locator('body').press('ArrowLeft');
    assert.deepEqual(await entries(page), ['Ladder truck marked']);
    await page.locator('body').press('ArrowRight');
    assert.deepEqual(await entries(page), ['Ambulance marked']);
    await lookAt(page, 'timeline-ended-mission');
  });

  it('opens from the menu at the last checkpoint, steps back by key and button, posts nothing; exit goes back', async () => {
    const doc = await mission();
    const page = await signedIn(rig);
    await openMission(rig, page, doc);
    await markersAre(page, 3);
    await menuItem(page, 'View timeline');
    const bar = page.locator('[data-timeline-bar]');
    await bar.waitFor();
    assert.equal(new URL(page.url()).searchParams.get('timeline'), '1');
    await page.getByTestId('mission-readonly').filter({ hasText: 'yes' }).waitFor();
    assert.deepEqual(await entries(page), ['Ambulance marked']);
    assert.equal(await page.getByRole('button', { name: 'Next checkpoint' }).isDisabled(), true);

    await page.locator('body').press('ArrowLeft');
    await markersAre(page, 2);
    assert.deepEqual(await entries(page), ['Ladder truck marked']);
    await until(async () => /^\d+$/.test(tOf(page) ?? ''), 30000, 't in the address');
    const t = tOf(page);
    await page.getByRole('button', { name: 'Previous checkpoint' }).click();
    await markersAre(page, 1);
    assert.deepEqual(await entries(page), ['Fire engine marked']);
    await until(async () => tOf(page) !== t, 30000, 'the next t');
    await page.getByRole('button', { name: 'Previous checkpoint' }).click();
    await markersAre(page, 0);
    assert.deepEqual(await entries(page), ['Mission created']);
    assert.equal(
      await page.getByRole('button', { name: 'Previous checkpoint' }).isDisabled(),
      true
    );
    await page.getByRole('button', { name: 'Next checkpoint' }).click();
    await markersAre(page, 1);
    assert.equal((await posts()).length, 0);

    // The bar lifts the side pane's bottom; pages opened keep the timeline.
    await page
      .getByRole('navigation', { name: 'pages' })
      .getByRole('button', { name: 'Info' })
      .click();
    const pane = page.getByTestId('side-pane');
    await pane.waitFor();
    await settled(pane);
    const paneBox = (await pane.boundingBox())!;
    const barBox = (await bar.boundingBox())!;
    assert.ok(paneBox.y + paneBox.height <= barBox.y, `pane ends above the bar`);
    assert.equal(new URL(page.url()).searchParams.get('timeline'), '1');

    await page.getByRole('button', { name: 'Exit timeline' }).click();
    await bar.waitFor({ state: 'detached' });
    assert.equal(new URL(page.url()).searchParams.get('timeline'), null);
    await markersAre(page, 3);
    await page.getByTestId('mission-readonly').filter({ hasText: 'no' }).waitFor();
  });

  /**
   * Rows of the map's top band, in a left and a right column clear of the buttons, where
   * the screen does not show the map canvas's own pixels (a stand-in tile's colour).
   */
  async function blankRows(page: Page): Promise<string[]> {
    const pane = (await page.getByTestId('map-pane').boundingBox())!;
    const columns = [200, pane.width - 180];
    const rows = Array.from({ length: 25 }, (_, i) => Math.round(pane.y + 4 + i * 4));
    const drawn = () =>
      page.evaluate(
        ({ columns, rows }) => {
          const canvas = document.querySelector<HTMLCanvasElement>(
            '[data-testid="map-pane"] canvas.maplibregl-canvas'
          )!;
          const box = canvas.getBoundingClientRect();
          const copy = document.createElement('canvas');
          copy.width = canvas.width;
          copy.height = canvas.height;
          const g = copy.getContext('2d')!;
          g.drawImage(canvas, 0, 0);
          const scale = canvas.width / box.width;
          return rows.flatMap((y) =>
            columns.map((x) =>
              Array.from(g.getImageData((x - box.left) * scale, (y - box.top) * scale, 1, 1).data)
            )
          );
        },
        { columns, rows }
      );
    // Opaque and not the panel's white: a tile's colour.
    const isTile = (c: number[]) => c[3] === 255 && c.slice(0, 3).some((v) => v < 230);
    await until(async () => (await drawn()).every(isTile), 10000, 'tiles drawn in the top band');
    const tiles = await drawn();
    const png = PNG.sync.read(await page.screenshot());
    const ratio = png.width / (await page.evaluate(() => innerWidth));
    const blank: string[] = [];
    rows.forEach((y, i) =>
      columns.forEach((x, j) => {
        const at = (Math.round(y * ratio) * png.width + Math.round(x * ratio)) * 4;
        const shown = Array.from(png.data.subarray(at, at + 3));
        const tile = tiles[i * columns.length + j]!;
        if (shown.some((v, k) => Math.abs(v - tile[k]!) > 3))
          blank.push(`(${x}, ${y}) ${shown} for ${tile}`);
      })
    );
    return blank;
  }

  /** Whether the map's scale bar and attribution show above the timeline bar. */
  async function footAboveBar(page: Page): Promise<boolean> {
    const bar = (await page.locator('[data-timeline-bar]').boundingBox())!;
    const boxes = await Promise.all(
      ['[data-testid="scale-bar"]', '.maplibregl-ctrl-attrib'].map((s) =>
        page.locator(`[data-testid="map-pane"] ${s}`).boundingBox()
      )
    );
    return boxes.every((b) => b !== null && b.height > 0 && b.y + b.height <= bar.y);
  }

  it('shows the map up to its top while the bar is shown, its scale and attribution above the bar, with the archived banner too', async () => {
    const doc = await mission();
    const page = await signedIn(rig);
    await openMission(rig, page, doc);
    await markersAre(page, 3);
    assert.deepEqual(await blankRows(page), []);
    await menuItem(page, 'View timeline');
    await page.locator('[data-timeline-bar]').waitFor();
    await markersAre(page, 3);
    await lookAt(page, 'timeline-map-top');
    assert.deepEqual(await blankRows(page), []);
    await until(() => footAboveBar(page), 5000, 'the scale and attribution above the bar');

    const archived = await mission({ status: 'archived' });
    await openMission(rig, page, archived);
    await page.locator('[data-timeline-bar]').waitFor();
    await markersAre(page, 3);
    await lookAt(page, 'timeline-map-top-archived');
    assert.deepEqual(await blankRows(page), []);
    await until(() => footAboveBar(page), 5000, 'the scale and attribution above the bar');
  });

  it('opens at the checkpoint the address names', async () => {
    const doc = await mission();
    const page = await signedIn(rig);
    await openMission(rig, page, doc);
    await menuItem(page, 'View timeline');
    await page.locator('[data-timeline-bar]').waitFor();
    await page.locator('body').press('ArrowLeft');
    await markersAre(page, 2);
    // The address follows the step after the markers do.
    await until(async () => /^\d+$/.test(tOf(page) ?? ''), 30000, 't in the address');
    const url = page.url();
    await page.goto('about:blank');
    await page.goto(url);
    await page.locator('[data-timeline-bar]').waitFor();
    await markersAre(page, 2);
    assert.deepEqual(await entries(page), ['Ladder truck marked']);
  });

  it("shows an archived mission's timeline without exit, and offers neither the scba page nor the wind", async () => {
    const doc = await mission({ status: 'archived' });
    const page = await signedIn(rig);
    await openMission(rig, page, doc);
    await page.locator('[data-timeline-bar]').waitFor();
    await markersAre(page, 3);
    assert.deepEqual(await entries(page), ['Ambulance marked']);
    assert.equal(await page.getByRole('button', { name: 'Exit timeline' }).count(), 0);
    const nav = page.getByRole('navigation', { name: 'pages' });
    assert.deepEqual(
      await nav
        .getByRole('button')
        .allTextContents()
        .then((t) => t.map((x) => x.trim())),
      ['Outline', 'Satellite', 'Drawing', 'Info', 'ELS', 'Operations']
    );
    assert.equal(await page.getByTestId('wind-indicator').count(), 0);
    await page.getByRole('button', { name: 'Menu' }).click();
    assert.equal(await page.getByRole('menuitem', { name: 'View timeline' }).count(), 0);
    assert.equal(await page.getByRole('menuitem', { name: 'Exit timeline' }).count(), 0);
    await page.locator('body').press('ArrowLeft');
    await markersAre(page, 2);
  });

  it('downloads a picture of the map named by the selected time', async () => {
    const doc = await mission();
    const page = await signedIn(rig);
    await openMission(rig, page, doc);
    await menuItem(page, 'View timeline');
    await page.locator('[data-timeline-bar]').waitFor();
    const [download] = await Promise.all([
      page.waitForEvent('download'),
      page.getByRole('button', { name: 'Download screenshot' }).click()
    ]);
    const shown = new Date(T0 + 1200000);
    const two = (n: number) => String(n).padStart(2, '0');
    assert.equal(
      download.suggestedFilename(),
      `quorbel-${shown.getFullYear()}${two(shown.getMonth() + 1)}${two(shown.getDate())}-${two(shown.getHours())}${two(shown.getMinutes())}.png`
    );
    const file = (await download.path())!;
    if (process.env.QUORBEL_SCREENS)
      await download.saveAs(`${process.env.QUORBEL_SCREENS}/timeline-picture.png`);
    const png = PNG.sync.read(readFileSync(file));
    const box = (await page.getByTestId('map-editor').boundingBox())!;
    const ratio = await page.evaluate(() => devicePixelRatio);
    assert.deepEqual(
      [png.width, png.height],
      [Math.round(box.width * ratio), Math.round(box.height * ratio)]
    );
    // Each symbol's spot in the picture shows its own bitmap, not the bare bubble.
    const symbols = await symbolBitmaps(page);
    assert.equal(symbols.length, 3);
    for (const s of symbols) {
      let opaque = 0;
      let same = 0;
      for (let y = 1; y < s.height - 1; y++)
        for (let x = 1; x < s.width - 1; x++) {
          // Inner pixels of the artwork only: an edge's resampling may differ.
          const solid = [-1, 0, 1].every((dy) =>
            [-1, 0, 1].every((dx) => s.pixels[((y + dy) * s.width + x + dx) * 4 + 3]! === 255)
          );
          if (!solid) continue;
          opaque++;
          const at = ((s.y + y) * png.width + s.x + x) * 4;
          // The bitmap's pixel or a neighbour's: the picture may place fine artwork half a
          // pixel off, which moves its sharp inner edges by one pixel.
          const near = [-1, 0, 1].some((dy) =>
            [-1, 0, 1].some((dx) => {
              const want = ((y + dy) * s.width + x + dx) * 4;
              return [0, 1, 2].every(
                (k) => Math.abs(png.data[at + k]! - s.pixels[want + k]!) <= 24
              );
            })
          );
          if (near) same++;
        }
      assert.ok(opaque > 100, `${s.id}: ${opaque} pixels of artwork`);
      // The picture and the page scale the bitmap by ways of their own, which blur fine
      // artwork (a ladder's rungs) differently; a missing picture matches none.
      assert.ok(
        same / opaque > 0.75,
        `${s.id}: ${same} of ${opaque} artwork pixels in the picture`
      );
    }
  });

  /**
   * Every pictured symbol's bitmap as the page shows it, drawn at its spot of the map
   * (in picture pixels) and clipped by its round bubble: the region's box and RGBA.
   */
  async function symbolBitmaps(page: Page) {
    const found = await page.evaluate(async () => {
      const map = document.querySelector('[data-testid="map-editor"]')!.getBoundingClientRect();
      const ratio = devicePixelRatio;
      const out = [];
      for (const img of document.querySelectorAll<HTMLImageElement>(
        '.symbol-layer [data-object-id] img'
      )) {
        const r = img.getBoundingClientRect();
        const bubble = img.closest('.bubble.pictured')?.getBoundingClientRect();
        const clip = bubble ?? r;
        const x = Math.floor((clip.left - map.left) * ratio);
        const y = Math.floor((clip.top - map.top) * ratio);
        const width = Math.ceil(clip.width * ratio);
        const height = Math.ceil(clip.height * ratio);
        const bitmap = new Image();
        bitmap.src = img.src;
        await bitmap.decode();
        const canvas = document.createElement('canvas');
        canvas.width = width;
        canvas.height = height;
        const g = canvas.getContext('2d')!;
        if (bubble) {
          g.beginPath();
          g.arc(width / 2, height / 2, width / 2 - ratio, 0, 2 * Math.PI);
          g.clip();
        }
        g.drawImage(
          bitmap,
          (r.left - map.left) * ratio - x,
          (r.top - map.top) * ratio - y,
          r.width * ratio,
          r.height * ratio
        );
        out.push({
          id: img.closest('[data-object-id]')!.getAttribute('data-object-id')!,
          x,
          y,
          width,
          height,
          pixels: Array.from(g.getImageData(0, 0, width, height).data)
        });
      }
      return out;
    });
    return found.map((s) => ({ ...s, pixels: Uint8Array.from(s.pixels) }));
  }

  it('replays the drawing when the menu button is held for 5 s, where the tenant allows it', async () => {
    await tenant(rig, { flags: ['demo-replay'] });
    const doc = await mission();
    const page = await signedIn(rig);
    await openMission(rig, page, doc);
    await markersAre(page, 3);
    const box = (await page.getByRole('button', { name: 'Menu' }).boundingBox())!;
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.waitForTimeout(4500);
    assert.equal(await markers(page).count(), 3);
    // The replay starts from an empty map while the button is still held, and
    // places the symbols one by one; the release opens no menu.
    await markersAre(page, 0);
    await page.mouse.up();
    assert.equal(await page.getByRole('menu').count(), 0);
    await markersAre(page, 3);
    assert.equal((await posts()).length, 0);
  });
});
