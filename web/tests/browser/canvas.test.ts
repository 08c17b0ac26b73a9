// The canvas editor on the mission's outline page in Chromium against the backend
// double, on stand-in tiles: pointer events in, changes at POST "/api/change" out.
// Moves are sent one per frame (Chromium merges the moves of one frame).
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, afterEach, before, beforeEach, describe, it } from 'node:test';
import pixelmatch from 'pixelmatch';
import type { Page } from 'playwright-core';
import { PNG } from 'pngjs';
import {
  type Backend,
  commitPatches,
  control,
  hook,
  hooksReady,
  type Json,
  newSymbol,
  settingsPatch,
  startBackend
} from './double.ts';
import { LOCALHOST_NAME, lookAt, openSession, type Session, settled, until } from './harness.ts';
import { type MapStandIns, startMapStandIns } from './mapStandIns.ts';

const TENANT = 'tenant-1';
let backend: Backend;
let maps: MapStandIns;
let s: Session;
let invites = 0;

const changes = async (doc: string): Promise<Json[]> =>
  (await control(backend, `feed/changes?document_id=${doc}`)).changes;
const bounds = { north: 59.95, south: 59.88, east: 10.8, west: 10.7 };

async function seed(
  objects: Json[] = [],
  scope = 'rw',
  area = bounds,
  extra: Json = {}
): Promise<string> {
  const doc = randomUUID();
  const settings = { name: 'Canvas', kind: 'real', bounds: area, ...extra };
  await commitPatches(backend, doc, [settingsPatch(doc, settings), ...objects], TENANT);
  if (scope !== 'rw') await control(backend, 'feed/access', { document_id: doc, scope });
  return doc;
}

async function signedIn(
  origin?: (url: string) => string,
  initScript?: () => void,
  args?: string[]
): Promise<{ page: Page; base: string }> {
  s = await openSession({ hostRules: maps.hostRules(), args });
  const base = origin ? origin(s.server.url) : s.server.url;
  if (initScript) await s.context.addInitScript(initScript);
  await s.context.addInitScript((o) => {
    (window as Json).__QUORBEL_API_ORIGIN__ = o;
  }, backend.origin);
  const page = await s.context.newPage();
  await page.goto(`${base}/internal`);
  await hooksReady(page);
  const code = `CV-${++invites}`;
  await control(backend, 'invites', { code, tenant_id: TENANT, tenant_name: 'Test Tenant' });
  const login = await hook(page, 'inviteLogin', code);
  assert.equal(login.ok, true, JSON.stringify(login));
  return { page, base };
}

/** Opens the outline page and waits for the map and the canvas editor. */
async function openMap(page: Page, base: string, doc: string, query = ''): Promise<void> {
  await page.goto(`${base}/missions/${doc}/outline${query}`);
  await page.locator('.editor-svg').waitFor({ state: 'attached' });
  await until(
    () => page.evaluate(() => !!(window as Json).__quorbelMapView?.view()),
    30000,
    'the map view'
  );
  // The workspace slides in: a gesture made meanwhile lands on a moving map.
  await settled(page.getByTestId('map-editor'));
}

/**
 * Waits until the camera has held still for half a second: the opening fit and a refit on
 * resize land late on a loaded machine, and a zoom step takes a remote move without glide.
 */
async function viewAtRest(page: Page): Promise<void> {
  let last = '';
  let since = Date.now();
  await until(
    async () => {
      const now = await page.evaluate(() =>
        JSON.stringify((window as Json).__quorbelMapView.view())
      );
      if (now !== last) [last, since] = [now, Date.now()];
      return Date.now() - since >= 500;
    },
    30000,
    'the camera at rest'
  );
}

/**
 * Pointer events as the browser sends them, one move per animation frame. Steps with a
 * time `t` (the traces' milliseconds) are sent no earlier than that long after the
 * first timed step, on the browser's clock, so the editor sees the fixture's timing.
 */
async function gesture(
  page: Page,
  steps: { type: string; id: number; x: number; y: number; t?: number; pointerType?: string }[]
): Promise<void> {
  await page.evaluate(async (list) => {
    const el = document.querySelector('[data-testid="map-editor"]') as HTMLElement;
    const box = el.getBoundingClientRect();
    const frame = () => new Promise((r) => requestAnimationFrame(r));
    const t0 = list.find((st) => st.t !== undefined)?.t;
    let start: number | undefined;
    for (const st of list) {
      if (st.t !== undefined && t0 !== undefined) {
        start ??= performance.now();
        while (performance.now() - start < st.t - t0) await frame();
      }
      const e = new PointerEvent(st.type, {
        pointerId: st.id,
        clientX: box.left + st.x,
        clientY: box.top + st.y,
        bubbles: true,
        cancelable: true,
        pointerType: st.pointerType ?? 'touch',
        isPrimary: st.id === 1
      });
      (st.type === 'pointerdown' ? el : window).dispatchEvent(e);
      if (st.type === 'pointermove') await frame();
    }
  }, steps);
}

const trace = (name: string): { x: number; y: number; t: number }[] =>
  JSON.parse(
    readFileSync(
      join(import.meta.dirname, '..', 'unit', 'drawing', 'traces', `${name}.json`),
      'utf8'
    )
  );

const strokeSteps = (points: { x: number; y: number }[], id = 1) => [
  { type: 'pointerdown', id, ...points[0]! },
  ...points.slice(1).map((p) => ({ type: 'pointermove', id, ...p })),
  { type: 'pointerup', id, ...points.at(-1)! }
];

/** Ops and paths with node ids and the object id put in order of appearance. */
function shape(patches: Json[]): string[] {
  const ids = new Map<string, string>();
  const name = (id: string) => {
    if (!ids.has(id)) ids.set(id, `n${ids.size}`);
    return ids.get(id)!;
  };
  return patches.map((p) => {
    const path = String(p.path).replace(/\d{5,}/g, (m) => name(m));
    return `${p.object_type} ${p.op} ${path}`;
  });
}

/** A map symbol at the map's centre (or where `extra` puts it). */
const symbolAt = (type: string, extra: Json = {}) =>
  newSymbol(type, { lat: 59.915, lng: 10.75 }, extra);

/** An init script that makes the page see a Windows browser. */
const windowsAgent = () => {
  Object.defineProperty(navigator, 'userAgent', {
    get: () =>
      'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36'
  });
  Object.defineProperty(navigator, 'platform', { get: () => 'Win32' });
};

/** An init script that records, for each symbol picture put on the page, whether it came loaded. */
const pictureWatch = () => {
  const w = window as Json;
  w.__pictures = [];
  new MutationObserver((records) => {
    for (const r of records)
      for (const n of r.addedNodes)
        if (n instanceof Element)
          for (const img of [n, ...n.querySelectorAll('img')])
            if (img instanceof HTMLImageElement && img.closest('.symbol-layer'))
              w.__pictures.push(img.complete && img.naturalWidth > 0);
  }).observe(document, { childList: true, subtree: true });
};

before(async () => {
  backend = await startBackend();
  maps = await startMapStandIns();
});
after(async () => {
  await backend?.close();
  await maps?.close();
});
beforeEach(async () => {
  await control(backend, 'reset', {});
  await control(backend, 'tenants', {
    tenant_id: TENANT,
    display_name: 'Test Tenant',
    locale: 'en',
    country: 'NO'
  });
});
afterEach(async () => {
  await s?.close();
});

