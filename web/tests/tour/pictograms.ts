// The tour's pictogram sheet: every resource kind on a mission's map, as a bubble and
// at its real size, reached as a user reaches it (the mission opened, the map zoomed in
// with the wheel). Besides the four screens, each kind's symbol is cut out of them and
// the contact sheet's pictogram page shows the cut-outs side by side.
import { randomUUID } from 'node:crypto';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import type { Locator } from 'playwright-core';
import { newSymbol } from '../browser/double.ts';
import { LARGE_KINDS, SMALL_KINDS } from '../browser/resourceKinds.ts';
import type { Flow, Screen, Tour } from './screens.ts';

/** One kind's symbol cut out of a screen. */
export interface PictogramCrop {
  type: string;
  label: string;
  view: 'bubble' | 'real size';
  png: Buffer;
}

/** The cut-outs of a flow's screens, by the tour they were taken in. */
const crops = new WeakMap<Tour, PictogramCrop[]>();
export const pictogramCrops = (t: Tour): PictogramCrop[] => crops.get(t) ?? [];

/** Metres as degrees at the missions' latitude. */
const LAT = 59.91;
const LNG = 10.74;
const north = (m: number) => m / 111320;
const east = (m: number) => m / (111320 * Math.cos((LAT * Math.PI) / 180));

interface Placed {
  type: string;
  id: string;
  patch: unknown;
}

/** Kinds in rows of `columns`, `dx` and `dy` metres apart, around the missions' centre. */
function grid(types: string[], columns: number, dx: number, dy: number): Placed[] {
  const rows = Math.ceil(types.length / columns);
  return types.map((type, i) => {
    const col = i % columns;
    const row = Math.floor(i / columns);
    const position = {
      lat: LAT + north(((rows - 1) / 2 - row) * dy),
      lng: LNG + east((col - (columns - 1) / 2) * dx)
    };
    return { type, ...newSymbol(type, position) };
  });
}

/** Vehicles, boat and helicopter: bubbles at about 0.2 m a pixel, real size below 0.149. */
const VEHICLES = grid(LARGE_KINDS, 4, 22, 20);
/** Persons, the drone and the robot: bubbles at about 0.05 m a pixel, real size below 0.026. */
const SMALL = grid(SMALL_KINDS, 4, 7, 4.5);

/** A mission whose area is `width` × `height` metres around the centre, holding `placed`. */
async function seedPictograms(
  t: Tour,
  name: string,
  width: number,
  height: number,
  placed: Placed[]
): Promise<string> {
  const doc = randomUUID();
  const bounds = {
    north: LAT + north(height / 2),
    south: LAT - north(height / 2),
    east: LNG + east(width / 2),
    west: LNG - east(width / 2)
  };
  const settings = {
    object_id: doc,
    object_type: 'mapsettings',
    op: 'add',
    path: '',
    value: { name, kind: 'real', start_at: new Date().toISOString(), bounds, labels: [] }
  };
  await t.control('feed/commit', {
    document_id: doc,
    tenant: 'tenant-1',
    changes: [{ request_id: randomUUID(), patches: [settings, ...placed.map((p) => p.patch)] }]
  });
  return doc;
}

const symbolOf = (t: Tour, p: Placed) => t.page.locator(`.symbol-layer [data-object-id="${p.id}"]`);

/** Opens the mission and waits for every symbol's picture. */
async function open(t: Tour, doc: string, placed: Placed[]): Promise<void> {
  await t.page.goto(t.url(`/missions/${doc}/outline`));
  await t.page.getByTestId('map-pane').waitFor();
  await pictures(t, placed);
  await layerAtRest(t);
}

async function pictures(t: Tour, placed: Placed[]): Promise<void> {
  const ids = placed.map((p) => p.id);
  await t.page.waitForFunction(
    (list) =>
      list.every((id) => {
        const img = document.querySelector<HTMLImageElement>(
          `.symbol-layer [data-object-id="${id}"] img`
        );
        return !!img && img.complete && img.naturalWidth > 0;
      }),
    ids,
    { timeout: 30000 }
  );
}

/**
 * The box of a symbol's part once it shows: the layer may be putting a symbol back
 * (a size switch redraws it) at the moment it is asked, when its box is none.
 */
async function boxOf(
  part: Locator
): Promise<{ x: number; y: number; width: number; height: number }> {
  const deadline = Date.now() + 30000;
  for (;;) {
    await part.waitFor({ state: 'visible', timeout: Math.max(1, deadline - Date.now()) });
    const box = await part.boundingBox();
    if (box) return box;
    if (Date.now() > deadline) throw new Error(`${part} shows no box`);
  }
}

/**
 * Zooms in with the wheel until every symbol is drawn at real size, and `more` steps
 * beyond: over the middle of the symbols, or `above` pixels over it, so that they spread
 * downwards (standing figures rise above their positions).
 */
async function zoomToRealSize(t: Tour, placed: Placed[], more: number, above = 0): Promise<void> {
  const boxes = await Promise.all(
    placed.map((p) => boxOf(symbolOf(t, p).locator('.bubble').first()))
  );
  const xs = boxes.map((b) => b.x + b.width / 2);
  const ys = boxes.map((b) => b.y + b.height / 2);
  await t.page.mouse.move(
    (Math.min(...xs) + Math.max(...xs)) / 2,
    (Math.min(...ys) + Math.max(...ys)) / 2 - above
  );
  const allReal = () =>
    t.page.evaluate(
      (ids) =>
        ids.every((id) =>
          document
            .querySelector(`.symbol-layer [data-object-id="${id}"]`)
            ?.classList.contains('real-size')
        ),
      placed.map((p) => p.id)
    );
  // Each step waits for the layer to settle: the size switch lags the zoom, and a step
  // taken before it shows would zoom in one step too far.
  for (let step = 0; step < 40 && !(await allReal()); step++) {
    await t.page.mouse.wheel(0, -100);
    await t.quiet();
    await layerAtRest(t);
  }
  for (let step = 0; step < more; step++) {
    await t.page.mouse.wheel(0, -100);
    await t.quiet();
  }
  if (!(await allReal())) throw new Error('the symbols did not switch to real size');
  await pictures(t, placed);
  await layerAtRest(t);
}

