// Prints, at 1280 x 800 on SwiftShader, the frame times (p50, p95) of a scripted pan and
// pinch on the mission map over stand-in tiles: an empty mission, then one with 400
// symbols, 60 drawings of 6,000 nodes in all and 50 tracked units. Goal: the loaded
// mission within 1.25x of the empty one, p95 under 33 ms. Figures, not a test. The pan's and
// the pinch's frames are also printed apart; BENCH_CSS adds a style sheet to the pages.
import { randomUUID } from 'node:crypto';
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

/** Frame intervals over a scripted pan (mouse drag), then a pinch (two touch points). */
async function gestureFrames(page: Page): Promise<{ pan: number[]; pinch: number[] }> {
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
  await page.mouse.move(cx, cy);
  await page.mouse.down();
  for (let i = 1; i <= 60; i++) await page.mouse.move(cx + i * 5, cy + i * 3);
  await page.mouse.up();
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
  await touch('touchStart', 40);
  for (let i = 1; i <= 60; i++) await touch('touchMove', 40 + i * 4);
  await touch('touchEnd', 0);
  const frames = await page.evaluate(() => {
    const w = window as Json;
    w.__framesStop = true;
    return w.__frames as number[];
  });
  // the first interval runs from before the gesture
  return { pan: frames.slice(1, panFrames), pinch: frames.slice(panFrames) };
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

  const results: Record<string, { pan: number[]; pinch: number[] }> = {};
  for (const [label, loaded] of [
    ['empty mission', false],
    ['400 symbols, 60 drawings (6,000 nodes), 50 tracked', true]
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
    await page.goto(`${s.server.url}/missions/${doc}/outline`);
    await page.getByTestId('map-pane').waitFor({ timeout: 60_000 });
    await page.waitForFunction(
      () => (window as Json).__quorbelMapView?.zoom() !== undefined,
      null,
      {
        timeout: 60_000
      }
    );
    if (loaded)
      await page.locator('[data-testid="mission-tracked"] li').nth(49).waitFor({ timeout: 60_000 });
    await page.waitForTimeout(2000);
    results[label] =
      loaded && process.env.MAPVIEW_PROFILE
        ? await profiled(s.context, page, () => gestureFrames(page))
        : await gestureFrames(page);
  }
  const all = (r: { pan: number[]; pinch: number[] }) => [...r.pan, ...r.pinch];
  const [empty, full] = Object.values(results).map(all) as [number[], number[]];
  const figures = (frames: number[]) =>
    `${frames.length} frames, p50 ${percentile(frames, 50).toFixed(1)} ms, ` +
    `p95 ${percentile(frames, 95).toFixed(1)} ms, ` +
    `gesture ${(frames.reduce((a, b) => a + b, 0) / 1000).toFixed(1)} s`;
  for (const [label, r] of Object.entries(results))
    console.log(
      `${label}: ${figures(all(r))}\n  pan: ${figures(r.pan)}\n  pinch: ${figures(r.pinch)}`
    );
  console.log(
    `loaded / empty p95: ${(percentile(full, 95) / percentile(empty, 95)).toFixed(2)}x ` +
      '(goal 1.25x, p95 under 33 ms)'
  );
} finally {
  await s.close();
  await geo.close();
  await maps.close();
  await backend.close();
}
