// Caption chips in Chromium against the double: registered callsigns (managed, no long
// press), and a remembered caption forgotten while the backend call fails.
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { after, before, beforeEach, describe, it } from 'node:test';
import type { Page } from 'playwright-core';
import { openSession, type Session } from './harness.ts';
import { control, startBackend, type Backend, type Json } from './double.ts';

const PLACED = 'aaaaaaaa-0000-4000-8000-0000000000c1';
const NEW = 'aaaaaaaa-0000-4000-8000-0000000000c2';

describe('caption suggestions', () => {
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
    const truck = (id: string, caption?: string) => ({
      object_id: id,
      object_type: 'mapobject',
      op: 'add',
      path: '',
      value: {
        canvasId: 'm',
        type: 'firetruck',
        position: { x: 1, y: 1 },
        ...(caption ? { caption } : {})
      }
    });
    await control(backend, 'feed/commit', {
      document_id: doc,
      changes: [{ request_id: 'c1', patches: [truck(PLACED, 'A-1.1'), truck(NEW)] }]
    });
    for (const page of s.context.pages()) await page.close();
  });

  async function open(): Promise<Page> {
    const page = await s.context.newPage();
    await page.goto(
      `${s.server.url}/workspace-tools-test?tool=captions&backend=${backend.origin}&doc=${doc}&obj=${NEW}`
    );
    await page.waitForFunction(() => document.getElementById('status')?.textContent === 'ready');
    return page;
  }
  const chips = (page: Page) => page.locator('[data-caption-chips] .choose').allTextContents();
  const longPress = async (page: Page, name: string) => {
    const box = (await page.getByRole('button', { name, exact: true }).boundingBox())!;
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.waitForTimeout(700);
    await page.mouse.up();
  };

  it('offers only the free registered callsign, without long-press deletion', async () => {
    await control(backend, 'feed/names', {
      suggestions: { firetruck: ['R-9'] },
      resources: [
        { resource_group_name: 'Station', callsign: 'A-1.1', map_object_type: 'firetruck' },
        { resource_group_name: 'Station', callsign: 'A-1.2', map_object_type: 'firetruck' }
      ]
    });
    const page = await open();
    await page.waitForFunction(() => Object.keys((window as Json).__tools.objects()).length === 2);
    await page.waitForFunction(
      () => document.querySelectorAll('[data-caption-chips] .choose').length === 1
    );
    assert.deepEqual(await chips(page), ['A-1.2']);
    await longPress(page, 'A-1.2');
    assert.equal(await page.locator('[data-caption-chips] .forget').count(), 0);
  });

  it('drops a forgotten caption at once and re-reads the list when the call fails', async () => {
    await control(backend, 'feed/names', {
      suggestions: { firetruck: ['D-10.1', 'D-2.1'] },
      resources: []
    });
    await control(backend, 'faults', {
      path: '/api/object-names/delete',
      delay_ms: 1500,
      status: 500
    });
    const page = await open();
    await page.waitForFunction(() => Object.keys((window as Json).__tools.objects()).length === 2);
    await page.locator('[data-caption-chips]').waitFor();
    assert.deepEqual(await chips(page), ['D-2.1', 'D-10.1']);
    await longPress(page, 'D-2.1');
    const forget = page.locator('[data-caption-chips] .forget');
    await forget.nth(1).waitFor();
    assert.equal(await forget.count(), 2);
    await forget.first().click();
    await page.waitForFunction(
      () => document.querySelectorAll('[data-caption-chips] .choose').length === 1
    );
    assert.deepEqual(await chips(page), ['D-10.1']);
    // The failed call re-reads the backend's list, which still has the caption.
    await page.waitForFunction(
      () => document.querySelectorAll('[data-caption-chips] .choose').length === 2
    );
    const log = ((await control(backend, 'log')).requests as Json[]).map((r) => r.path);
    assert.ok(
      log.lastIndexOf('/api/object-names/suggestions') > log.indexOf('/api/object-names/delete')
    );
  });
});
