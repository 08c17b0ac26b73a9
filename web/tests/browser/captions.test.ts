// Caption chips in Chromium against the double, on the mission page as a user reaches
// them: the card of a selected symbol without a caption offers the registered callsigns
// (managed, no long press) or the remembered captions (forgotten at once, re-read when the
// backend call fails), a chip writes the caption and closes the card, and the symbol
// editor's chips fill its caption field, whose saved caption is remembered.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import type { Page } from 'playwright-core';
import { control, newSymbol, type Json } from './double.ts';
import {
  changes,
  openMission,
  plainMission,
  seed,
  shellRig,
  signedIn,
  until
} from './shellSession.ts';

describe('caption suggestions', () => {
  const rig = shellRig();

  /** A mission with a fire engine captioned and one without a caption. */
  async function mission(): Promise<{ doc: string; fresh: string }> {
    const placed = newSymbol('firetruck', { lat: 59.91, lng: 10.73 }, { caption: 'A-1.1' });
    const fresh = newSymbol('firetruck', { lat: 59.91, lng: 10.75 });
    const doc = await seed(rig, plainMission('Names'), { objects: [placed.patch, fresh.patch] });
    return { doc, fresh: fresh.id };
  }
  async function selected(page: Page, doc: string, id: string): Promise<void> {
    await openMission(rig, page, doc);
    const marker = page.locator(`.symbol-layer [data-object-id="${id}"]`);
    await marker.waitFor();
    const b = (await marker.boundingBox())!;
    await page.mouse.click(b.x + b.width / 2, b.y + b.height / 2);
    await page.getByTestId('symbol-card').waitFor();
  }
  const chips = (page: Page) => page.locator('[data-caption-chips] .choose').allTextContents();
  const chipsAre = (page: Page, n: number) =>
    until(
      async () => (await page.locator('[data-caption-chips] .choose').count()) === n,
      10000,
      `${n} chips`
    );
  const longPress = async (page: Page, name: string) => {
    const box = (await page.getByRole('button', { name, exact: true }).boundingBox())!;
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.waitForTimeout(700);
    await page.mouse.up();
  };
  const log = async () => ((await control(rig.backend, 'log')).requests as Json[]) ?? [];

  it('offers the card only the free registered callsign, without deletion; the chip writes it and closes the card', async () => {
    await control(rig.backend, 'feed/names', {
      suggestions: { firetruck: ['R-9'] },
      resources: [
        { resource_group_name: 'Station', callsign: 'A-1.1', map_object_type: 'firetruck' },
        { resource_group_name: 'Station', callsign: 'A-1.2', map_object_type: 'firetruck' }
      ]
    });
    const { doc, fresh } = await mission();
    const page = await signedIn(rig);
    await selected(page, doc, fresh);
    const card = page.getByTestId('symbol-card');
    await chipsAre(page, 1);
    assert.deepEqual(await chips(page), ['A-1.2']);
    await card.getByRole('button', { name: 'Other name...' }).waitFor();
    // No deletion mode for registered callsigns: even a long press chooses the chip,
    // which writes the callsign and closes the card.
    await longPress(page, 'A-1.2');
    assert.equal(await page.locator('[data-caption-chips] .forget').count(), 0);
    await card.waitFor({ state: 'detached' });
    assert.equal(await page.getByTestId('symbol-editor').count(), 0);
    await until(
      async () =>
        (await changes(rig, doc)).some((c: Json) =>
          c.patches.some(
            (p: Json) => p.object_id === fresh && p.path === '/caption' && p.value === 'A-1.2'
          )
        ),
      15000,
      'the caption committed'
    );
    // A registered callsign is not remembered.
    assert.equal((await log()).filter((r) => r.path === '/api/object-names/track').length, 0);
  });

  it('drops a forgotten caption at once and re-reads the list when the call fails', async () => {
    await control(rig.backend, 'feed/names', {
      suggestions: { firetruck: ['D-10.1', 'D-2.1'] },
      resources: []
    });
    await control(rig.backend, 'faults', {
      path: '/api/object-names/delete',
      delay_ms: 1500,
      status: 500
    });
    const { doc, fresh } = await mission();
    const page = await signedIn(rig);
    await selected(page, doc, fresh);
    await chipsAre(page, 2);
    assert.deepEqual(await chips(page), ['D-2.1', 'D-10.1']);
    await longPress(page, 'D-2.1');
    const forget = page.locator('[data-caption-chips] .forget');
    await forget.nth(1).waitFor();
    await forget.first().click();
    await chipsAre(page, 1);
    assert.deepEqual(await chips(page), ['D-10.1']);
    // The failed call re-reads the backend's list, which still has the caption.
    await chipsAre(page, 2);
    const paths = (await log()).map((r) => r.path);
    assert.ok(
      paths.lastIndexOf('/api/object-names/suggestions') > paths.indexOf('/api/object-names/delete')
    );
  });

  it("fills the symbol editor's caption field from a chip and remembers the saved caption", async () => {
    await control(rig.backend, 'feed/names', {
      suggestions: { firetruck: ['D-1.1', 'D-2.1'] },
      resources: []
    });
    const { doc, fresh } = await mission();
    const page = await signedIn(rig);
    await selected(page, doc, fresh);
    await page.getByTestId('symbol-card').getByRole('button', { name: 'Other name...' }).click();
    const editor = page.getByTestId('symbol-editor');
    await editor.waitFor();
    await until(async () => (await editor.locator('[data-caption-chips] .choose').count()) === 2);
    await editor.getByRole('button', { name: 'D-2.1', exact: true }).click();
    assert.equal(await editor.locator('[data-field="caption"]').inputValue(), 'D-2.1');
    // The chosen caption leaves the chips while the field holds it.
    await until(async () => (await editor.locator('[data-caption-chips] .choose').count()) === 1);
    const asked = (await log()).filter((r) => r.path === '/api/object-names/suggestions').length;
    await page.getByRole('button', { name: 'Save' }).click();
    await editor.waitFor({ state: 'detached' });
    await until(
      async () => (await log()).some((r) => r.path === '/api/object-names/track'),
      10000,
      'the caption remembered'
    );
    const track = (await log()).find((r) => r.path === '/api/object-names/track');
    assert.deepEqual(JSON.parse(track.body), { objectType: 'firetruck', caption: 'D-2.1' });
    await until(
      async () =>
        (await log()).filter((r) => r.path === '/api/object-names/suggestions').length > asked,
      10000,
      'the suggestions read again'
    );
  });
});
