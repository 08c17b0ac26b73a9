// Photos in Chromium against the backend double: the camera on Chromium's fake device
// (its picture a Y4M the test writes), the three files checked by independent readers
// (file-type, image-size, Node's crypto), storage faults, the gallery and the viewer.
import assert from 'node:assert/strict';
import { createHash, randomUUID } from 'node:crypto';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, beforeEach, describe, it } from 'node:test';
import { fileTypeFromBuffer } from 'file-type';
import { imageSize } from 'image-size';
import type { Page } from 'playwright-core';
import { openSession, type Session, until } from './harness.ts';
import { control, startBackend, type Backend, type Json } from './double.ts';

const WIDTH = 640;
const HEIGHT = 480;

/** A few frames of a colour gradient in the YUV4MPEG2 format Chromium's fake camera reads. */
function writeY4m(path: string): void {
  const header = Buffer.from(`YUV4MPEG2 W${WIDTH} H${HEIGHT} F10:1 Ip A1:1 C420jpeg\n`);
  const frames: Buffer[] = [header];
  for (let f = 0; f < 5; f++) {
    const y = Buffer.alloc(WIDTH * HEIGHT);
    for (let row = 0; row < HEIGHT; row++)
      for (let col = 0; col < WIDTH; col++) y[row * WIDTH + col] = (col + row + f * 10) % 256;
    const u = Buffer.alloc((WIDTH * HEIGHT) / 4, 90);
    const v = Buffer.alloc((WIDTH * HEIGHT) / 4, 200);
    frames.push(Buffer.from('FRAME\n'), y, u, v);
  }
  writeFileSync(path, Buffer.concat(frames));
}

const blobBytes = async (backend: Backend, key: string): Promise<Buffer> => {
  const r = await fetch(`${backend.origin}/_test/feed/blob?key=${encodeURIComponent(key)}`);
  assert.equal(r.status, 200);
  return Buffer.from(await r.arrayBuffer());
};