describe('canvas editor', () => {
  it('the L fixture as pointer events posts one change shaped like the Node replay', async () => {
    const doc = await seed();
    const { page, base } = await signedIn();
    await openMap(page, base, doc, '?mode=draw&brush=red');
    await page.getByTestId('draw-panel').waitFor();
    await gesture(page, strokeSteps(trace('l-60')));
    await until(async () => (await changes(doc)).length === 2, 30000, 'the stroke upload');
    const [, change] = await changes(doc);
    const expected = JSON.parse(
      readFileSync(
        join(import.meta.dirname, '..', 'unit', 'drawing', 'traces', 'l-60.expected.json'),
        'utf8'
      )
    )[0];
    assert.deepEqual(shape(change.patches), shape(expected));
    const nodes = change.patches.filter((p: Json) => String(p.path).startsWith('/nodes/'));
    assert.deepEqual(
      nodes.map((p: Json) => p.value.show),
      ['first', 'rdp', 'last']
    );
  });

  it('Line draw: a tap stores nothing, a drag one straight segment from press to release', async () => {
    const doc = await seed();
    const { page, base } = await signedIn();
    await openMap(page, base, doc, '?mode=draw&brush=red');
    await page.getByTestId('draw-panel').getByRole('button', { name: 'Line draw' }).click();
    await until(
      async () => new URL(page.url()).searchParams.get('stiffness') === 'line',
      5000,
      'the line stiffness in the address'
    );
    await gesture(page, strokeSteps([{ x: 500, y: 300 }]));
    await gesture(page, strokeSteps([{ x: 600, y: 300 }]));
    await gesture(
      page,
      strokeSteps([
        { x: 500, y: 400 },
        { x: 560, y: 420 },
        { x: 700, y: 380 },
        { x: 800, y: 450 }
      ])
    );
    await until(async () => (await changes(doc)).length === 2, 30000, 'the line upload');
    const [, change] = await changes(doc);
    const nodes = change.patches.filter((p: Json) => String(p.path).startsWith('/nodes/'));
    const edges = change.patches.filter((p: Json) => String(p.path).startsWith('/edges/'));
    assert.equal(nodes.length, 2, JSON.stringify(change.patches));
    assert.equal(edges.length, 1);
    assert.equal((await changes(doc)).length, 2, 'the taps stored nothing');
  });

  it("a stroke's preview is drawn in its own canvas while the finger is down, and cleared", async () => {
    const doc = await seed();
    const { page, base } = await signedIn();
    await openMap(page, base, doc, '?mode=draw&brush=red');
    await page.getByTestId('draw-panel').waitFor();
    const points = Array.from({ length: 20 }, (_, i) => ({ x: 300 + 20 * i, y: 300 }));
    // Every step but the finger's lifting: the preview is what shows.
    await gesture(page, strokeSteps(points).slice(0, -1));
    // The canvas pixel under the stroke's middle, and the count of painted pixels.
    const probe = () =>
      page.evaluate(() => {
        const c = document.querySelector('canvas.editor-canvas-previews') as HTMLCanvasElement;
        const ctx = c?.getContext('2d');
        if (!c || !ctx || c.width === 0) return undefined;
        const k = c.width / c.getBoundingClientRect().width;
        const [r = 0, g = 0, b = 0, a = 0] = ctx.getImageData(
          Math.round(490 * k),
          Math.round(300 * k),
          1,
          1
        ).data;
        const all = ctx.getImageData(0, 0, c.width, c.height).data;
        let painted = 0;
        for (let i = 3; i < all.length; i += 4) if (all[i]! > 0) painted++;
        return { r, g, b, a, painted };
      });
    const during = await probe();
    await lookAt(page.getByTestId('map-editor'), 'stroke-preview');
    assert.ok(during, 'the preview canvas is on the page with a size');
    assert.ok(
      during.a === 255 && during.r > 200 && during.g < 80 && during.b < 80,
      JSON.stringify(during)
    );
    // No preview element in the SVG layers: the stroke in progress is the canvas's alone.
    assert.equal(await page.locator('.transient path').count(), 0);
    await gesture(page, strokeSteps(points).slice(-1));
    await until(async () => (await changes(doc)).length === 2, 30000, 'the stroke upload');
    // Once the stored stroke is drawn its preview goes.
    await until(async () => (await probe())?.painted === 0, 30000, 'the preview cleared');
  });

  it('a second touch mid-stroke stores the part drawn and pinches', async () => {
    const doc = await seed();
    const { page, base } = await signedIn();
    await openMap(page, base, doc, '?mode=draw&brush=red');
    const before = await page.evaluate(() => (window as Json).__quorbelMapView.view().resolution);
    const points = trace('l-60').slice(0, 30);
    await gesture(page, [
      ...strokeSteps(points).slice(0, -1),
      { type: 'pointerdown', id: 2, x: 700, y: 300 },
      { type: 'pointermove', id: 2, x: 760, y: 300 },
      { type: 'pointermove', id: 2, x: 820, y: 300 },
      { type: 'pointerup', id: 2, x: 820, y: 300 },
      { type: 'pointerup', id: 1, ...points.at(-1)! }
    ]);
    await until(async () => (await changes(doc)).length === 2, 30000, 'the partial stroke');
    const after = await page.evaluate(() => (window as Json).__quorbelMapView.view().resolution);
    assert.notEqual(after, before, 'the second finger zoomed');
  });

  it('read-only: no paint controls, no placeholders, no editor, nothing posted', async () => {
    const sector = symbolAt('zone', { markerValue: '4' });
    const doc = await seed([sector.patch], 'r');
    const { page, base } = await signedIn();
    await openMap(page, base, doc, '?mode=draw&brush=red');
    await page.waitForTimeout(500);
    assert.equal(await page.getByTestId('paint-controls').count(), 0);
    await gesture(page, strokeSteps(trace('l-60').slice(0, 20)));
    const symbol = page.locator(`.symbol-layer [data-object-id="${sector.id}"]`);
    await symbol.waitFor();
    const b = (await symbol.boundingBox())!;
    await page.mouse.click(b.x + b.width / 2, b.y + b.height / 2);
    const card = page.getByTestId('symbol-card');
    await card.waitFor();
    assert.equal(await card.locator('.placeholder, .chevron, input').count(), 0);
    assert.doesNotMatch((await card.textContent()) ?? '', /Add (name or )?note/);
    await card.locator('[role="button"]').first().click();
    await page.waitForTimeout(1000);
    assert.equal(await page.getByTestId('symbol-editor').count(), 0);
    assert.equal((await changes(doc)).length, 1);
  });

  it('a card item taller than its room gets the class "truncated"; a short one not', async () => {
    const long = symbolAt('zone', {
      markerValue: '1',
      comment: Array.from({ length: 30 }, (_, i) => `line ${i + 1}`).join('\n')
    });
    const short = symbolAt('zone', {
      markerValue: '2',
      comment: 'one line',
      position: { lat: 59.92, lng: 10.76 }
    });
    const doc = await seed([long.patch, short.patch]);
    const { page, base } = await signedIn();
    await openMap(page, base, doc);
    for (const [id, truncated] of [
      [long.id, true],
      [short.id, false]
    ] as const) {
      const symbol = page.locator(`.symbol-layer [data-object-id="${id}"]`);
      await symbol.waitFor();
      const b = (await symbol.boundingBox())!;
      await page.mouse.click(b.x + b.width / 2, b.y + b.height / 2);
      const item = page.getByTestId('symbol-card').locator('.item').first();
      await item.waitFor({ state: 'attached' });
      await until(
        async () => /\btruncated\b/.test((await item.getAttribute('class')) ?? '') === truncated,
        5000,
        `truncated ${truncated}`
      );
      await page.mouse.click(b.x + b.width / 2, b.y + b.height / 2); // deselects
      await page.getByTestId('symbol-card').waitFor({ state: 'detached' });
    }
  });

  it('picker drag-out of "Sector" stores "1", then "2"', async () => {
    const doc = await seed();
    const { page, base } = await signedIn();
    await openMap(page, base, doc);
    for (const want of ['1', '2']) {
      await page.locator('[data-mode="object-picker"]').click();
      const entry = page.locator('[data-object-type-id="zone"]');
      await entry.waitFor();
      const box = (await entry.boundingBox())!;
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.down();
      for (let i = 1; i <= 10; i++) await page.mouse.move(box.x - 40 * i, box.y - 20 * i);
      await page.mouse.up();
      await until(
        async () => (await changes(doc)).length === Number(want) + 1,
        30000,
        `sector ${want}`
      );
      const last = (await changes(doc)).at(-1);
      assert.equal(last.patches[0].value.markerValue, want);
      assert.equal(last.patches[0].value.type, 'zone');
    }
  });

  it('the special lines, the zones tab and the landing site show their pictures, not letters', async () => {
    const landing = symbolAt('helicopter', { helicopterInfo: { zones: ['ambulance', 'seaking'] } });
    const doc = await seed([landing.patch]);
    const { page, base } = await signedIn();
    await openMap(page, base, doc);
    // On the map: the helicopter picture in the landing site's disc.
    const site = page.locator(`.symbol-layer [data-object-id="${landing.id}"]`);
    await site.locator('[data-helicopter] path').first().waitFor({ state: 'attached' });
    assert.equal((await site.textContent())?.trim(), '');
    await lookAt(site, 'landing-site-on-map');
    await page.locator('[data-mode="draw"]').click();
    const panel = page.getByTestId('draw-panel');
    await panel.waitFor();
    for (const id of ['barrier-tape', 'oil-containment-boom', 'firehose', 'watergate']) {
      const swatch = panel.locator(`[data-palette-entry="${id}"]`);
      await swatch.locator(`svg[data-line-type="${id}"] line`).first().waitFor();
      assert.equal((await swatch.textContent())?.trim(), '', id);
    }
    await lookAt(panel, 'draw-palette');
    await page.locator('[data-mode="object-picker"]').click();
    const zones = page.locator('[data-tab="soner"]');
    assert.equal(await zones.locator('[data-zones-icon] circle').count(), 3);
    assert.equal((await zones.textContent())?.trim(), 'Zones');
    await zones.click();
    const entry = page.locator('[data-object-type-id="helicopter"]');
    await entry.locator('[data-helicopter] path').first().waitFor();
    assert.equal(await entry.locator('svg text').count(), 0);
    await lookAt(page.locator('[data-tab="soner"]').locator('xpath=../..'), 'object-picker-zones');
  });

  it('a click selects and shows the card; a drag moves it with one commit', async () => {
    const id = randomUUID();
    const doc = await seed([
      {
        object_id: id,
        object_type: 'mapobject',
        op: 'add',
        path: '',
        value: {
          canvasId: 'm',
          type: 'zone',
          markerValue: '7',
          caption: 'North',
          comment: '',
          position: { lat: 59.915, lng: 10.75 }
        }
      }
    ]);
    const { page, base } = await signedIn();
    await openMap(page, base, doc);
    const symbol = page.locator(`.symbol-layer [data-object-id="${id}"]`);
    await symbol.waitFor();
    const b = (await symbol.boundingBox())!;
    const cx = b.x + b.width / 2;
    const cy = b.y + b.height / 2;
    await page.mouse.click(cx, cy);
    await page.getByTestId('symbol-card').waitFor();
    assert.match((await page.getByTestId('symbol-card').textContent()) ?? '', /North/);
    await page.mouse.move(cx, cy);
    await page.mouse.down();
    for (let i = 1; i <= 8; i++) await page.mouse.move(cx + 10 * i, cy + 5 * i);
    await page.mouse.up();
    await until(async () => (await changes(doc)).length === 2, 30000, 'the move');
    const [, moved] = await changes(doc);
    assert.deepEqual(
      moved.patches.map((p: Json) => p.path),
      ['/position']
    );
  });

  it('selecting and deselecting 60 times leaves no animation, halo or listener behind', async () => {
    const sector = symbolAt('zone', { markerValue: '3', caption: 'East' });
    const doc = await seed([sector.patch]);
    // Every animation the page starts, held weakly: one still alive after a collection is
    // held by something (an endless one by the document's timeline until it is cancelled).
    const { page, base } = await signedIn(undefined, () => {
      const refs: WeakRef<Animation>[] = [];
      const animate = Element.prototype.animate;
      Element.prototype.animate = function (this: Element, ...args: Parameters<typeof animate>) {
        const a = animate.apply(this, args);
        refs.push(new WeakRef(a));
        return a;
      };
      (window as Json).__liveAnimations = () => refs.filter((r) => r.deref()).length;
    });
    const inFlight = new Set<unknown>();
    page.on('request', (r) => inFlight.add(r));
    page.on('requestfinished', (r) => inFlight.delete(r));
    page.on('requestfailed', (r) => inFlight.delete(r));
    await openMap(page, base, doc);
    const cdp = await s.context.newCDPSession(page);
    await cdp.send('Performance.enable');
    /**
     * After a collection, once no request has been under way for half a second. A database
     * write of the page's own (three listeners while its transaction is open) can be under way
     * at any one look, so listeners are the least of five looks.
     */
    const counts = async () => {
      let quiet = 0;
      while (quiet < 5) {
        quiet = inFlight.size === 0 ? quiet + 1 : 0;
        await page.waitForTimeout(100);
      }
      let listeners = Infinity;
      for (let look = 0; look < 5; look++) {
        if (look > 0) await page.waitForTimeout(200);
        for (let i = 0; i < 3; i++) await cdp.send('HeapProfiler.collectGarbage');
        const { metrics } = await cdp.send('Performance.getMetrics');
        const seen = metrics.find((m) => m.name === 'JSEventListeners')?.value;
        assert.ok(seen !== undefined, 'the JSEventListeners metric');
        listeners = Math.min(listeners, seen);
      }
      return {
        animations: await page.evaluate(() => (window as Json).__liveAnimations()),
        listeners,
        halos: await page.locator('.selection-halo').count()
      };
    };
    const symbol = page.locator(`.symbol-layer [data-object-id="${sector.id}"]`);
    await symbol.waitFor();
    const b = (await symbol.boundingBox())!;
    const halo = page.locator('.selection-halo');
    const cycle = async () => {
      await page.mouse.click(b.x + b.width / 2, b.y + b.height / 2);
      await halo.waitFor();
      await page.mouse.click(b.x + b.width / 2, b.y + b.height / 2); // deselects
      await halo.waitFor({ state: 'detached' });
    };
    for (let i = 0; i < 10; i++) await cycle();
    const early = await counts();
    for (let i = 0; i < 50; i++) await cycle();
    const late = await counts();
    assert.equal(late.animations, early.animations, 'live animations');
    assert.equal(late.halos, 0);
    // Some listeners of the opening may go meanwhile. A leak of one a cycle would add 50; the
    // slack, half of that, holds what the page's own background work may have open at every
    // look on a busy machine (three listeners for each database write under way, one for
    // each sleeping loop).
    assert.ok(
      late.listeners <= early.listeners + 25,
      `${late.listeners} > ${early.listeners} + 25`
    );
    await page.mouse.click(b.x + b.width / 2, b.y + b.height / 2);
    await halo.waitFor();
    const selected = await counts();
    assert.equal(selected.animations, early.animations + 1, 'one pulse for the selected symbol');
    await lookAt(page, 'selection-after-cycles');
  });

  it('the card of a tracked unit shows its GPS line, of a hand-placed one "Placed manually."', async () => {
    const manual = symbolAt('firetruck', {
      caption: 'B-2.2',
      position: { lat: 59.91, lng: 10.74 }
    });
    const sector = symbolAt('zone', { markerValue: '1', position: { lat: 59.92, lng: 10.76 } });
    const doc = await seed([manual.patch, sector.patch], 'rw', bounds, { gps: true });
    await control(backend, 'feed/gps', {
      positions: [
        {
          tenant_id: TENANT,
          resource_id: 'res-1',
          map_object_type: 'firetruck',
          callsign: 'A-1.1',
          at: new Date(Date.now() - 5 * 60000).toISOString(),
          latitude: 59.915,
          longitude: 10.75,
          speed_kmh: 40,
          angle_deg: null
        }
      ]
    });
    const { page, base } = await signedIn();
    await openMap(page, base, doc);
    const card = page.getByTestId('symbol-card');
    const cardOf = async (locator: ReturnType<Page['locator']>) => {
      await locator.waitFor();
      const b = (await locator.boundingBox())!;
      await page.mouse.click(b.x + b.width / 2, b.y + b.height / 2);
      await card.waitFor();
      const line = card.locator('.tracking');
      const found =
        (await line.count()) === 0
          ? undefined
          : { status: await line.getAttribute('data-status'), text: await line.textContent() };
      await page.mouse.click(b.x + b.width / 2, b.y + b.height / 2); // deselects
      await card.waitFor({ state: 'detached' });
      return found;
    };
    const tracked = page.locator('.symbol-layer [data-object-id]').filter({ hasText: 'A-1.1' });
    const cases: [string, ReturnType<Page['locator']>, Json][] = [
      ['tracked', tracked, { status: 'tracked', text: 'GPS · 5 min ago · 40 km/h' }],
      [
        'manual',
        page.locator(`.symbol-layer [data-object-id="${manual.id}"]`),
        { status: 'manual', text: 'Placed manually.' }
      ],
      // a sector has no pictogram: no status
      ['sector', page.locator(`.symbol-layer [data-object-id="${sector.id}"]`), undefined]
    ];
    for (const [name, locator, want] of cases) {
      const got = await cardOf(locator);
      assert.deepEqual(got && { ...got, text: got.text?.trim() }, want, name);
    }

    // The symbol editor shows the fix block; its button copies exactly the coordinates.
    await s.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: base });
    const b = (await tracked.boundingBox())!;
    await page.mouse.click(b.x + b.width / 2, b.y + b.height / 2);
    await card.locator('[role="button"]').first().click();
    const block = page.getByTestId('gps-fix');
    await block.waitFor();
    assert.match((await block.textContent()) ?? '', /GPS · 5 min ago · 40 km\/h/);
    await block.getByRole('button', { name: 'Copy' }).click();
    await block.getByRole('button', { name: 'Copied' }).waitFor();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), '59.91500, 10.75000');
  });

  it('"localhost" opens the context menu; 127.0.0.1 and "web.localhost" do not', async () => {
    for (const [origin, opens] of [
      [(u: string) => u.replace('127.0.0.1', 'localhost'), true],
      [(u: string) => u, false],
      [(u: string) => u.replace('127.0.0.1', LOCALHOST_NAME), false]
    ] as const) {
      const doc = await seed();
      const { page, base } = await signedIn(origin);
      await openMap(page, base, doc);
      const prevented = await page.evaluate(() => {
        const el = document.querySelector('[data-testid="map-editor"]')!;
        const e = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
        el.dispatchEvent(e);
        return e.defaultPrevented;
      });
      assert.equal(!prevented, opens, base);
      await s.close();
    }
  });

  it("a symbol's picture is loaded as its element is made: the first frame that shows it draws it", async () => {
    const doc = await seed([symbolAt('firetruck').patch]);
    const { page, base } = await signedIn(undefined, pictureWatch);
    await openMap(page, base, doc);
    await page.locator('.symbol-layer img').first().waitFor({ state: 'attached' });
    const seen = await page.evaluate(() => (window as Json).__pictures as boolean[]);
    assert.ok(seen.length > 0);
    assert.deepEqual(
      seen,
      seen.map(() => true)
    );
  });

  async function openEditorOf(page: Page, id: string): Promise<void> {
    const symbol = page.locator(`.symbol-layer [data-object-id="${id}"]`);
    await symbol.waitFor();
    const b = (await symbol.boundingBox())!;
    await page.mouse.click(b.x + b.width / 2, b.y + b.height / 2);
    await page.getByTestId('symbol-card').locator('[role="button"]').first().click();
    await page.getByTestId('symbol-editor').waitFor();
  }

  it('symbol editor: "d 1 1" saves "D-1.1"; a sector without value and caption "alpha" stores "A"', async () => {
    const truck = symbolAt('firetruck');
    const sector = symbolAt('zone', { position: { lat: 59.91, lng: 10.74 } });
    const doc = await seed([truck.patch, sector.patch]);
    const { page, base } = await signedIn();
    await openMap(page, base, doc);
    await openEditorOf(page, truck.id);
    await page.locator('[data-field="caption"]').fill('d 1 1');
    await page.getByRole('button', { name: 'Save' }).click();
    await until(async () => (await changes(doc)).length === 2, 30000, 'the caption');
    const caption = (await changes(doc))[1].patches.find((p: Json) => p.path === '/caption');
    assert.equal(caption.value, 'D-1.1');
    await openEditorOf(page, sector.id);
    await page.locator('[data-field="caption"]').fill('alpha');
    await page.getByRole('button', { name: 'Save' }).click();
    await until(async () => (await changes(doc)).length === 3, 30000, 'the sector');
    const patches = (await changes(doc))[2].patches;
    assert.equal(patches.find((p: Json) => p.path === '/markerValue').value, 'A');
  });

  it("another client's caption change shows the conflict message", async () => {
    const truck = symbolAt('firetruck');
    const doc = await seed([truck.patch]);
    const { page, base } = await signedIn();
    await openMap(page, base, doc);
    await openEditorOf(page, truck.id);
    await commitPatches(
      backend,
      doc,
      [
        {
          object_id: truck.id,
          object_type: 'mapobject',
          op: 'add',
          path: '/caption',
          value: 'Other'
        }
      ],
      TENANT
    );
    await page
      .getByText('Someone else made changes at the same time as you.', { exact: false })
      .waitFor({ timeout: 30000 });
  });

  it('a Windows agent gets no multiply SVG; others do', async () => {
    for (const [windows, count] of [
      [true, 0],
      [false, 1]
    ] as const) {
      const doc = await seed();
      const { page, base } = await signedIn(undefined, windows ? windowsAgent : undefined);
      await openMap(page, base, doc);
      assert.equal(await page.locator('.editor-svg-blend-multiply').count(), count);
      if (windows) assert.equal(await page.locator('.editor-svg > g.editor-multiply').count(), 1);
      await s.close();
    }
  });

  it('a 1234 m line is labelled "1,2 km" in Norwegian', async () => {
    await control(backend, 'tenants', {
      tenant_id: TENANT,
      display_name: 'Test Tenant',
      locale: 'nb',
      country: 'NO'
    });
    const R = 6378137;
    const lat = 59.915;
    const y = R * Math.log(Math.tan(Math.PI / 4 + (lat * Math.PI) / 360));
    const x = (R * 10.75 * Math.PI) / 180;
    const k = 1 / Math.cos((lat * Math.PI) / 180);
    const doc = await seed([
      {
        object_id: randomUUID(),
        object_type: 'mapdrawing',
        op: 'add',
        path: '',
        value: {
          canvasId: 'm',
          stroke: 'red',
          nodes: {
            '00001': { x, y, show: 'first' },
            '00002': { x: x + 1234 * k, y, show: 'last' }
          },
          edges: { '00001>00002': {} }
        }
      }
    ]);
    const { page, base } = await signedIn();
    await openMap(page, base, doc);
    await until(
      async () => (await page.locator('.length-label text').allTextContents()).includes('1,2 km'),
      30000,
      'the length label'
    );
  });

  /** A straight drawing across the map's centre row, in Web-Mercator metres. */
  const line = (stroke: string, lat = 59.915) => {
    const R = 6378137;
    const y = R * Math.log(Math.tan(Math.PI / 4 + (lat * Math.PI) / 360));
    const x0 = (R * 10.72 * Math.PI) / 180;
    const x1 = (R * 10.78 * Math.PI) / 180;
    const id = randomUUID();
    return {
      id,
      patch: {
        object_id: id,
        object_type: 'mapdrawing',
        op: 'add',
        path: '',
        value: {
          canvasId: 'm',
          stroke,
          nodes: { '00001': { x: x0, y, show: 'first' }, '00002': { x: x1, y, show: 'last' } },
          edges: { '00001>00002': {} }
        }
      }
    };
  };
  /** Where a drawing point is on the page. */
  const onScreen = (page: Page, lat: number, lng: number) =>
    page.evaluate(
      ([la, ln]) => {
        const el = document.querySelector('[data-testid="map-editor"]')!;
        const box = el.getBoundingClientRect();
        const v = (window as Json).__quorbelMapView.view();
        const R = 6378137;
        const x = (R * ln! * Math.PI) / 180;
        const y = R * Math.log(Math.tan(Math.PI / 4 + (la! * Math.PI) / 360));
        return {
          x: box.left + box.width / 2 + (x - v.centerX) / v.resolution,
          y: box.top + box.height / 2 - (y - v.centerY) / v.resolution
        };
      },
      [lat, lng]
    );

  it('closed squares drawn clockwise and anticlockwise carry their length labels inside', async () => {
    const doc = await seed();
    const { page, base } = await signedIn();
    await openMap(page, base, doc, '?mode=draw&brush=red');
    await page.getByTestId('draw-panel').waitFor();
    await viewAtRest(page);
    const view = await page.evaluate(() =>
      JSON.stringify((window as Json).__quorbelMapView.view())
    );
    const box = (await page.getByTestId('map-editor').boundingBox())!;
    const half = 110;
    const centres = [
      { x: box.width / 2 - 250, y: box.height / 2 },
      { x: box.width / 2 + 250, y: box.height / 2 }
    ];
    // Screen corners: clockwise (top-left, top-right, bottom-right, bottom-left), then the
    // same square the other way round; each stroke ends where it began.
    const corners = (c: { x: number; y: number }, clockwise: boolean) => {
      const ring = [
        { x: c.x - half, y: c.y - half },
        { x: c.x + half, y: c.y - half },
        { x: c.x + half, y: c.y + half },
        { x: c.x - half, y: c.y + half }
      ];
      const order = clockwise ? ring : [ring[0]!, ring[3]!, ring[2]!, ring[1]!];
      return [...order, order[0]!];
    };
    const along = (points: { x: number; y: number }[]) =>
      points.slice(1).flatMap((p, i) => {
        const a = points[i]!;
        return Array.from({ length: 55 }, (_, k) => ({
          x: a.x + ((p.x - a.x) * (k + 1)) / 55,
          y: a.y + ((p.y - a.y) * (k + 1)) / 55
        }));
      });
    for (const [i, clockwise] of [true, false].entries()) {
      const ring = corners(centres[i]!, clockwise);
      await gesture(page, strokeSteps([ring[0]!, ...along(ring)]));
      await until(async () => (await changes(doc)).length === 2 + i, 30000, 'the stroke upload');
    }
    // Four run labels and one area label per square.
    await until(
      async () => (await page.locator('.length-label').count()) === 10,
      30000,
      'the labels of both squares'
    );
    await settled(page.locator('.length-labels'));
    await lookAt(page.getByTestId('map-editor'), 'labels-squares-both-ways');
    assert.equal(
      await page.evaluate(() => JSON.stringify((window as Json).__quorbelMapView.view())),
      view,
      'the camera stayed where the squares were drawn'
    );
    const placed = await page.locator('.length-label').evaluateAll((gs) =>
      gs.map((g) => {
        const r = g.getBoundingClientRect();
        return { x: r.left + r.width / 2, y: r.top + r.height / 2, text: g.textContent };
      })
    );
    for (const [i, c] of centres.entries()) {
      const mine = placed.filter((p) => Math.abs(p.x - (box.x + c.x)) < half + 40);
      assert.equal(mine.length, 5, JSON.stringify(placed));
      for (const p of mine) {
        const inside =
          Math.abs(p.x - (box.x + c.x)) < half - 4 && Math.abs(p.y - (box.y + c.y)) < half - 4;
        assert.ok(inside, `${i === 0 ? 'clockwise' : 'anticlockwise'}: ${JSON.stringify(p)}`);
      }
    }
  });

  it('red erasing cuts the red line; blue erasing leaves it', async () => {
    for (const [brush, cut] of [
      ['red', 'red'],
      ['blue', 'blue']
    ] as const) {
      const red = line('red');
      const blue = line('blue');
      const doc = await seed([red.patch, blue.patch]);
      const { page, base } = await signedIn();
      await openMap(page, base, doc, `?mode=erase&brush=${brush}`);
      const p = await onScreen(page, 59.915, 10.75);
      await page.mouse.move(p.x, p.y - 20);
      await page.mouse.down();
      for (let i = 1; i <= 8; i++) await page.mouse.move(p.x, p.y - 20 + 5 * i);
      await page.mouse.up();
      await until(async () => (await changes(doc)).length === 2, 30000, 'the erase');
      const touched = new Set((await changes(doc))[1].patches.map((q: Json) => q.object_id));
      assert.deepEqual([...touched], [cut === 'red' ? red.id : blue.id]);
      await s.close();
    }
  });

  it('a pump hold toggles; 11 px of movement during it does not', async () => {
    const hose = line('firehose');
    const doc = await seed([hose.patch]);
    const { page, base } = await signedIn();
    await openMap(page, base, doc, '?mode=draw&brush=firehose');
    await page.locator('[data-sub-tool="pump"]').click();
    const p = await onScreen(page, 59.915, 10.75);
    await page.mouse.move(p.x, p.y);
    await page.mouse.down();
    await page.mouse.move(p.x + 11, p.y);
    await page.waitForTimeout(800);
    await page.mouse.up();
    await page.waitForTimeout(1500);
    assert.equal((await changes(doc)).length, 1, 'the moved hold toggled nothing');
    await page.mouse.move(p.x, p.y);
    await page.mouse.down();
    await page.waitForTimeout(800);
    await page.mouse.up();
    await until(async () => (await changes(doc)).length === 2, 30000, 'the pump');
    assert.match(JSON.stringify((await changes(doc))[1].patches), /pump/);
  });

  it('a press-drag on an unselected symbol pans; twice in 20 s shows the banner, a third time not', async () => {
    const sector = symbolAt('zone', { markerValue: '1' });
    const doc = await seed([sector.patch]);
    const { page, base } = await signedIn();
    await openMap(page, base, doc);
    const symbol = page.locator(`.symbol-layer [data-object-id="${sector.id}"]`);
    await symbol.waitFor();
    const banner = page.locator('.drag-hint-banner');
    for (const shown of [false, true, false]) {
      const b = (await symbol.boundingBox())!;
      const x = b.x + b.width / 2;
      const y = b.y + b.height / 2;
      const before = await page.evaluate(() => (window as Json).__quorbelMapView.view().centerX);
      await page.mouse.move(x, y);
      await page.mouse.down();
      for (let i = 1; i <= 8; i++) await page.mouse.move(x + 10 * i, y);
      await page.mouse.up();
      const after = await page.evaluate(() => (window as Json).__quorbelMapView.view().centerX);
      assert.notEqual(after, before, 'the map panned');
      assert.equal(await banner.isVisible(), shown);
      if (shown) {
        assert.equal(
          await banner.locator('span').textContent(),
          'Vil du flytte markøren? Trykk på den først.'
        );
        await banner.getByRole('button', { name: 'Lukk' }).click();
      }
    }
    assert.equal((await changes(doc)).length, 1);
  });

  it('a remote move glides; with 6 s latency a moved symbol turns "uncommitted"', async () => {
    const sector = symbolAt('zone', { markerValue: '3' });
    const doc = await seed([sector.patch]);
    const { page, base } = await signedIn();
    await openMap(page, base, doc);
    const symbol = page.locator(`.symbol-layer [data-object-id="${sector.id}"]`);
    await symbol.waitFor();
    await viewAtRest(page);
    // the glide's transition lasts until the next local render (a camera move, a picture
    // ready): watched in the page on every style change, so a loaded machine cannot miss it
    await page.evaluate((id) => {
      const layer = document.querySelector('.symbol-layer')!;
      new MutationObserver(() => {
        const e = layer.querySelector<HTMLElement>(`[data-object-id="${id}"]`);
        if (e && /left 500ms, top 500ms/.test(e.getAttribute('style') ?? ''))
          (window as Json).__glided = true;
      }).observe(layer, {
        attributes: true,
        attributeFilter: ['style'],
        subtree: true,
        childList: true
      });
    }, sector.id);
    await commitPatches(
      backend,
      doc,
      [
        {
          object_id: sector.id,
          object_type: 'mapobject',
          op: 'add',
          path: '/position',
          value: { lat: 59.916, lng: 10.751 }
        }
      ],
      TENANT
    );
    await page.waitForFunction(() => (window as Json).__glided === true, undefined, {
      timeout: 30000
    });
    await control(backend, 'faults', { path: '/api/change', delay_ms: 6000 });
    const b = (await symbol.boundingBox())!;
    const x = b.x + b.width / 2;
    const y = b.y + b.height / 2;
    await page.mouse.click(x, y);
    await page.mouse.move(x, y);
    await page.mouse.down();
    for (let i = 1; i <= 6; i++) await page.mouse.move(x + 8 * i, y);
    await page.mouse.up();
    // the state lasts from 5 s after the move until the slow answer (about 1 s): watched
    // in the page on every frame, so a slow round trip from here cannot miss it
    await page.waitForFunction(
      (id) =>
        !!document
          .querySelector(`.symbol-layer [data-object-id="${id}"]`)
          ?.classList.contains('uncommitted'),
      sector.id,
      { polling: 'raf', timeout: 15000 }
    );
  });

  it('zones placed while the backend is away are drawn faded as pending, as their symbols are, and in full once sent', async () => {
    // About 1 m of ground per pixel: the hazard's 300 m and the landing site's 50 m show.
    const doc = await seed([], 'rw', { north: 59.9175, south: 59.9125, east: 10.76, west: 10.74 });
    const { page, base } = await signedIn();
    await openMap(page, base, doc);
    await viewAtRest(page);
    await control(backend, 'feed/down', { on: true });
    const map = (await page.locator('.editor-svg').boundingBox())!;
    for (const [type, dx] of [
      ['cbrne', -120],
      ['helicopter', 120]
    ] as const) {
      await page.locator('[data-mode="object-picker"]').click();
      await page.locator('[data-tab="soner"]').click();
      const entry = page.locator(`[data-object-type-id="${type}"]`);
      await entry.waitFor();
      const box = (await entry.boundingBox())!;
      const to = { x: map.x + map.width / 2 + dx, y: map.y + map.height / 2 };
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.down();
      for (let i = 1; i <= 10; i++)
        await page.mouse.move(box.x + ((to.x - box.x) * i) / 10, box.y + ((to.y - box.y) * i) / 10);
      await page.mouse.up();
    }
    // The placed symbols, pending or not, and the opacity of every zone drawn.
    const shown = () =>
      page.evaluate(() => ({
        symbols: [...document.querySelectorAll<HTMLElement>('.symbol-layer [data-object-id]')].map(
          (e) => ({ pending: e.classList.contains('uncommitted'), opacity: e.style.opacity })
        ),
        zones: [...document.querySelectorAll('[class^="zone-"] > g')]
          .filter((g) => g.children.length > 0)
          .map((g) => g.getAttribute('opacity') ?? '1')
      }));
    await until(
      async () => {
        const { symbols } = await shown();
        return symbols.length === 2 && symbols.every((o) => o.pending);
      },
      20000,
      'both symbols pending'
    );
    const pending = await shown();
    // The hazard's zone and the landing site's at least.
    assert.ok(pending.zones.length >= 2, JSON.stringify(pending));
    assert.deepEqual(
      pending.symbols.map((o) => o.opacity),
      ['0.5', '0.5']
    );
    assert.deepEqual(new Set(pending.zones), new Set(['0.5']), JSON.stringify(pending));
    await lookAt(page, 'zones-placed-offline');
    await control(backend, 'feed/down', { on: false });
    await until(
      async () => {
        const { symbols, zones } = await shown();
        return symbols.every((o) => !o.pending) && zones.every((z) => z === '1');
      },
      30000,
      'sent and drawn in full'
    );
  });

  it('a fire engine turns real-size below 0.149 m/px', async () => {
    for (const [half, real] of [
      [0.0004, true],
      [0.02, false]
    ] as const) {
      const truck = symbolAt('firetruck');
      const area = {
        north: 59.915 + half / 2,
        south: 59.915 - half / 2,
        east: 10.75 + half,
        west: 10.75 - half
      };
      const doc = await seed([truck.patch], 'rw', area);
      const { page, base } = await signedIn();
      await openMap(page, base, doc);
      const symbol = page.locator(`.symbol-layer [data-object-id="${truck.id}"]`);
      await symbol.waitFor();
      const mpp = await page.evaluate(() => {
        const v = (window as Json).__quorbelMapView.view();
        const lat = (2 * Math.atan(Math.exp(v.centerY / 6378137)) - Math.PI / 2) * (180 / Math.PI);
        return v.resolution * Math.cos((lat * Math.PI) / 180);
      });
      await until(
        async () => ((await symbol.getAttribute('class')) ?? '').includes('real-size') === real,
        30000,
        `real size ${real}`
      );
      assert.equal(mpp < 8.7 / 58.5, real, `at ${mpp} m/px`);
      await s.close();
    }
  });

  it('a node drag stops before a crossing', async () => {
    const R = 6378137;
    const my = (lat: number) => R * Math.log(Math.tan(Math.PI / 4 + (lat * Math.PI) / 360));
    const mx = (lng: number) => (R * lng * Math.PI) / 180;
    const id = randomUUID();
    // an upright red line, and a second red edge to its right that the dragged end must not cross
    const doc = await seed([
      {
        object_id: id,
        object_type: 'mapdrawing',
        op: 'add',
        path: '',
        value: {
          canvasId: 'm',
          stroke: 'red',
          nodes: {
            '00001': { x: mx(10.74), y: my(59.91), show: 'first' },
            '00002': { x: mx(10.74), y: my(59.92), show: 'last' },
            '00003': { x: mx(10.76), y: my(59.905), show: 'first' },
            '00004': { x: mx(10.76), y: my(59.925), show: 'last' }
          },
          edges: { '00001>00002': {}, '00003>00004': {} }
        }
      }
    ]);
    const { page, base } = await signedIn();
    await openMap(page, base, doc, '?mode=draw&brush=red');
    await page.locator('[data-sub-tool="move"]').click();
    const from = await onScreen(page, 59.92, 10.74);
    const to = await onScreen(page, 59.92, 10.78);
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    for (let i = 1; i <= 20; i++)
      await page.mouse.move(from.x + ((to.x - from.x) * i) / 20, from.y);
    await page.mouse.up();
    await until(async () => (await changes(doc)).length === 2, 30000, 'the node move');
    const moved = (await changes(doc))[1].patches.find((p: Json) =>
      String(p.path).includes('00002')
    );
    assert.ok(moved, JSON.stringify((await changes(doc))[1].patches));
    const x = moved.value?.x ?? moved.value;
    assert.ok(x < mx(10.76), `stopped before the other edge: ${x} < ${mx(10.76)}`);
    assert.ok(x > mx(10.745), 'but it moved');
  });
});

