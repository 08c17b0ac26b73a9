// The water point and the casualty collection point as the map and the object picker
// draw them, in Chromium: a blue drop and a red cross inside their ring, never an empty
// ring.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import type { Locator } from 'playwright-core';
import { PNG } from 'pngjs';
import { newSymbol } from './double.ts';
import { lookAt } from './harness.ts';
import { openMission, plainMission, seed, shellRig, signedIn } from './shellSession.ts';

const rig = shellRig();

type Rgb = [number, number, number];
/** The icons' own colours, told apart from the grey bubble, the map and the blue ring. */
const ICON_COLOUR: Record<string, (c: Rgb) => boolean> = {
  water: ([r, g, b]) => r < 90 && g < 150 && b > 160 && b - r > 100,
  fieldhospital: ([r, g, b]) => r > 170 && g < 80 && b < 90
};

const water = newSymbol('water', { lat: 59.913, lng: 10.735 });
const post = newSymbol('fieldhospital', { lat: 59.913, lng: 10.75 });
const SYMBOLS = { water, fieldhospital: post };

const HIDE_TILES = '.maplibregl-canvas { visibility: hidden !important; }';

/**
 * The share of the picture's inner disc (half its side across, inside any ring) in the
 * icon's colour: an empty ring has none.
 */
async function iconShare(target: Locator, type: string): Promise<number> {
  const png = PNG.sync.read(await target.screenshot({ animations: 'disabled', style: HIDE_TILES }));
  const c = (Math.min(png.width, png.height) - 1) / 2;
  let inside = 0;
  let coloured = 0;
  for (let y = 0; y < png.height; y++)
    for (let x = 0; x < png.width; x++) {
      if (Math.hypot(x - c, y - c) > c / 2) continue;
      inside++;
      const i = (y * png.width + x) * 4;
      const rgb: Rgb = [png.data[i]!, png.data[i + 1]!, png.data[i + 2]!];
      if (ICON_COLOUR[type]!(rgb)) coloured++;
    }
  return coloured / inside;
}

describe('post icons', () => {
  it('the map draws a blue drop and a red cross inside their bubbles', async () => {
    const page = await signedIn(rig);
    const doc = await seed(rig, plainMission('Posts'), {
      objects: [water.patch, post.patch]
    });
    await openMission(rig, page, doc);
    for (const [type, s] of Object.entries(SYMBOLS)) {
      const bubble = page.locator(`.symbol-layer [data-object-id="${s.id}"] .bubble.circle`);
      await bubble.waitFor();
      assert.equal(await bubble.textContent(), '', `${type}: no marker value over the icon`);
      const share = await iconShare(bubble, type);
      assert.ok(share > 0.3, `${type}: ${Math.round(share * 100)} % of the centre`);
      await lookAt(page.locator(`.symbol-layer [data-object-id="${s.id}"]`), `post-${type}`);
    }
  });

  it('the picker shows the drop under Common and the cross under More', async () => {
    const page = await signedIn(rig);
    const doc = await seed(rig, plainMission('Picker'));
    await openMission(rig, page, doc);
    await page.locator('[data-mode="object-picker"]').click();
    const picker = page.getByTestId('object-picker');
    for (const [tab, type] of [
      ['primary', 'water'],
      ['secondary', 'fieldhospital']
    ] as const) {
      await page.locator(`[data-tab="${tab}"]`).click();
      const picture = picker.locator(`[data-object-type-id="${type}"] svg`).first();
      await picture.waitFor();
      const share = await iconShare(picture, type);
      assert.ok(share > 0.3, `${type} in the picker: ${Math.round(share * 100)} % of the centre`);
      await lookAt(picker, `post-picker-${tab}`);
    }
  });
});
