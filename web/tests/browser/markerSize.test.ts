// The menu's marker size, as a crew member changes it: every bubble on the map takes the
// chosen size at once, and the choice is the one a later opening of a mission starts with.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import type { Page } from 'playwright-core';
import { newSymbol } from './double.ts';
import { lookAt } from './harness.ts';
import { openMission, plainMission, seed, shellRig, signedIn } from './shellSession.ts';

const rig = shellRig();
const sector = newSymbol('zone', { lat: 59.913, lng: 10.74 });

/** The bubble's side on the screen, once it is drawn at `expected` (1.3 x the marker size). */
async function bubbleSide(page: Page, expected: number): Promise<number> {
  const bubble = page.locator(`.symbol-layer [data-object-id="${sector.id}"] .bubble.circle`);
  await bubble.waitFor();
  let side = 0;
  for (let tries = 0; tries < 100; tries++) {
    const box = await bubble.boundingBox();
    side = box?.width ?? 0;
    if (Math.abs(side - expected) < 1.5) break;
    await page.waitForTimeout(50);
  }
  return side;
}

async function choose(page: Page, size: number): Promise<void> {
  await page.locator('[data-menu-button]').click();
  await page.getByRole('menuitemradio', { name: `Marker size ${size}`, exact: true }).click();
}

describe('marker size', () => {
  it('the bubbles follow the menu at once, and the choice is kept for the next opening', async () => {
    const page = await signedIn(rig);
    const doc = await seed(rig, plainMission('Sizes'), { objects: [sector.patch] });
    await openMission(rig, page, doc);
    assert.ok(Math.abs((await bubbleSide(page, 58.5)) - 58.5) < 1.5, 'the default, 45');
    for (const size of [20, 32, 45, 20]) {
      await choose(page, size);
      const side = await bubbleSide(page, size * 1.3);
      assert.ok(Math.abs(side - size * 1.3) < 1.5, `marker size ${size}: the bubble is ${side} px`);
    }
    await lookAt(page, 'marker-size-20');
    await openMission(rig, page, doc);
    const side = await bubbleSide(page, 26);
    assert.ok(Math.abs(side - 26) < 1.5, `after a reload the bubble is ${side} px`);
    await page.locator('[data-menu-button]').click();
    assert.equal(
      await page
        .getByRole('menuitemradio', { name: 'Marker size 20', exact: true })
        .getAttribute('aria-checked'),
      'true'
    );
  });
});