// ---- pixels ----
// Goldens of the drawing and zone layers (DPR 1, fixed colour flags, no transitions,
// no text, a one-colour backdrop in place of the tiles), compared with pixelmatch,
// which ignores the pixels it finds antialiased. To write them anew after a wanted
// change of the look: `QUORBEL_UPDATE_GOLDENS=1 node --test --test-name-pattern=pixels
// tests/browser/canvas.test.ts` from web/ (after `node tools/build-test.ts`), then
// look at every changed file under tests/browser/goldens/ before committing it.

const GOLDENS = join(import.meta.dirname, 'goldens');
const UPDATE_GOLDENS = process.env.QUORBEL_UPDATE_GOLDENS === '1';
const PIXEL_FLAGS = [
  '--force-color-profile=srgb',
  '--force-device-scale-factor=1',
  '--disable-lcd-text',
  '--font-render-hinting=none'
];
type RGB = [number, number, number];
/** No channel at 0 or 255, so multiply and normal blending differ in every one. */
const BACKDROP: RGB = [196, 178, 112];
const PIXEL_CSS = `
  *, *::before, *::after { transition: none !important; animation: none !important; }
  [data-testid='vector-layer'], [data-testid='satellite-layer'] { visibility: hidden !important; }
  .map-editor { background: rgb(${BACKDROP.join(' ')}) !important; }
  .map-editor text, .length-labels, .symbol-layer, .map-editor [data-map-pointer-ignore],
  .map-editor > :not(svg):not(.layer) { visibility: hidden !important; }
`;

