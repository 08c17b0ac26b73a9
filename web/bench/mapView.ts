// Prints, at 1280 x 800 on SwiftShader, a scripted pan and pinch on the mission map over
// stand-in tiles: the main thread's busy time per frame (from the trace) and the gesture's
// duration, on a mission of 400 symbols, 60 drawings of 6,000 nodes in all and 50 tracked
// units, beside the same map with the canvas's layers hidden (display: none) and an empty
// mission, over BENCH_ROUNDS alternating rounds (5), medians. Goal: the full mission within
// 1.15x of its hidden layers on both figures. Frame intervals (p50, p95) are printed too.
// Figures, not a test. MAPVIEW_PROFILE=1 adds a trace and CPU profile summary of one more
// gesture on the full mission; MAPVIEW_LAYERS=1 its compositor layers; BENCH_CSS adds a style
// sheet to the pages.
import { randomUUID } from 'node:crypto';
import { loadavg } from 'node:os';
import type { Page } from 'playwright-core';
import {
  commitPatches,
  control,
  hook,
  hooksReady,
  settingsPatch,
  showMissionPanel,
  startBackend,
  type Json
} from '../tests/browser/double.ts';
import { startGeoStandIns } from '../tests/browser/geoStandIns.ts';
import { openSession } from '../tests/browser/harness.ts';
import { MAP_SERVICE_HOST, startMapStandIns } from '../tests/browser/mapStandIns.ts';
import { addBenchStyle } from './pageStyle.ts';
import { busyDuring, median, ratioLine, rotated, ROUNDS } from './busy.ts';
import { printLayers } from './layers.ts';
import { profiled } from './profile.ts';

const TENANT = 'tenant-1';
const bounds = { north: 59.95, south: 59.88, east: 10.8, west: 10.7 };
const R = 6378137;
const mercator = (lng: number, lat: number) => ({
  x: (lng * Math.PI * R) / 180,
  y: Math.log(Math.tan(Math.PI / 4 + (lat * Math.PI) / 360)) * R
});
const spot = (i: number, n: number) =>
  mercator(
    bounds.west + ((i * 7919) % n) * ((bounds.east - bounds.west) / n),
    bounds.south + ((i * 104729) % n) * ((bounds.north - bounds.south) / n)
  );

const backend = await startBackend();
const maps = await startMapStandIns();
const geo = await startGeoStandIns(maps.port);
const mapRules = maps.hostRules().filter((r) => !r.includes(MAP_SERVICE_HOST));
const s = await openSession({
  hostRules: [...geo.hostRules(), ...mapRules],
  viewport: { width: 1280, height: 800 }
});
await s.context.addInitScript((origin) => {
  (window as Json).__QUORBEL_API_ORIGIN__ = origin;
}, backend.origin);
await showMissionPanel(s, 'objects');
await addBenchStyle(s.context);

async function seed(name: string, loaded: boolean): Promise<string> {
  const doc = randomUUID();
  const patches: Json[] = [settingsPatch(doc, { name, kind: 'real', bounds, gps: loaded })];
  if (loaded) {
    for (let i = 0; i < 400; i++)
      patches.push({
        object_id: randomUUID(),
        object_type: 'mapobject',
        op: 'add',
        path: '',
        value: { canvasId: 'm', type: 'firetruck', caption: `S${i}`, position: spot(i, 400) }
      });
    for (let d = 0; d < 60; d++) {
      const nodes: Record<string, Json> = {};
      const edges: Record<string, Json> = {};
      for (let k = 0; k < 100; k++) {
        nodes[`n${k}`] = spot(d * 100 + k, 6000);
        if (k > 0) edges[`n${k - 1}>n${k}`] = {};
      }
      patches.push({
        object_id: randomUUID(),
        object_type: 'mapdrawing',
        op: 'add',
        path: '',
        value: { canvasId: 'm', stroke: d % 2 ? 'firehose' : 'line', nodes, edges }
      });
    }
  }
  await commitPatches(backend, doc, patches, TENANT);
  return doc;
}

