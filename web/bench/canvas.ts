// Prints, at 1280 x 800 on SwiftShader, one run each: frame intervals and main-thread
// time per pointer event (p50, p95) of a scripted stroke, eraser drag and node drag,
// and of a pan and a pinch, on an empty mission and on one of 400 symbols and 60
// drawings (3,000 segments, 20,000 nodes). Goal: stroke p95 under 16 ms on the full
// one; pan and pinch within 1.25x of empty with p95 under 33 ms. Then the stroke's goal,
// over BENCH_ROUNDS alternating rounds (5) on the two missions open side by side: the main
// thread's busy time (from the trace) per pointer event on the full mission within 1.1x
// of the empty one's. Figures, not a test.
// CANVAS_PROFILE=<gesture> (stroke, eraser, node, pan, pinch) prints a trace and CPU
// profile summary of that gesture on the full mission (CANVAS_PROFILE_ON=empty: on the
// empty one); CANVAS_ONLY=<gesture>,... runs only those gestures; CANVAS_LAYERS=1 prints
// each mission's compositor layers; BENCH_CSS adds a style sheet to the pages.
import { randomUUID } from 'node:crypto';
import { loadavg } from 'node:os';
import type { Page } from 'playwright-core';
import {
  commitPatches,
  control,
  hook,
  hooksReady,
  settingsPatch,
  startBackend,
  type Json
} from '../tests/browser/double.ts';
import { openSession } from '../tests/browser/harness.ts';
import { startMapStandIns } from '../tests/browser/mapStandIns.ts';
import { addBenchStyle } from './pageStyle.ts';
import { busyDuring, median, ratioLine, rotated, ROUNDS } from './busy.ts';
import { printLayers } from './layers.ts';
import { profiled } from './profile.ts';

const TENANT = 'tenant-1';
const R = 6378137;
const lat = 59.915;
const lng = 10.75;
const Y = R * Math.log(Math.tan(Math.PI / 4 + (lat * Math.PI) / 360));
const X = (R * lng * Math.PI) / 180;

function fullMission(): Json[] {
  const patches: Json[] = [];
  const types = ['firetruck', 'zone', 'ambulance', 'firefighter1', 'policecar', 'water', 'ko'];
  for (let i = 0; i < 400; i++)
    patches.push({
      object_id: randomUUID(),
      object_type: 'mapobject',
      op: 'add',
      path: '',
      value: {
        canvasId: 'm',
        type: types[i % types.length],
        markerValue: String(i % 9),
        caption: `S${i}`,
        comment: '',
        position: {
          lat: lat + ((i % 20) - 10) * 0.001,
          lng: lng + (Math.floor(i / 20) - 10) * 0.002
        }
      }
    });
  const strokes = ['red', 'blue', 'green', 'black', 'yellow', 'firehose'];
  // 60 drawings of 50 segments each; 20,000 nodes in all (333 or 334 per drawing)
  for (let d = 0; d < 60; d++) {
    const nodes: Json = {};
    const edges: Json = {};
    const count = d < 20 ? 334 : 333;
    const perSegment = Math.floor(count / 50);
    let n = 0;
    for (let sgm = 0; sgm < 50; sgm++) {
      const len = sgm < 49 ? perSegment : count - perSegment * 49;
      for (let k = 0; k < len; k++) {
        const id = String(n).padStart(5, '0');
        nodes[id] = {
          x: X + (d - 30) * 60 + k * 4,
          y: Y + (sgm - 25) * 40 + Math.sin(k / 3) * 5,
          show: k === 0 ? 'first' : k === len - 1 ? 'last' : 'rdp',
          // heights as a mission holds them once the backfill has run: the gestures are
          // measured without 20,000 height requests and writes running beside them
          elevation: 100 + (k % 7)
        };
        if (k > 0) edges[`${String(n - 1).padStart(5, '0')}>${id}`] = {};
        n++;
      }
    }
    patches.push({
      object_id: randomUUID(),
      object_type: 'mapdrawing',
      op: 'add',
      path: '',
      value: { canvasId: 'm', stroke: strokes[d % strokes.length], nodes, edges }
    });
  }
  return patches;
}

const quantile = (xs: number[], q: number) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? s[Math.min(s.length - 1, Math.floor(q * s.length))]! : NaN;
};