/** A symbol's position ({lat, lng}) from Web-Mercator metres. */
const latLng = (p: { x: number; y: number }) => ({
  lat: (2 * Math.atan(Math.exp(p.y / 6378137)) - Math.PI / 2) * (180 / Math.PI),
  lng: (p.x / 6378137) * (180 / Math.PI)
});

interface View {
  centerX: number;
  centerY: number;
  resolution: number;
  left: number;
  top: number;
  width: number;
  height: number;
}
/** Web-Mercator metres of a point dx, dy pixels from the container's centre. */
const atPx = (v: View, dx: number, dy: number) => ({
  x: v.centerX + dx * v.resolution,
  y: v.centerY - dy * v.resolution
});
/** Ground metres per screen pixel at the view's centre. */
const groundMpp = (v: View) =>
  v.resolution * Math.cos(2 * Math.atan(Math.exp(v.centerY / 6378137)) - Math.PI / 2);

let nodeSeq = 0;
/** A drawing from loops and open polylines of pixel offsets; `pumps` marks nodes by index. */
function drawingPatch(
  v: View,
  stroke: string,
  lines: { points: [number, number][]; closed?: boolean; pumps?: number[] }[]
): Json {
  const nodes: Json = {};
  const edges: Json = {};
  const ids = new Map<string, string>();
  for (const l of lines) {
    const own = l.points.map(([dx, dy], i) => {
      const key = `${dx},${dy}`;
      let id = ids.get(key);
      if (!id) {
        id = String(10000 + ++nodeSeq).padStart(5, '0');
        ids.set(key, id);
        nodes[id] = { ...atPx(v, dx, dy), ...(l.pumps?.includes(i) ? { pump: true } : {}) };
      }
      return id;
    });
    const n = l.closed ? own.length : own.length - 1;
    for (let i = 0; i < n; i++) edges[`${own[i]}>${own[(i + 1) % own.length]}`] = {};
  }
  return {
    object_id: randomUUID(),
    object_type: 'mapdrawing',
    op: 'add',
    path: '',
    value: { canvasId: 'm', stroke, nodes, edges }
  };
}
const square = (cx: number, cy: number, half: number): [number, number][] => [
  [cx - half, cy - half],
  [cx + half, cy - half],
  [cx + half, cy + half],
  [cx - half, cy + half]
];
function symbolPatch(v: View, dx: number, dy: number, type: string, extra: Json): Json {
  return symbolAt(type, { position: latLng(atPx(v, dx, dy)), ...extra }).patch;
}

