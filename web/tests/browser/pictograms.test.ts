// The pictograms as the map and the object picker draw them, in Chromium: every resource
// kind's bubble at the default marker size (58.5 px) must differ from every other's in
// its shapes, not only its colours, and the picker's persons are shown whole.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import type { Locator, Page } from 'playwright-core';
import { PNG } from 'pngjs';
import { newSymbol } from './double.ts';
import { lookAt } from './harness.ts';
import { openMission, plainMission, seed, shellRig, signedIn, until } from './shellSession.ts';
import { edgeDistance, edgeImage, type EdgeImage } from './pictogramEdges.ts';
import { LARGE_KINDS, PERSON_KINDS, SMALL_KINDS } from './resourceKinds.ts';

const rig = shellRig();

const KINDS = [...LARGE_KINDS, ...SMALL_KINDS];

/**
 * The least edge distance between two kinds' bubbles, set after looking at them: the
 * closest pair of this artwork (the police officer and the industrial worker, cap and
 * vest against hard hat and overalls) measures about 0.18 and is told apart at a glance;
 * pictures the eye could not tell apart (one figure in other colours, one cab cropped
 * from other vehicles) measured 0 to 0.06.
 */
const LEAST_DISTANCE = 0.1;

/** One symbol of every kind in a grid over the mission's area, six to a row. */
const grid = KINDS.map((type, i) =>
  newSymbol(type, { lat: 59.917 - Math.floor(i / 6) * 0.007, lng: 10.725 + (i % 6) * 0.0065 })
);

/** The map's own tiles hidden, so that every bubble stands on the same background. */
const HIDE_TILES = '.maplibregl-canvas { visibility: hidden !important; }';

async function shotOf(target: Locator): Promise<PNG> {
  return PNG.sync.read(await target.screenshot({ animations: 'disabled', style: HIDE_TILES }));
}

/**
 * The share of the picture's inner circle that the figure covers: the pixels that differ
 * from the background at the picture's corner.
 */
function coverage(png: PNG): number {
  const at = (x: number, y: number) => (y * png.width + x) * 4;
  const bg = [...png.data.subarray(0, 3)];
  const c = (Math.min(png.width, png.height) - 1) / 2;
  let inside = 0;
  let covered = 0;
  for (let y = 0; y < png.height; y++)
    for (let x = 0; x < png.width; x++) {
      if (Math.hypot(x - c, y - c) > c - 6) continue;
      inside++;
      const i = at(x, y);
      const d = [0, 1, 2].reduce((sum, k) => sum + Math.abs(png.data[i + k]! - bg[k]!), 0);
      if (d > 40) covered++;
    }
  return covered / inside;
}

/** Every pair closer than `least`, closest first, and the closest pair of all. */
function closePairs(images: Map<string, EdgeImage>, least: number) {
  const pairs: { a: string; b: string; d: number }[] = [];
  const names = [...images.keys()];
  for (let i = 0; i < names.length; i++)
    for (let j = i + 1; j < names.length; j++)
      pairs.push({
        a: names[i]!,
        b: names[j]!,
        d: edgeDistance(images.get(names[i]!)!, images.get(names[j]!)!)
      });
  pairs.sort((x, y) => x.d - y.d);
  return { close: pairs.filter((p) => p.d < least), closest: pairs[0]! };
}

async function bitmapsShown(page: Page, selector: string, count: number): Promise<void> {
  await until(
    () =>
      page.evaluate(
        ([sel, n]) => {
          const imgs = [...document.querySelectorAll<HTMLImageElement>(sel as string)];
          return imgs.length === n && imgs.every((i) => i.complete && i.naturalWidth > 0);
        },
        [selector, count] as const
      ),
    30000,
    `${count} pictures shown`
  );
}

describe('pictograms', () => {
  it('every kind’s bubble at 58.5 px differs from every other kind’s in its edges', async () => {
    const page = await signedIn(rig);
    const doc = await seed(rig, plainMission('Pictograms'), { objects: grid.map((g) => g.patch) });
    await openMission(rig, page, doc);
    await bitmapsShown(page, '.symbol-layer .bubble.pictured > img', KINDS.length);
    const images = new Map<string, EdgeImage>();
    for (const [i, type] of KINDS.entries()) {
      const bubble = page.locator(
        `.symbol-layer [data-object-id="${grid[i]!.id}"] .bubble.pictured`
      );
      const box = (await bubble.boundingBox())!;
      assert.ok(Math.abs(box.width - 58.5) < 1, `${type}: a bubble of ${box.width} px`);
      images.set(type, edgeImage(await shotOf(bubble), 56));
    }
    await lookAt(page, 'pictogram-bubbles');
    const { close, closest } = closePairs(images, LEAST_DISTANCE);
    console.log(
      `closest bubbles: ${closest.a} and ${closest.b}, edge distance ${closest.d.toFixed(3)}`
    );
    assert.deepEqual(
      close.map((p) => `${p.a} ~ ${p.b} (${p.d.toFixed(3)})`),
      [],
      'kinds whose bubbles are told apart only by colour, or not at all'
    );
  });

  it('the picker’s Persons tab shows each figure whole, as a disc of the entry’s size', async () => {
    const page = await signedIn(rig);
    const doc = await seed(rig, plainMission('Persons'));
    await openMission(rig, page, doc);
    await page.locator('[data-mode="object-picker"]').click();
    await page.locator('[data-tab="personer"]').click();
    const picker = page.getByTestId('object-picker');
    const entries = picker.locator('[data-object-type-id]');
    await until(async () => (await entries.count()) === PERSON_KINDS.length, 30000, 'the persons');
    const images = new Map<string, EdgeImage>();
    for (const type of PERSON_KINDS) {
      const picture = picker.locator(`[data-object-type-id="${type}"] .disc`);
      const box = (await picture.boundingBox())!;
      assert.ok(box.width >= 47 && box.height >= 47, `${type}: ${box.width} × ${box.height} px`);
      const png = await shotOf(picture);
      // head and shoulders fill the disc (a figure squeezed into a sliver covered a fifth)
      const covered = coverage(png);
      assert.ok(covered > 0.5, `${type}: the figure covers ${Math.round(covered * 100)} %`);
      images.set(type, edgeImage(png, 46));
    }
    await lookAt(picker, 'object-picker-persons');
    const { close } = closePairs(images, LEAST_DISTANCE);
    assert.deepEqual(
      close.map((p) => `${p.a} ~ ${p.b} (${p.d.toFixed(3)})`),
      [],
      'persons the picker shows alike'
    );
  });
});