describe('photos', () => {
  let backend: Backend;
  let s: Session;
  let denied: Session;
  let dir: string;
  let doc: string;

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'quorbel-photos-'));
    const y4m = join(dir, 'camera.y4m');
    writeY4m(y4m);
    backend = await startBackend();
    const camera = [
      '--use-fake-device-for-media-stream',
      `--use-file-for-fake-video-capture=${y4m}`
    ];
    s = await openSession({ args: [...camera, '--use-fake-ui-for-media-stream'] });
    denied = await openSession({ args: [...camera, '--use-fake-ui-for-media-stream=deny'] });
  });
  after(async () => {
    await s?.close();
    await denied?.close();
    await backend?.close();
    rmSync(dir, { recursive: true, force: true });
  });
  beforeEach(async () => {
    await control(backend, 'reset', {});
    await control(backend, 'feed/unsigned', { on: true });
    doc = randomUUID();
    await control(backend, 'feed/access', { document_id: doc, scope: 'rw' });
    for (const page of [...s.context.pages(), ...denied.context.pages()]) await page.close();
  });

  async function open(session: Session, init?: () => void): Promise<Page> {
    const page = await session.context.newPage();
    if (init) await page.addInitScript(init);
    await page.goto(
      `${session.server.url}/workspace-tools-test?tool=photo&backend=${backend.origin}&doc=${doc}`
    );
    await page.waitForFunction(() => document.getElementById('status')?.textContent === 'ready');
    return page;
  }
  const changes = async () =>
    (await control(backend, `feed/changes?document_id=${doc}`)).changes as Json[];

  async function takePhoto(page: Page): Promise<void> {
    await page.locator('[data-canvas]').click({ position: { x: 300, y: 200 } });
    const take = page.getByRole('button', { name: 'Take photo' });
    await take.waitFor();
    await page.waitForFunction(() => {
      const v = document.querySelector('video');
      return !!v && v.videoWidth > 0;
    });
    await take.click();
    await page.getByRole('button', { name: 'Confirm' }).click();
  }

  const photoAdd = async () =>
    (await changes())
      .flatMap((c) => c.patches)
      .find((p: Json) => p.path === '' && p.value?.type === 'photo');

  it('takes a photo: a spinner, then three files whose types, sizes and names fit', async () => {
    await control(backend, 'feed/blob-faults', { method: 'PUT', delay_ms: 1500 });
    const page = await open(s);
    await takePhoto(page);
    await page.locator('[data-spinner="on"]').waitFor();
    // Encoding and three uploads of 1.5 s each: on a busy machine this takes a while.
    await page.locator('[data-spinner="off"]').waitFor({ timeout: 60000 });
    const { stored } = await control(backend, 'feed/blobs');
    assert.equal(stored.length, 3);
    const add = await photoAdd();
    assert.ok(add, 'the photo symbol was committed');
    const { blobName, mediumBlobName, thumbnailBlobName } = add.value;
    const full = await blobBytes(backend, blobName);
    const medium = await blobBytes(backend, mediumBlobName);
    const thumb = await blobBytes(backend, thumbnailBlobName);
    assert.equal((await fileTypeFromBuffer(full))?.mime, 'image/jpeg');
    assert.equal((await fileTypeFromBuffer(medium))?.mime, 'image/webp');
    assert.equal((await fileTypeFromBuffer(thumb))?.mime, 'image/webp');
    const fullSize = imageSize(full);
    assert.ok(Math.max(fullSize.width, fullSize.height) > 0);
    const mediumSize = imageSize(medium);
    assert.deepEqual([mediumSize.width, mediumSize.height], [fullSize.width, fullSize.height]);
    const thumbSize = imageSize(thumb);
    assert.equal(Math.max(thumbSize.width, thumbSize.height), 200);
    const hash = createHash('sha256').update(full).digest('hex').slice(0, 56);
    assert.match(blobName, new RegExp(`^photo/\\d{8}-\\d{6}-${hash}$`));
    assert.equal(mediumBlobName, blobName.replace('photo/', 'photo/medium-'));
    assert.equal(thumbnailBlobName, blobName.replace('photo/', 'photo/thumb-'));
    const types = Object.fromEntries(stored.map((b: Json) => [b.key, b.type]));
    assert.deepEqual(types, {
      [blobName]: 'image/jpeg',
      [mediumBlobName]: 'image/webp',
      [thumbnailBlobName]: 'image/webp'
    });
  });

  it('stores the files after two storage answers of 500', async () => {
    await control(backend, 'feed/blob-faults', { method: 'PUT', status: 500, times: 2 });
    const page = await open(s);
    await takePhoto(page);
    await until(async () => (await control(backend, 'feed/blobs')).stored.length === 3);
    const { log } = await control(backend, 'feed/blobs');
    assert.equal(log.filter((l: Json) => l.status === 500).length, 2);
    const deleted = (await changes())
      .flatMap((c) => c.patches)
      .some((p: Json) => p.path === '/deleted');
    assert.equal(deleted, false);
    await page.locator('[data-spinner="off"]').waitFor({ timeout: 60000 });
  });

  it('deletes the symbol at the double and alerts when the storage drops every connection', async () => {
    await control(backend, 'feed/blob-faults', { method: 'PUT', drop: true, times: 100 });
    const page = await open(s);
    await takePhoto(page);
    await page
      .getByText('Upload failed. Check your network and try again.')
      .waitFor({ timeout: 30000 });
    await until(async () =>
      (await changes())
        .flatMap((c) => c.patches)
        .some((p: Json) => p.path === '/deleted' && p.value === true)
    );
    assert.equal(await page.locator('[data-photo]').count(), 0);
  });

  it('uses the video frame where still capture is missing', async () => {
    const page = await open(s, () => {
      delete (window as Json).ImageCapture;
    });
    assert.equal(await page.evaluate(() => 'ImageCapture' in window), false);
    await takePhoto(page);
    await until(async () => (await control(backend, 'feed/blobs')).stored.length === 3);
    await until(async () => (await photoAdd()) !== undefined);
    const add = await photoAdd();
    const size = imageSize(await blobBytes(backend, add.value.blobName));
    assert.deepEqual([size.width, size.height], [WIDTH, HEIGHT]);
  });

  it('shows the refusal text and "Try again" when camera permission is refused', async () => {
    const page = await open(denied);
    await page.locator('[data-canvas]').click({ position: { x: 100, y: 100 } });
    await page.getByText('Camera access denied. Grant permission in browser settings.').waitFor();
    assert.equal(await page.getByRole('button', { name: 'Try again' }).count(), 1);
  });

  it('lists photos by time in the gallery, opens the viewer, steps with keys, deletes; downloads equal the stored bytes', async () => {
    const put = async (key: string, bytes: Buffer, type: string) => {
      const r = await fetch(`${backend.origin}/api/blob/upload-url`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ objectKey: key })
      });
      const { uploadUrl } = await r.json();
      assert.equal(
        (
          await fetch(uploadUrl, {
            method: 'PUT',
            headers: { 'Content-Type': type },
            body: new Uint8Array(bytes)
          })
        ).status,
        200
      );
    };
    // A tiny valid PNG per photo (drawn by the page's own encoder would be circular).
    const png = Buffer.from(
      'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==',
      'base64'
    );
    const photo = (id: string, stamp: string, timestamp?: string) => ({
      object_id: id,
      object_type: 'mapobject',
      op: 'add',
      path: '',
      value: {
        canvasId: 'm',
        type: 'photo',
        position: { x: 1, y: 1 },
        blobName: `photo/${stamp}-a`,
        mediumBlobName: `photo/medium-${stamp}-a`,
        thumbnailBlobName: `photo/thumb-${stamp}-a`,
        ...(timestamp ? { timestamp } : {})
      }
    });
    for (const stamp of ['20240131-235959', '20240201-100000'])
      for (const prefix of ['', 'medium-', 'thumb-'])
        await put(`photo/${prefix}${stamp}-a`, png, 'image/png');
    const late = 'bbbbbbbb-0000-4000-8000-000000000002';
    const early = 'aaaaaaaa-0000-4000-8000-000000000001';
    await control(backend, 'feed/commit', {
      document_id: doc,
      changes: [
        { request_id: 'p1', patches: [photo(late, '20240201-100000', '2024-02-01T10:00:00.000Z')] },
        { request_id: 'p2', patches: [photo(early, '20240131-235959')] }
      ]
    });
    const page = await open(s);
    await page.waitForFunction(() => Object.keys((window as Json).__tools.objects()).length === 2);
    await page.evaluate((id) => (window as Json).__tools.gallery(id), late);
    const roll = page.locator('[data-photo-gallery] [role="option"]');
    await until(async () => (await roll.count()) === 2);
    assert.deepEqual(
      await roll.evaluateAll((els) => els.map((e) => (e as HTMLElement).dataset['id'])),
      [early, late]
    );
    // The page's download of a file is byte for byte what the double stores.
    const downloaded = await page.evaluate(async (name) => {
      const url = await (window as Json).__tools.blobUrl(name);
      return Array.from(new Uint8Array(await (await fetch(url)).arrayBuffer()));
    }, 'photo/medium-20240201-100000-a');
    assert.deepEqual(Buffer.from(downloaded), png);

    await page.getByRole('button', { name: 'Open photo fullscreen' }).click();
    const viewer = page.locator('[data-photo-viewer]');
    await viewer.waitFor();
    const selected = () => viewer.locator('[aria-selected="true"]').getAttribute('data-id');
    assert.equal(await selected(), late);
    await page.keyboard.press('ArrowLeft');
    assert.equal(await selected(), early);
    await page.keyboard.press('ArrowRight');
    assert.equal(await selected(), late);
    await page.keyboard.press('Escape');
    await viewer.waitFor({ state: 'detached' });

    await page.getByRole('button', { name: 'Delete' }).first().click();
    await page.getByText('Are you sure you want to delete this photo?').waitFor();
    await page.getByRole('button', { name: 'OK' }).click();
    await until(async () =>
      (await changes())
        .flatMap((c) => c.patches)
        .some((p: Json) => p.object_id === late && p.path === '/deleted')
    );
  });
});