interface Scene {
  area: typeof bounds;
  settings?: Json;
  windows?: boolean;
  clip: { width: number; height: number };
  objects(v: View): Json[];
  /** Elements whose count tells that the objects are drawn. */
  drawn: { selector: string; count: number };
}

/** Opens a mission for pixels, draws the scene's objects from another client, and shoots the clip. */
async function shoot(scene: Scene): Promise<{ png: Buffer; page: Page; view: View }> {
  const doc = await seed([], 'rw', scene.area, scene.settings);
  const { page, base } = await signedIn(
    undefined,
    scene.windows ? windowsAgent : undefined,
    PIXEL_FLAGS
  );
  await openMap(page, base, doc);
  await page.addStyleTag({ content: PIXEL_CSS });
  const readView = () =>
    page.evaluate(() => {
      const b = document.querySelector('[data-testid="map-editor"]')!.getBoundingClientRect();
      const v = (window as Json).__quorbelMapView.view();
      return { ...v, left: b.left, top: b.top, width: b.width, height: b.height } as View;
    });
  // the camera rests once the opening fit is done
  let view = await readView();
  for (;;) {
    await page.waitForTimeout(300);
    const next = await readView();
    if (JSON.stringify(next) === JSON.stringify(view)) break;
    view = next;
  }
  await commitPatches(backend, doc, scene.objects(view), TENANT);
  await until(
    async () => (await page.locator(scene.drawn.selector).count()) >= scene.drawn.count,
    30000,
    scene.drawn.selector
  );
  await page.evaluate(async () => {
    await document.fonts.ready;
    await Promise.all(
      [...document.querySelectorAll('image')].map((i) =>
        fetch((i as SVGImageElement).href.baseVal).catch(() => undefined)
      )
    );
  });
  await page.waitForTimeout(500);
  const { width, height } = scene.clip;
  const png = await page.screenshot({
    clip: {
      x: Math.round(view.left + view.width / 2 - width / 2),
      y: Math.round(view.top + view.height / 2 - height / 2),
      width,
      height
    },
    animations: 'disabled'
  });
  return { png, page, view };
}

