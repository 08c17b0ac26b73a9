// Floor plans in Chromium against the double: a blank plan's locked zoom and its scale,
// a photographed and cropped plan stored under "floorplan/", and the choice kept per device.
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, beforeEach, describe, it } from 'node:test';
import type { Page } from 'playwright-core';
import { openSession, type Session, until } from './harness.ts';
import { commitPatches, control, startBackend, type Backend, type Json } from './double.ts';

function writeY4m(path: string): void {
  const [w, h] = [320, 240];
  const parts: Buffer[] = [Buffer.from(`YUV4MPEG2 W${w} H${h} F10:1 Ip A1:1 C420jpeg\n`)];
  for (let f = 0; f < 3; f++)
    parts.push(
      Buffer.from('FRAME\n'),
      Buffer.alloc(w * h, 200),
      Buffer.alloc((w * h) / 4, 128),
      Buffer.alloc((w * h) / 4, 128)
    );
  writeFileSync(path, Buffer.concat(parts));
}

describe('floor plans', () => {
  let backend: Backend;
  let s: Session;
  let dir: string;
  let doc: string;

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'quorbel-floor-'));
    writeY4m(join(dir, 'camera.y4m'));
    backend = await startBackend();
    s = await openSession({
      args: [
        '--use-fake-device-for-media-stream',
        '--use-fake-ui-for-media-stream',
        `--use-file-for-fake-video-capture=${join(dir, 'camera.y4m')}`
      ]
    });
  });
  after(async () => {
    await s?.close();
    await backend?.close();
    rmSync(dir, { recursive: true, force: true });
  });
  beforeEach(async () => {
    await control(backend, 'reset', {});
    await control(backend, 'feed/unsigned', { on: true });
    doc = randomUUID();
    await control(backend, 'feed/access', { document_id: doc, scope: 'rw' });
    for (const page of s.context.pages()) await page.close();
  });

  async function open(): Promise<Page> {
    const page = await s.context.newPage();
    await page.goto(
      `${s.server.url}/workspace-tools-test?tool=floor&backend=${backend.origin}&doc=${doc}`
    );
    await page.waitForFunction(() => document.getElementById('status')?.textContent === 'ready');
    return page;
  }
  const patches = async () =>
    ((await control(backend, `feed/changes?document_id=${doc}`)).changes as Json[]).flatMap(
      (c) => c.patches
    );
  const scale = (page: Page) => page.locator('[data-floorplan-view]').getAttribute('data-scale');
  const wheel = async (page: Page) => {
    const box = (await page.locator('[data-floorplan-view]').boundingBox())!;
    await page.mouse.move(box.x + 200, box.y + 200);
    await page.mouse.wheel(0, -300);
    await page.waitForTimeout(200);
  };

  /** A mouse drag over the plan's canvas, in canvas pixels. */
  const drag = async (page: Page, from: [number, number], to: [number, number]) => {
    const box = (await page.getByTestId('floorplan-canvas').boundingBox())!;
    await page.mouse.move(box.x + from[0], box.y + from[1]);
    await page.mouse.down();
    await page.mouse.move(box.x + to[0], box.y + to[1], { steps: 12 });
    await page.mouse.up();
  };
  const blankPlan = async () => {
    const page = await open();
    await page.getByRole('button', { name: 'Blank canvas' }).click();
    await page.getByTestId('floorplan-canvas').waitFor();
    assert.equal(await scale(page), '1');
    await wheel(page);
    assert.equal(await scale(page), '1', 'a blank plan without scale keeps its zoom');
    return page;
  };

  it("unlocks a blank plan's zoom once a stroke is drawn on it", async () => {
    const page = await blankPlan();
    await page.locator('[data-mode="draw"]').click();
    await drag(page, [120, 150], [420, 260]);
    await until(async () =>
      (await patches()).some((p: Json) => p.object_type === 'floorplan-drawing' && p.path === '')
    );
    const stroke = (await patches()).find((p: Json) => p.object_type === 'floorplan-drawing');
    assert.equal(stroke.value.canvasId, (await patches())[0].object_id);
    await wheel(page);
    assert.ok(Number(await scale(page)) > 1, 'the wheel zoomed in');
  });

  it("stores the scale tool's 400-unit line set to 10 m; the zoom stays within 12.5 px per unit", async () => {
    const page = await blankPlan();
    await page.getByRole('button', { name: 'Set scale' }).click();
    const banner = page.getByTestId('scale-banner');
    await banner.getByText('Draw a line between two points with a known distance.').waitFor();
    assert.equal(await banner.locator('strong').textContent(), 'Set scale:');
    const cursor = () =>
      page.getByTestId('floorplan-canvas').evaluate((e) => (e as HTMLElement).style.cursor);
    const line = page.locator('.scale-overlay line');
    assert.equal(await cursor(), 'crosshair');
    // The crosshair ends with the tool.
    await banner.getByRole('button', { name: 'Cancel' }).click();
    await banner.waitFor({ state: 'detached' });
    assert.equal(await cursor(), '');
    await page.getByRole('button', { name: 'Set scale' }).click();
    assert.equal(await cursor(), 'crosshair');
    // The line stays while its distance is asked for; a cancelled dialog takes it away.
    await drag(page, [150, 200], [550, 200]);
    await page.getByLabel('Distance (meters)').waitFor();
    assert.ok((await line.count()) > 0, 'the line shows while the dialog is open');
    await page.keyboard.press('Escape');
    await page.getByLabel('Distance (meters)').waitFor({ state: 'detached' });
    assert.equal(await line.count(), 0);
    assert.equal(await cursor(), 'crosshair');
    await drag(page, [150, 200], [550, 200]);
    assert.ok((await line.count()) > 0, 'the line shows while the dialog is open');
    const save = page.getByRole('button', { name: 'Save' });
    const input = page.getByLabel('Distance (meters)');
    for (const refused of ['0', '']) {
      await input.fill(refused);
      assert.equal(await save.isDisabled(), true, `"${refused}" keeps Save disabled`);
    }
    await input.fill('10');
    await save.click();
    await until(async () => (await patches()).some((p: Json) => p.path === '/scaleReference'));
    const reference = (await patches()).find((p: Json) => p.path === '/scaleReference').value;
    assert.equal(reference.distanceMeters, 10);
    assert.equal(reference.p1.y, reference.p2.y);
    assert.equal(reference.p2.x - reference.p1.x, 400);
    await banner
      .getByText('Drag the endpoints to adjust, or tap the distance to change it.')
      .waitFor();
    assert.equal(await cursor(), '', 'no crosshair once the plan has its scale');
    assert.ok((await line.count()) > 0, 'the reference line shows');
    for (let i = 0; i < 12; i++) await wheel(page);
    const zoomed = Number(await scale(page));
    assert.ok(zoomed > 1 && zoomed <= 12.5, String(zoomed));
    await banner.getByRole('button', { name: 'Done' }).click();
    await banner.waitFor({ state: 'detached' });
    await page.getByRole('button', { name: 'Change' }).waitFor();
    assert.equal(await cursor(), '');
    assert.equal(await line.count(), 0, 'the line goes with the tool');
  });

  it("takes a photo on a plan: the photo symbol on the plan's canvas, its three files stored", async () => {
    const page = await blankPlan();
    await page.locator('[data-mode="photo"]').click();
    await page.locator('[data-mode="photo"].current').waitFor();
    const box = (await page.getByTestId('floorplan-canvas').boundingBox())!;
    await page.mouse.click(box.x + 300, box.y + 200);
    const take = page.getByRole('dialog').getByRole('button', { name: 'Take photo' });
    await take.waitFor();
    await page.waitForFunction(() => (document.querySelector('video')?.videoWidth ?? 0) > 0);
    await take.click();
    await page.getByRole('dialog').getByRole('button', { name: 'Confirm' }).click();
    await until(async () => (await control(backend, 'feed/blobs')).stored.length === 3, 60000);
    await until(async () => (await patches()).some((p: Json) => p.value?.type === 'photo'));
    const all = await patches();
    const plan = all.find((p: Json) => p.object_type === 'floorplan' && p.path === '');
    const photo = all.find((p: Json) => p.path === '' && p.value?.type === 'photo');
    assert.equal(photo.object_type, 'floorplan-object');
    assert.equal(photo.value.canvasId, plan.object_id);
    // The tap's place in plan units: the blank plan's origin lies in the view's centre.
    const view = (await page.locator('[data-floorplan-view]').boundingBox())!;
    assert.ok(Math.abs(photo.value.position.x - (box.x + 300 - view.x - view.width / 2)) < 2);
    assert.ok(Math.abs(photo.value.position.y - (view.y + view.height / 2 - box.y - 200)) < 2);
    const stored = (await control(backend, 'feed/blobs')).stored.map((b: Json) => b.key).sort();
    assert.deepEqual(
      stored,
      [photo.value.blobName, photo.value.mediumBlobName, photo.value.thumbnailBlobName].sort()
    );
    const marker = page.locator('[data-floorplan-view] .symbol-layer .photo-marker');
    await marker.waitFor();
    await marker.locator('.spinner').waitFor({ state: 'detached', timeout: 30000 });
    assert.match((await page.locator('[data-mode="move"]').getAttribute('class')) ?? '', /current/);
  });

  it('keeps the editor off a plan whose picture fails to load, with the failure shown, until the plan is chosen again', async () => {
    // A stored picture (a 1 × 1 PNG) and two plans, the first with that picture.
    const png = Buffer.from(
      'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==',
      'base64'
    );
    const key = 'floorplan/20240101-120000-a';
    const r = await fetch(`${backend.origin}/api/blob/upload-url`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ objectKey: key })
    });
    const { uploadUrl } = await r.json();
    const put = await fetch(uploadUrl, {
      method: 'PUT',
      headers: { 'Content-Type': 'image/png' },
      body: new Uint8Array(png)
    });
    assert.equal(put.status, 200);
    const plan = (id: string, name: string, order: number, extra: Json = {}) => ({
      object_id: id,
      object_type: 'floorplan',
      op: 'add',
      path: '',
      value: { name, order, ...extra }
    });
    const pictured = randomUUID();
    await commitPatches(backend, doc, [
      plan(pictured, 'Ground', 1, { blobName: key }),
      plan(randomUUID(), 'Roof', 2)
    ]);
    await control(backend, 'feed/blob-faults', { method: 'GET', prefix: key, status: 500 });
    const page = await open();
    await page
      .getByText('Could not load the floor plan. Check your network and try again.')
      .first()
      .waitFor();
    await page.getByRole('button', { name: 'OK' }).click();
    await page.getByTestId('floorplan-load-failed').waitFor();
    assert.equal(await page.locator(`[data-plan="${pictured}"]`).count(), 1);
    assert.equal(await page.getByTestId('floorplan-canvas').count(), 0, 'no editor');
    assert.equal(await page.getByTestId('paint-controls').count(), 0);
    // Chosen again (after another plan), the plan loads and gets its editor.
    await page.getByText('Roof').click();
    await page.getByTestId('paint-controls').waitFor();
    await page.getByText('Ground').click();
    await page.locator('[data-floorplan-background]').waitFor();
    await page.getByTestId('paint-controls').waitFor();
    assert.equal(await page.getByTestId('floorplan-load-failed').count(), 0);
  });

  it('stores a cropped photo plan under "floorplan/" and shows it in the default mode; a reload keeps the chosen plan', async () => {
    const page = await open();
    await page.getByRole('button', { name: 'Blank canvas' }).click();
    await page.locator('[data-floorplan-view]').waitFor();
    await page.locator('[data-mode="draw"]').click();
    await page.waitForURL(/[?&]mode=draw/);
    await page.getByRole('button', { name: '+ Add' }).click();
    await page.getByRole('button', { name: 'Take photo of floor plan' }).click();
    await page.waitForFunction(() => (document.querySelector('video')?.videoWidth ?? 0) > 0);
    await page.getByRole('button', { name: 'Take photo', exact: true }).click();
    await page.getByRole('button', { name: 'Confirm' }).click();
    await page.locator('[data-floorplan-background]').waitFor();
    // The new plan starts in the default mode.
    assert.doesNotMatch(page.url(), /mode=/);
    assert.match((await page.locator('[data-mode="move"]').getAttribute('class')) ?? '', /current/);
    const added = (await patches()).filter(
      (p: Json) => p.object_type === 'floorplan' && p.path === ''
    );
    await until(
      async () =>
        (await patches()).filter((p: Json) => p.object_type === 'floorplan' && p.path === '')
          .length === 2
    );
    const photo = (await patches()).find(
      (p: Json) => p.object_type === 'floorplan' && p.value?.blobName
    );
    assert.match(photo.value.blobName, /^floorplan\/\d{8}-\d{6}-[0-9a-f]{56}$/);
    assert.equal(photo.value.name, 'Drawing 2');
    const { stored } = await control(backend, 'feed/blobs');
    assert.deepEqual(
      stored.map((b: Json) => b.key),
      [photo.value.blobName]
    );
    assert.ok(added.length <= 2);

    await page.reload();
    await page.waitForFunction(() => document.getElementById('status')?.textContent === 'ready');
    await page.locator('[data-floorplan-background]').waitFor();
    assert.equal(await page.locator('[data-plan]').getAttribute('data-plan'), photo.object_id);
  });
});