/**
 * Waits until the symbol layer has not changed for 300 ms: the size switch's lock has
 * ended and the render that follows it (220 ms after the switch) has been made.
 */
async function layerAtRest(t: Tour): Promise<void> {
  await t.page.evaluate(
    () =>
      new Promise<void>((resolve) => {
        const layer = document.querySelector('.symbol-layer')!;
        let timer = setTimeout(done, 300);
        const watch = new MutationObserver(() => {
          clearTimeout(timer);
          timer = setTimeout(done, 300);
        });
        function done() {
          watch.disconnect();
          resolve();
        }
        watch.observe(layer, { subtree: true, childList: true, attributes: true });
      })
  );
  await t.quiet();
}

/** Cuts every kind's symbol out of the screen: the bubble, or the picture with its caption. */
async function cutOut(t: Tour, placed: Placed[], view: PictogramCrop['view']): Promise<void> {
  const list = crops.get(t) ?? [];
  crops.set(t, list);
  for (const p of placed) {
    const symbol = symbolOf(t, p);
    const label = (await symbol.locator('.caption-plate').first().textContent())?.trim() ?? p.type;
    const parts = [symbol.locator(view === 'bubble' ? '.bubble' : 'img').first()];
    parts.push(symbol.locator('.caption-plate').first());
    const boxes = await Promise.all(parts.map(boxOf));
    const x0 = Math.min(...boxes.map((b) => b.x)) - 6;
    const y0 = Math.min(...boxes.map((b) => b.y)) - 6;
    const x1 = Math.max(...boxes.map((b) => b.x + b.width)) + 6;
    const y1 = Math.max(...boxes.map((b) => b.y + b.height)) + 6;
    const png = await t.page.screenshot({
      clip: { x: x0, y: y0, width: x1 - x0, height: y1 - y0 },
      animations: 'disabled',
      caret: 'hide'
    });
    list.push({ type: p.type, label, view, png });
  }
}

/** A mission of `placed` opened to its bubbles, then zoomed in to their real size. */
const bubblesAndRealSize = (
  name: string,
  mission: string,
  area: [width: number, height: number],
  placed: Placed[],
  zoom: { more: number; above?: number }
): Screen[] => [
  {
    name,
    golden: true,
    reach: async (t) => {
      t.mission = await seedPictograms(t, mission, area[0], area[1], placed);
      await open(t, t.mission, placed);
      await cutOut(t, placed, 'bubble');
    }
  },
  {
    name: `${name}-real-size`,
    golden: true,
    reach: async (t) => {
      await zoomToRealSize(t, placed, zoom.more, zoom.above);
      await cutOut(t, placed, 'real size');
    }
  }
];

const screens: Screen[] = [
  ...bubblesAndRealSize('mission-pictograms', 'Pictograms: vehicles', [260, 150], VEHICLES, {
    more: 6
  }),
  ...bubblesAndRealSize('mission-pictograms-persons', 'Pictograms: persons', [64, 38], SMALL, {
    more: 2,
    above: 40
  })
];

export const pictogramFlow = (signIn: (t: Tour) => Promise<void>): Flow => ({
  name: 'pictograms',
  sizes: ['wide'],
  start: signIn,
  screens
});

const escape = (text: string) =>
  text.replace(/[&<>"]/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' })[c]!);

/**
 * Writes the cut-outs into `out`/pictograms/ and the sheet `out`/pictograms.html: one
 * row per kind with its bubble and its real-size picture. Returns the sheet's file, or
 * none when the flow did not run.
 */
export function writePictogramSheet(out: string, list: PictogramCrop[]): string | undefined {
  if (list.length === 0) return undefined;
  const dir = join(out, 'pictograms');
  mkdirSync(dir, { recursive: true });
  const byType = new Map<string, { label: string; files: Map<string, string> }>();
  for (const c of list) {
    const file = join(dir, `${c.type}-${c.view.replace(' ', '-')}.png`);
    writeFileSync(file, c.png);
    const row = byType.get(c.type) ?? { label: c.label, files: new Map() };
    row.files.set(c.view, relative(out, file));
    byType.set(c.type, row);
  }
  const cell = (src?: string) => (src ? `<td><img src="${escape(src)}" alt=""></td>` : '<td></td>');
  const rows = [...byType]
    .map(
      ([type, r]) =>
        `<tr><th>${escape(r.label)}<br><code>${escape(type)}</code></th>${cell(r.files.get('bubble'))}${cell(r.files.get('real size'))}</tr>`
    )
    .join('\n');
  const file = join(out, 'pictograms.html');
  writeFileSync(
    file,
    `<!doctype html>
<meta charset="utf-8">
<title>Pictograms</title>
<style>
  body { font: 14px system-ui, sans-serif; background: #eee; color: #111; margin: 16px; }
  table { border-collapse: collapse; background: #fff; }
  th, td { border: 1px solid #ccc; padding: 8px; vertical-align: middle; }
  th { text-align: left; font-weight: 600; }
  td img { display: block; }
</style>
<h1>Pictograms: ${byType.size} kinds as bubbles and at real size</h1>
<p><a href="index.html">All screens</a></p>
<table>
<tr><th>Kind</th><th>Bubble (marker size 45)</th><th>Real size</th></tr>
${rows}
</table>
`
  );
  return file;
}