/** Compares with the committed golden (or writes it when asked to). */
function matchGolden(png: Buffer, name: string): void {
  const file = join(GOLDENS, `${name}.png`);
  if (UPDATE_GOLDENS) {
    mkdirSync(GOLDENS, { recursive: true });
    writeFileSync(file, png);
    return;
  }
  assert.ok(existsSync(file), `no golden ${file}: write it with QUORBEL_UPDATE_GOLDENS=1`);
  const want = PNG.sync.read(readFileSync(file));
  const got = PNG.sync.read(png);
  assert.deepEqual([got.width, got.height], [want.width, want.height], `${name}: size`);
  const diff = new PNG({ width: want.width, height: want.height });
  const differing = pixelmatch(want.data, got.data, diff.data, want.width, want.height, {
    threshold: 0.1
  });
  // antialiased edges are left out by pixelmatch; a few more may move by a shade
  const allowed = Math.ceil(want.width * want.height * 0.002);
  if (differing > allowed) {
    const out = join(mkdtempSync(join(tmpdir(), 'quorbel-goldens-')), name);
    writeFileSync(`${out}.actual.png`, png);
    writeFileSync(`${out}.diff.png`, PNG.sync.write(diff));
    assert.fail(`${name}: ${differing} pixels differ (at most ${allowed}); see ${out}.diff.png`);
  }
}