interface Gesture {
  pan: number[];
  pinch: number[];
  panMs: number;
  pinchMs: number;
}
type Around = <T>(kind: 'pan' | 'pinch', run: () => Promise<T>) => Promise<T>;
/**
 * Frame intervals and durations of a scripted pan (mouse drag), then a pinch (two touch
 * points); `around` wraps each gesture with the 500 ms after it, when the layers, once the
 * view rests, are drawn again.
 */
async function gestureFrames(page: Page, around: Around = (_, run) => run()): Promise<Gesture> {
  const box = (await page.getByTestId('map-editor').boundingBox())!;
  const [cx, cy] = [box.x + box.width / 2, box.y + box.height / 2];
  await page.evaluate(() => {
    const w = window as Json;
    w.__frames = [];
    let last = performance.now();
    const tick = (t: number) => {
      w.__frames.push(t - last);
      last = t;
      if (!w.__framesStop) requestAnimationFrame(tick);
    };
    w.__framesStop = false;
    requestAnimationFrame(tick);
  });
  const settled = async (run: () => Promise<void>) => {
    const t = performance.now();
    await run();
    const ms = performance.now() - t;
    await page.waitForTimeout(500);
    return ms;
  };
  const panMs = process.env.MAPVIEW_PINCH_ONLY
    ? 0
    : await around('pan', () =>
        settled(async () => {
          await page.mouse.move(cx, cy);
          await page.mouse.down();
          for (let i = 1; i <= 60; i++) await page.mouse.move(cx + i * 5, cy + i * 3);
          await page.mouse.up();
        })
      );
  const panFrames = await page.evaluate(() => ((window as Json).__frames as number[]).length);
  const cdp = await s.context.newCDPSession(page);
  const touch = async (type: 'touchStart' | 'touchMove' | 'touchEnd', spread: number) =>
    cdp.send('Input.dispatchTouchEvent', {
      type,
      touchPoints:
        type === 'touchEnd'
          ? []
          : [
              { x: cx - spread, y: cy, id: 1 },
              { x: cx + spread, y: cy, id: 2 }
            ]
    });
  const pinchMs = await around('pinch', () =>
    settled(async () => {
      await touch('touchStart', 40);
      for (let i = 1; i <= 60; i++) await touch('touchMove', 40 + i * 4);
      await touch('touchEnd', 0);
    })
  );
  await cdp.detach();
  const frames = await page.evaluate(() => {
    const w = window as Json;
    w.__framesStop = true;
    return w.__frames as number[];
  });
  // the first interval runs from before the gesture
  return { pan: frames.slice(1, panFrames), pinch: frames.slice(panFrames), panMs, pinchMs };
}

const percentile = (values: number[], p: number) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))] ?? NaN;
};

