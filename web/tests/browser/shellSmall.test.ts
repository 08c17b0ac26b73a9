// The mission page on a phone (390 × 844, touch) in Chromium against the double: the
// selected object's drawer, and a dialog of the mission list with the keyboard open.
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { describe, it } from 'node:test';
import type { Page } from 'playwright-core';
import {
  card,
  here,
  keptFortyInside,
  plainMission,
  seed,
  shellRig,
  signedIn,
  until
} from './shellSession.ts';

const rig = shellRig();
const PHONE = { width: 390, height: 844 };
const TRUCK = randomUUID();

async function missionWithTruck(): Promise<string> {
  return seed(rig, plainMission('Mobil'), {
    objects: [
      {
        object_id: TRUCK,
        object_type: 'mapobject',
        op: 'add',
        path: '',
        value: { canvasId: 'm', type: 'firetruck', position: { x: 1, y: 1 }, caption: 'A-1.1' }
      }
    ]
  });
}

/** Drags the drawer's handle down by dy px slowly enough that no fling counts. */
async function dragDown(page: Page, dy: number): Promise<void> {
  const box = (await page.getByTestId('drawer').boundingBox())!;
  const x = box.x + box.width / 2;
  const y = box.y + 8;
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x, y + dy - 1, { steps: 8 });
  await page.waitForTimeout(600);
  await page.mouse.move(x, y + dy);
  await page.mouse.up();
}

describe('the object drawer', () => {
  it('opens at snap 1; a short drag settles back, one under 92 % closes it and deselects', async () => {
    const doc = await missionWithTruck();
    const page = await signedIn(rig, { viewport: PHONE, touch: true });
    await page.goto(`${rig.s.server.url}/missions/${doc}/outline?o=${TRUCK}`);
    const drawer = page.getByTestId('drawer');
    await drawer.waitFor();
    assert.equal(await drawer.getAttribute('data-snap-index'), '1');
    assert.equal(await page.getByTestId('object-card').textContent(), 'A-1.1');
    await page.waitForTimeout(500);
    // Snap 1 is "auto:270px"; the sheet stands 10 px above it.
    const open = (await drawer.boundingBox())!.height;
    const snap1 = open - 10;
    assert.ok(snap1 > 0 && snap1 <= 270, `snap 1 at ${snap1} px`);

    await dragDown(page, Math.round(0.04 * snap1) + 10);
    await until(async () => Math.abs((await drawer.boundingBox())!.height - open) < 1);
    assert.equal(await drawer.getAttribute('data-snap-index'), '1');
    assert.equal(new URL(page.url()).searchParams.get('o'), TRUCK);

    await dragDown(page, Math.round(0.1 * snap1) + 10);
    await page.waitForURL((url) => !url.searchParams.has('o'));
    await drawer.waitFor({ state: 'detached' });
    assert.equal(here(page), `/missions/${doc}/outline`);
  });

  it('a tap on the card at snap 1 opens snap 2', async () => {
    const doc = await missionWithTruck();
    const page = await signedIn(rig, { viewport: PHONE, touch: true });
    await page.goto(`${rig.s.server.url}/missions/${doc}/outline?o=${TRUCK}`);
    const drawer = page.getByTestId('drawer');
    await drawer.waitFor();
    await page.waitForTimeout(500);
    await page.getByTestId('object-card').click();
    await until(async () => (await drawer.getAttribute('data-snap-index')) === '2');
    // Snap 2 is 0.4 of the window height.
    await until(
      async () => Math.abs((await drawer.boundingBox())!.height - (0.4 * 844 + 10)) < 1,
      3000
    );
  });
});

describe('a dialog with the keyboard open', () => {
  it('the mission edit dialog keeps the focused field 40 px inside a viewport under 500 px', async () => {
    const start = new Date(Date.now() - 3600000).toISOString();
    const doc = await seed(rig, {
      ...plainMission('Tastatur'),
      kind: 'real',
      start_at: start,
      end_at: new Date().toISOString()
    });
    const page = await signedIn(rig, { viewport: PHONE, touch: true });
    await page.goto(`${rig.s.server.url}/missions`);
    await card(page, doc).getByRole('button', { name: 'More options' }).click();
    await page.getByRole('menuitem', { name: 'Edit' }).click();
    const viewport = page.locator('#safe-viewport');
    await viewport.waitFor();
    // The last field of the form: the end's time.
    const field = viewport.locator('input').last();
    await field.focus();
    await page.waitForTimeout(200);
    // The keyboard takes the lower half of the screen.
    await page.setViewportSize({ width: 390, height: 420 });
    await until(async () => (await viewport.boundingBox())!.height === 420, 30000, 'no margin');
    await keptFortyInside(field);
    assert.ok(await field.evaluate((el) => el === document.activeElement));
  });
});