/** The colour of one pixel of a PNG. */
function pixel(png: Buffer, x: number, y: number, img = PNG.sync.read(png)): RGB {
  const i = (Math.round(y) * img.width + Math.round(x)) * 4;
  return [img.data[i]!, img.data[i + 1]!, img.data[i + 2]!];
}

// W3C Compositing and Blending Level 1, on colours in 0..1 (not premultiplied).
const unit = (c: RGB): RGB => c.map((v) => v / 255) as RGB;
const hex = (h: string): RGB => [1, 3, 5].map((i) => parseInt(h.slice(i, i + 2), 16)) as RGB;
/** Porter-Duff source-over: αo = αs + αb(1 − αs), co = cs + cb(1 − αs) premultiplied. */
function sourceOver(cs: RGB, as: number, cb: RGB, ab: number): { c: RGB; a: number } {
  const a = as + ab * (1 - as);
  return {
    a,
    c: cs.map((v, i) => (a === 0 ? 0 : (v * as + cb[i]! * ab * (1 - as)) / a)) as RGB
  };
}
/** A source blended onto an opaque backdrop: Cs' = (1 − αb)Cs + αb·B(Cb, Cs), then source-over. */
function blendOnto(cs: RGB, as: number, cb: RGB, mode: 'normal' | 'multiply'): RGB {
  const mixed = cs.map((v, i) => (mode === 'multiply' ? cb[i]! * v : v)) as RGB;
  return sourceOver(mixed, as, cb, 1).c.map((v) => v * 255) as RGB;
}
const furthest = (a: RGB, b: RGB) => Math.max(...a.map((v, i) => Math.abs(v - b[i]!)));