try {
  await control(backend, 'tenants', {
    tenant_id: TENANT,
    display_name: 'Test Tenant',
    locale: 'en',
    country: 'NO'
  });
  const page = await s.context.newPage();
  await page.goto(`${s.server.url}/internal`);
  await hooksReady(page);
  await control(backend, 'invites', { code: 'BENCH', tenant_id: TENANT, tenant_name: 'T' });
  const login = await hook(page, 'inviteLogin', 'BENCH');
  if (!login.ok) throw new Error(JSON.stringify(login));

  const HIDE_ID = 'bench-hidden-layers';
  // MAPVIEW_HIDE names what the baseline hides instead of all our layers (one layer's cost);
  // MAPVIEW_VARIANTS=full,hidden leaves the empty mission out.
  const HIDDEN =
    process.env.MAPVIEW_HIDE ?? ".map-editor svg[class^='editor-svg'], .map-editor .symbol-layer";
  const pages: Record<'empty' | 'full', { page: Page; start: Json }> = {} as never;
  for (const [label, loaded] of [
    ['empty', false],
    ['full', true]
  ] as const) {
    const doc = await seed(label, loaded);
    if (loaded)
      await control(backend, 'feed/gps', {
        positions: Array.from({ length: 50 }, (_, i) => ({
          tenant_id: TENANT,
          resource_id: `res-${i}`,
          map_object_type: 'firetruck',
          callsign: `U-${i}`,
          at: new Date().toISOString(),
          latitude: bounds.south + ((i * 37) % 50) * 0.0014,
          longitude: bounds.west + ((i * 23) % 50) * 0.002,
          speed_kmh: null,
          angle_deg: null
        }))
      });
    const p = label === 'empty' ? page : await s.context.newPage();
    await p.goto(`${s.server.url}/missions/${doc}/outline`);
    await p.getByTestId('map-pane').waitFor({ timeout: 60_000 });
    await p.waitForFunction(() => (window as Json).__quorbelMapView?.zoom() !== undefined, null, {
      timeout: 60_000
    });
    if (loaded)
      await p.locator('[data-testid="mission-tracked"] li').nth(49).waitFor({ timeout: 60_000 });
    await p.waitForTimeout(2000);
    pages[label] = {
      page: p,
      start: await p.evaluate(() => (window as Json).__quorbelMapView.view())
    };
  }
  type Variant = 'full' | 'hidden' | 'empty';
  const variants = (process.env.MAPVIEW_VARIANTS ?? 'full,hidden,empty').split(',') as Variant[];
  const runs: Record<Variant, { gesture: Gesture; panBusy: number; pinchBusy: number }[]> = {
    full: [],
    hidden: [],
    empty: []
  };
  for (let r = 0; r < ROUNDS; r++)
    for (const v of rotated(variants, r)) {
      const { page: p, start } = pages[v === 'empty' ? 'empty' : 'full'];
      await p.bringToFront();
      await p.evaluate(
        ({ start, hide, id }) => {
          (window as Json).__quorbelMapView.setView(start.centerX, start.centerY, start.resolution);
          document.getElementById(id)?.remove();
          if (!hide) return;
          const st = document.createElement('style');
          st.id = id;
          st.textContent = `${hide} { display: none !important; }`;
          document.head.appendChild(st);
        },
        { start, hide: v === 'hidden' && HIDDEN, id: HIDE_ID }
      );
      await p.waitForTimeout(1500);
      // the pan and the pinch traced apart, each over its own frames
      const busy = { pan: 0, pinch: 0 };
      const g = await gestureFrames(p, async (kind, run) => {
        const { result, busyMs } = await busyDuring(s.context, p, run);
        busy[kind] = busyMs;
        return result;
      });
      runs[v].push({ gesture: g, panBusy: busy.pan, pinchBusy: busy.pinch });
      console.log(
        `  round ${r + 1}, ${v}: pan ${g.panMs.toFixed(0)} ms, busy ${busy.pan.toFixed(0)} ms; ` +
          `pinch ${g.pinchMs.toFixed(0)} ms, busy ${busy.pinch.toFixed(0)} ms`
      );
    }
  /** The full mission's page in front at its first view, our layers shown again. */
  const fullAtStart = async (): Promise<Page> => {
    const { page: p, start } = pages.full;
    await p.bringToFront();
    await p.evaluate(
      ({ v, id }) => {
        // the last round may have hidden our layers
        document.getElementById(id)?.remove();
        (window as Json).__quorbelMapView.setView(v.centerX, v.centerY, v.resolution);
      },
      { v: start, id: HIDE_ID }
    );
    await p.waitForTimeout(1500);
    return p;
  };
  // MAPVIEW_SHOTS=DIR: the full mission at rest, in the middle of a pan, in the middle of a
  // pinch, and once the view rests again, as a user sees them.
  if (process.env.MAPVIEW_SHOTS) {
    const dir = process.env.MAPVIEW_SHOTS;
    const p = await fullAtStart();
    await p.screenshot({ path: `${dir}/1-rest.png` });
    const box = (await p.getByTestId('map-editor').boundingBox())!;
    const [cx, cy] = [box.x + box.width / 2, box.y + box.height / 2];
    await p.mouse.move(cx, cy);
    await p.mouse.down();
    for (let i = 1; i <= 20; i++) await p.mouse.move(cx + i * 5, cy + i * 3);
    await p.screenshot({ path: `${dir}/2-during-pan.png` });
    await p.mouse.up();
    await p.waitForTimeout(1500);
    await p.screenshot({ path: `${dir}/3-after-pan.png` });
    const cdp = await s.context.newCDPSession(p);
    const touch = (type: string, spread: number) =>
      cdp.send('Input.dispatchTouchEvent', {
        type: type as 'touchStart',
        touchPoints:
          type === 'touchEnd'
            ? []
            : [
                { x: cx - spread, y: cy, id: 1 },
                { x: cx + spread, y: cy, id: 2 }
              ]
      });
    await touch('touchStart', 40);
    for (let i = 1; i <= 15; i++) await touch('touchMove', 40 + i * 4);
    await p.screenshot({ path: `${dir}/4-during-pinch.png` });
    await touch('touchEnd', 0);
    await p.waitForTimeout(1500);
    await p.screenshot({ path: `${dir}/5-after-pinch.png` });
    await cdp.detach();
  }
  // MAPVIEW_LAYERS=1: the full mission's compositor layers at rest.
  if (process.env.MAPVIEW_LAYERS) {
    const { page: p } = pages.full;
    await p.bringToFront();
    await p.evaluate((id) => document.getElementById(id)?.remove(), HIDE_ID);
    await printLayers(s.context, p, 'the full mission', () =>
      p.evaluate(() => {
        const map = (window as Json).__quorbelMapView;
        const v = map.view();
        map.setView(v.centerX + 1, v.centerY, v.resolution);
      })
    );
  }
  if (process.env.MAPVIEW_PROFILE) {
    const p = await fullAtStart();
    await profiled(s.context, p, () => gestureFrames(p));
  }
  const frames = (v: Variant, k: 'pan' | 'pinch') => runs[v].flatMap((x) => x.gesture[k]);
  const perFrame = (v: Variant, k: 'pan' | 'pinch') =>
    median(
      runs[v].map((x) => (k === 'pan' ? x.panBusy : x.pinchBusy) / Math.max(1, x.gesture[k].length))
    );
  const duration = (v: Variant, k: 'pan' | 'pinch') =>
    median(runs[v].map((x) => (k === 'pan' ? x.gesture.panMs : x.gesture.pinchMs)));
  const names: Record<Variant, string> = {
    full: '400 symbols, 60 drawings (6,000 nodes), 50 tracked',
    hidden: 'the same, our layers hidden',
    empty: 'empty mission'
  };
  console.log(
    `${ROUNDS} alternating rounds, medians; load average ${loadavg()
      .map((l) => l.toFixed(1))
      .join(' ')}`
  );
  for (const v of variants)
    for (const k of ['pan', 'pinch'] as const) {
      const f = frames(v, k);
      console.log(
        `${names[v]}, ${k}: busy ${perFrame(v, k).toFixed(1)} ms per frame, gesture ${(duration(v, k) / 1000).toFixed(2)} s; ` +
          `${f.length} frames, p50 ${percentile(f, 50).toFixed(1)} ms, p95 ${percentile(f, 95).toFixed(1)} ms`
      );
    }
  for (const k of ['pan', 'pinch'] as const) {
    console.log(
      ratioLine(
        `${k}, busy per frame`,
        perFrame('full', k),
        perFrame('hidden', k),
        'with our layers hidden',
        `map-${k}-busy-per-frame`,
        1.15
      )
    );
    console.log(
      ratioLine(
        `${k}, gesture`,
        duration('full', k),
        duration('hidden', k),
        'with our layers hidden',
        `map-${k}-gesture`,
        1.15
      )
    );
    console.log(
      `  (against the empty mission: busy ${(perFrame('full', k) / perFrame('empty', k)).toFixed(2)}x, gesture ${(duration('full', k) / duration('empty', k)).toFixed(2)}x)`
    );
  }
} finally {
  await s.close();
  await geo.close();
  await maps.close();
  await backend.close();
}
