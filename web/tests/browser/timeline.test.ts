// The timeline in Chromium over a mission seeded at the double with chosen change times:
// stepping keys (never from a text field), the past shown without anything posted,
// exit back in history, a forced timeline, and the screenshot checked with pngjs.
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { after, before, beforeEach, describe, it } from 'node:test';
import { PNG } from 'pngjs';
import type { Page } from 'playwright-core';
import { openSession, type Session } from './harness.ts';
import { control, startBackend, type Backend, type Json } from './double.ts';

const T0 = Date.UTC(2024, 4, 2, 8, 0, 0);
const ids = ['a1', 'a2', 'a3'].map((x, i) => `${x}aaaaaa-0000-4000-8000-00000000000${i + 1}`);

describe('timeline', () => {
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

  it('forces the timeline without exit on a locked mission, and opens at t', async () => {
    const page = await open('&forced=1&t=1', 1);
    await page.locator('[data-timeline-bar]').waitFor();
    await page.waitForFunction(
      (n) => document.querySelectorAll('[data-objects] li').length === n,
      1
    );
    assert.equal(await page.getByRole('button', { name: 'Exit timeline' }).count(), 0);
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