const FILL_SCENE = (windows: boolean): Scene => ({
  area: bounds,
  windows,
  clip: { width: 480, height: 140 },
  // blue then red (red over blue), white, a loop inside a loop, flame
  objects: (v) => [
    drawingPatch(v, 'blue', [{ points: square(-195, -15, 35), closed: true }]),
    drawingPatch(v, 'red', [{ points: square(-165, 15, 35), closed: true }]),
    drawingPatch(v, 'white', [{ points: square(-60, 0, 40), closed: true }]),
    drawingPatch(v, 'red', [
      { points: square(60, 0, 50), closed: true },
      { points: square(60, 0, 20), closed: true }
    ]),
    drawingPatch(v, 'flame', [{ points: square(180, 0, 45), closed: true }])
  ],
  drawn: { selector: '.strokes > path', count: 4 }
});

describe('canvas pixels', () => {
  it('fills: red over blue, white, a nested loop, flame; again on Windows', async () => {
    for (const windows of [false, true]) {
      const { png } = await shoot(FILL_SCENE(windows));
      // the flame square shows its texture's fire, not only the black under-fill
      const img = PNG.sync.read(png);
      let fire = 0;
      for (let y = 30; y < 110; y++)
        for (let x = 380; x < 460; x++) {
          const [r, g, b] = pixel(png, x, y, img);
          if (r > 200 && g > 150 && b < 110) fire++;
        }
      assert.ok(fire > 200, `${fire} fire-coloured pixels in the flame fill`);
      matchGolden(png, windows ? 'fills-windows' : 'fills');
      await s.close();
    }
  });

  it('multiply fills follow the W3C formulas over a coloured backdrop; Windows blends normally', async () => {
    const red = unit(hex('#E6002E'));
    const blue = unit(hex('#0072B2'));
    const back = unit(BACKDROP);
    // pixel offsets from the clip's top left (the clip is 480 × 140, centred)
    const at = (dx: number, dy: number): [number, number] => [240 + dx, 70 + dy];
    for (const windows of [false, true]) {
      const { png } = await shoot(FILL_SCENE(windows));
      const mode = windows ? 'normal' : 'multiply';
      const other = windows ? 'multiply' : 'normal';
      // the fills of one layer composite among themselves (source-over) before the layer blends
      const redAlone = { c: red, a: 0.2 };
      const blueAlone = { c: blue, a: 0.3 };
      const both = sourceOver(red, 0.2, blue, 0.3);
      const cases: [string, [number, number], { c: RGB; a: number }][] = [
        ['red', at(-145, 35), redAlone],
        ['blue', at(-215, -35), blueAlone],
        ['red over blue', at(-180, 0), both]
      ];
      assert.ok(furthest(pixel(png, ...at(-120, -60)), BACKDROP) <= 1, 'the backdrop');
      for (const [name, [x, y], src] of cases) {
        const got = pixel(png, x, y);
        const want = blendOnto(src.c, src.a, back, mode);
        const not = blendOnto(src.c, src.a, back, other);
        assert.ok(furthest(got, want) <= 3, `${name} ${mode}: ${got} ≈ ${want.map(Math.round)}`);
        assert.ok(furthest(want, not) > 6, `${name}: ${mode} and ${other} differ`);
        assert.ok(furthest(got, not) > 3, `${name}: not ${other} (${not.map(Math.round)})`);
      }
      // the white (screen) entry is drawn without a blend mode
      const white = blendOnto([1, 1, 1], 0.5, back, 'normal');
      assert.ok(furthest(pixel(png, ...at(-60, 0)), white) <= 3, 'white');
      await s.close();
    }
  });

  it('hoses: three at 120°, a pump, a suppressed run', async () => {
    const arm = (deg: number, r: number, cx = -150): [number, number] => [
      Math.round(cx + r * Math.cos((deg * Math.PI) / 180)),
      Math.round(-r * Math.sin((deg * Math.PI) / 180))
    ];
    const { png } = await shoot({
      area: bounds,
      clip: { width: 480, height: 180 },
      objects: (v) => [
        drawingPatch(v, 'firehose', [
          { points: [[-150, 0], arm(90, 70)] },
          { points: [[-150, 0], arm(210, 70)] },
          { points: [[-150, 0], arm(330, 70)] }
        ]),
        drawingPatch(v, 'firehose', [
          {
            points: [
              [-50, 40],
              [0, 0],
              [50, -40]
            ],
            pumps: [1]
          }
        ]),
        // two junctions 12 px apart: the couplings of the run between them would touch
        drawingPatch(v, 'firehose', [
          {
            points: [
              [144, 0],
              [150, 0],
              [156, 0]
            ]
          },
          {
            points: [
              [144, 0],
              [100, -60]
            ]
          },
          {
            points: [
              [144, 0],
              [100, 60]
            ]
          },
          {
            points: [
              [156, 0],
              [200, -60]
            ]
          },
          {
            points: [
              [156, 0],
              [200, 60]
            ]
          }
        ])
      ],
      drawn: { selector: '.firehose-pump', count: 1 }
    });
    matchGolden(png, 'hoses');
  });

  it('rings: a new zone, 2-3-small with wind from 270° and from 0°, landing zones', async () => {
    const newZone = {
      dangerId: '',
      radius: 300,
      yellowZone: { radius: 300 },
      greenZone: { radius: 600, displayZone: false }
    };
    const small = {
      dangerId: '2-3-small',
      radius: 2000,
      radiusAgainstWind: 50,
      radiusWithWind: 600
    };
    // about 4 m of ground per pixel, and about 0.4 m for the landing zones
    const wide = { north: 59.925, south: 59.905, east: 10.795, west: 10.705 };
    const near = { north: 59.9158, south: 59.9142, east: 10.7545, west: 10.7455 };
    const scenes: [string, Scene][] = [
      [
        'rings-wind-270',
        {
          area: wide,
          settings: { wind: { kind: 'manual', speed: 5, direction: 270 } },
          clip: { width: 560, height: 300 },
          objects: (v) => [
            symbolPatch(v, -160, 0, 'cbrne', { dangerInfo: newZone, radius: 300 }),
            symbolPatch(v, 40, 0, 'cbrne', { dangerInfo: small, radius: 2000 })
          ],
          drawn: { selector: '.zone-strokes > g', count: 2 }
        }
      ],
      [
        'rings-wind-0',
        {
          area: wide,
          settings: { wind: { kind: 'manual', speed: 5, direction: 0 } },
          clip: { width: 300, height: 300 },
          objects: (v) => [symbolPatch(v, 0, -40, 'cbrne', { dangerInfo: small, radius: 2000 })],
          drawn: { selector: '.zone-strokes > g', count: 1 }
        }
      ],
      [
        'landing-zones',
        {
          area: near,
          clip: { width: 400, height: 200 },
          objects: (v) => [
            symbolPatch(v, -90, 0, 'helicopter', { helicopterInfo: { zones: ['seaking'] } }),
            symbolPatch(v, 90, 0, 'helicopter', {
              helicopterInfo: { zones: ['ambulance', 'seaking'] }
            })
          ],
          drawn: { selector: '.zone-strokes > g', count: 2 }
        }
      ]
    ];
    for (const [name, scene] of scenes) {
      const { png, view } = await shoot(scene);
      // the goldens hold for the scale they were made at
      const mpp = groundMpp(view);
      assert.ok(
        mpp > (name === 'landing-zones' ? 0.3 : 3) && mpp < (name === 'landing-zones' ? 0.5 : 5),
        `${name}: ${mpp} m/px`
      );
      matchGolden(png, name);
      await s.close();
    }
  });
});