/** Runs pointer steps one move per frame and returns frame intervals and handler times. */
async function run(page: Page, steps: Json[]) {
  return page.evaluate(async (list) => {
    const el = document.querySelector('[data-testid="map-editor"]') as HTMLElement;
    const box = el.getBoundingClientRect();
    const frames: number[] = [];
    const handler: number[] = [];
    let last: number | undefined;
    let running = true;
    const tick = (t: number) => {
      if (last !== undefined) frames.push(t - last);
      last = t;
      if (running) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
    const frame = () => new Promise((r) => requestAnimationFrame(r));
    for (const st of list) {
      const e = new PointerEvent(st.type, {
        pointerId: st.id,
        clientX: box.left + st.x,
        clientY: box.top + st.y,
        bubbles: true,
        cancelable: true,
        pointerType: 'touch'
      });
      const t0 = performance.now();
      (st.type === 'pointerdown' ? el : window).dispatchEvent(e);
      handler.push(performance.now() - t0);
      if (st.type === 'pointermove') await frame();
    }
    await frame();
    await frame();
    running = false;
    return { frames, handler };
  }, steps);
}

const line = (id: number, x0: number, y0: number, x1: number, y1: number, n = 60) => [
  { type: 'pointerdown', id, x: x0, y: y0 },
  ...Array.from({ length: n }, (_, i) => ({
    type: 'pointermove',
    id,
    x: x0 + ((x1 - x0) * (i + 1)) / n,
    y: y0 + ((y1 - y0) * (i + 1)) / n
  })),
  { type: 'pointerup', id, x: x1, y: y1 }
];
const pinch = () => {
  const steps: Json[] = [
    { type: 'pointerdown', id: 1, x: 600, y: 400 },
    { type: 'pointerdown', id: 2, x: 700, y: 400 }
  ];
  for (let i = 1; i <= 60; i++) {
    steps.push({ type: 'pointermove', id: 1, x: 600 - i, y: 400 });
    steps.push({ type: 'pointermove', id: 2, x: 700 + i, y: 400 });
  }
  steps.push(
    { type: 'pointerup', id: 1, x: 540, y: 400 },
    { type: 'pointerup', id: 2, x: 760, y: 400 }
  );
  return steps;
};

const backend = await startBackend();
const maps = await startMapStandIns();
const s = await openSession({
  hostRules: maps.hostRules(),
  viewport: { width: 1280, height: 800 }
});
try {
  await s.context.addInitScript((o) => {
    (window as Json).__QUORBEL_API_ORIGIN__ = o;
  }, backend.origin);
  await addBenchStyle(s.context);
  await control(backend, 'tenants', {
    tenant_id: TENANT,
    display_name: 'Bench',
    locale: 'en',
    country: 'NO'
  });
  const page = await s.context.newPage();
  await page.goto(`${s.server.url}/internal`);
  await hooksReady(page);
  await control(backend, 'invites', {
    code: 'CANVAS-BENCH',
    tenant_id: TENANT,
    tenant_name: 'Bench'
  });
  await hook(page, 'inviteLogin', 'CANVAS-BENCH');
  const bounds = { north: lat + 0.02, south: lat - 0.02, east: lng + 0.03, west: lng - 0.03 };
  const docs: Record<string, string> = {};
  for (const [label, objects] of [
    ['empty', [] as Json[]],
    ['400 symbols, 60 drawings', fullMission()]
  ] as const) {
    const doc = randomUUID();
    docs[label] = doc;
    await commitPatches(
      backend,
      doc,
      [settingsPatch(doc, { name: label, kind: 'real', bounds }), ...objects],
      TENANT
    );
    const open = async (query: string) => {
      await page.goto(`${s.server.url}/missions/${doc}/outline${query}`);
      await page.locator('.editor-svg').waitFor({ state: 'attached', timeout: 180000 });
      await page.waitForFunction(() => !!(window as Json).__quorbelMapView?.view(), null, {
        timeout: 60000
      });
      await page.waitForTimeout(1500);
      if (process.env.CANVAS_LAYERS)
        await printLayers(s.context, page, `${label}${query}`, () =>
          page.evaluate(() =>
            document.body.style.setProperty('--bench-touch', String(Math.random()))
          )
        );
      if (process.env.CANVAS_COUNTS)
        console.log(
          label,
          query,
          await page.evaluate(() => {
            const n = (q: string) => document.querySelectorAll(q).length;
            return {
              svgElements: n('.editor-svg *'),
              labels: n('.length-label'),
              ticks: n('.corner-tick'),
              couplings: n('.firehose-coupling'),
              pumps: n('.firehose-pump'),
              paths: n('.drawing-layer path'),
              all: n('*')
            };
          })
        );
    };
    const measure = async (what: string, steps: Json[]) => {
      const wanted = process.env.CANVAS_PROFILE;
      const r =
        wanted &&
        !objects.length === (process.env.CANVAS_PROFILE_ON === 'empty') &&
        what.startsWith(wanted)
          ? await profiled(s.context, page, () => run(page, steps))
          : await run(page, steps);
      console.log(
        `${label.padEnd(26)} ${what.padEnd(12)} frame p50 ${quantile(r.frames, 0.5).toFixed(1)} ms, p95 ${quantile(r.frames, 0.95).toFixed(1)} ms; per event p50 ${quantile(r.handler, 0.5).toFixed(2)} ms, p95 ${quantile(r.handler, 0.95).toFixed(2)} ms`
      );
    };
    const only = process.env.CANVAS_ONLY?.split(',');
    const wants = (what: string) => !only || only.some((o) => what.startsWith(o));
    if (wants('stroke')) {
      await open('?mode=draw&brush=red');
      await measure('stroke', line(1, 300, 300, 900, 500));
    }
    if (wants('eraser')) {
      await open('?mode=erase&brush=blue');
      await measure('eraser drag', line(1, 300, 300, 900, 500));
    }
    if (wants('node')) {
      await open('?mode=draw&brush=green');
      // the mission page's object list may lie over the button on the full mission
      await page.locator('[data-sub-tool="move"]').dispatchEvent('click');
      await measure('node drag', line(1, 640, 400, 700, 450, 30));
    }
    if (wants('pan') || wants('pinch')) await open('');
    if (wants('pan')) await measure('pan', line(1, 300, 300, 700, 500));
    if (wants('pinch')) await measure('pinch', pinch());
  }

  // The stroke's goal: both missions open in draw mode, strokes in alternating rounds.
  const strokePages: Record<string, Page> = {};
  for (const [label, doc] of Object.entries(docs)) {
    const p = label === 'empty' ? page : await s.context.newPage();
    await p.goto(`${s.server.url}/missions/${doc}/outline?mode=draw&brush=red`);
    await p.locator('.editor-svg').waitFor({ state: 'attached', timeout: 180000 });
    await p.waitForFunction(() => !!(window as Json).__quorbelMapView?.view(), null, {
      timeout: 60000
    });
    await p.waitForTimeout(1500);
    strokePages[label] = p;
  }
  const strokeSteps = line(1, 300, 300, 900, 500);
  const events = strokeSteps.length;
  const perEvent: Record<string, number[]> = {};
  const handlerP50: Record<string, number[]> = {};
  for (let r = 0; r < ROUNDS; r++)
    for (const label of rotated(Object.keys(strokePages), r)) {
      const p = strokePages[label]!;
      await p.bringToFront();
      await p.waitForTimeout(1000);
      const { result, busyMs } = await busyDuring(s.context, p, () => run(p, strokeSteps));
      (perEvent[label] ??= []).push(busyMs / events);
      (handlerP50[label] ??= []).push(quantile(result.handler, 0.5));
    }
  const [emptyLabel, fullLabel] = Object.keys(strokePages) as [string, string];
  console.log(
    `stroke, ${ROUNDS} alternating rounds, medians; load average ${loadavg()
      .map((l) => l.toFixed(1))
      .join(' ')}; handlers alone p50 ${median(handlerP50[fullLabel]!).toFixed(2)} ms full, ` +
      `${median(handlerP50[emptyLabel]!).toFixed(2)} ms empty`
  );
  console.log(
    ratioLine(
      `stroke on the full mission, main-thread time per pointer event`,
      median(perEvent[fullLabel]!),
      median(perEvent[emptyLabel]!),
      'on the empty mission',
      'canvas-stroke-per-event',
      1.1
    )
  );
} finally {
  await s.close();
  await maps.close();
  await backend.close();
}
