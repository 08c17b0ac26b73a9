// Prints, at 1280 x 800 on SwiftShader: a mission of 5,000 objects stored locally from
// its address to the map idle with all its symbols drawn; 1,000 missions from the list's
// address to all cards shown; a page switch outline → Info → outline in a mission. Goals:
// the large mission within 1.5x of the same area without objects (both opened in alternating
// rounds of the same run), 500 ms, 100 ms. Each figure is the median of several rounds, with what each
// round cost (backend requests, list reads, layout loads, whether the map pane was
// mounted again), so a slow figure says where its time went. Beside the large mission,
// two figures of the same run say what part of it is ours: the same area without
// objects, and the page drawing the 5,000 symbols once built. Figures, not a test.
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
import { profiled as traced } from './profile.ts';
import { addBenchStyle } from './pageStyle.ts';
import { figureLine } from './figure.ts';

const TENANT = 'tenant-1';
const ROUNDS = Number(process.env.BENCH_ROUNDS ?? 5);
// BENCH_PROFILE=1 prints where the page's main thread spent the first round of each
// figure (a CPU profile by function, self and with callees); most useful over an
// unminified build (QUORBEL_WEB_OUT naming one built with `vite build --minify false`).
const PROFILE = process.env.BENCH_PROFILE === '1';
// BENCH_TRACE=1 prints, for the same steps, the main thread's trace by event kind (style,
// layout, paint...) and its longest tasks in order beside the profile: what the profile
// shows only as "(program)", and in which frames it fell.
const TRACE = process.env.BENCH_TRACE === '1';
// BENCH_FIGURES=list,switch,large measures only the figures named (all by default).
// The profiler slows the page a great deal: its rounds may wait far longer, as may
// rounds on a loaded machine (BENCH_WAIT_MS).
const WAIT_MS = Number(process.env.BENCH_WAIT_MS ?? (PROFILE ? 600000 : 120000));
const FIGURES = new Set((process.env.BENCH_FIGURES ?? 'list,switch,large').split(','));
// BENCH_BUSY=1 prints with each mission opening how long the page's main thread was busy
// up to the figure's end: a message loop in the page notes every gap of over 2 ms between
// its turns. The loop itself slows the page, so figures measured with it run high.
const BUSY = process.env.BENCH_BUSY === '1';
const backend = await startBackend();
const maps = await startMapStandIns();
const s = await openSession({
  hostRules: maps.hostRules(),
  viewport: { width: 1280, height: 800 }
});
await s.context.addInitScript((origin) => {
  const w = window as Json;
  w.__QUORBEL_API_ORIGIN__ = origin;
  w.__QUORBEL_E2E__ = { mapsPending: 0 };
  // The time of the last WebGL draw: the map is idle once no frame is drawn for a while.
  w.__lastDraw = 0;
  for (const proto of [WebGL2RenderingContext.prototype, WebGLRenderingContext.prototype])
    for (const name of ['drawElements', 'drawArrays'] as const) {
      const draw = proto[name] as (...a: unknown[]) => void;
      (proto as Json)[name] = function (this: unknown, ...a: unknown[]) {
        w.__lastDraw = performance.now();
        return draw.apply(this, a);
      };
    }
}, backend.origin);

await addBenchStyle(s.context);
if (BUSY)
  await s.context.addInitScript(() => {
    const w = window as Json;
    w.__busyGaps = [];
    let last = performance.now();
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      const now = performance.now();
      if (now - last > 2) w.__busyGaps.push([last, now - last]);
      last = now;
      channel.port2.postMessage(0);
    };
    channel.port2.postMessage(0);
  });
const bounds = { north: 59.92, south: 59.9, east: 10.76, west: 10.72 };
const median = (values: number[]) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid]! : (sorted[mid - 1]! + sorted[mid]!) / 2;
};

/** What one round cost: backend requests by path and console lines that mark work. */
function counting(page: Page) {
  const counts = new Map<string, number>();
  const add = (key: string) => counts.set(key, (counts.get(key) ?? 0) + 1);
  const onRequest = (r: { url(): string }) => {
    const url = new URL(r.url());
    if (url.origin === backend.origin) add(`GET/POST ${url.pathname}`);
  };
  const onConsole = (msg: { text(): string }) => {
    const text = msg.text();
    if (text.startsWith('[DocumentsState] updateList called')) add('list reads (state)');
    else if (text.startsWith('[MissionList] Loaded') || text.startsWith('[MissionList] Feed'))
      add('list reads (areas)');
    else if (text.includes('documentsState already initialized')) add('missions layout loads');
  };
  page.on('request', onRequest);
  page.on('console', onConsole);
  return () => {
    page.off('request', onRequest);
    page.off('console', onConsole);
    return [...counts].map(([k, v]) => `${k} ×${v}`).join(', ') || 'nothing';
  };
}

interface ProfileNode {
  id: number;
  callFrame: { functionName: string; url: string; lineNumber: number };
  children?: number[];
}

/** The functions that took most of a CPU profile's time, self and with their callees. */
function summarise(
  label: string,
  profile: { nodes: ProfileNode[]; samples?: number[]; timeDeltas?: number[] }
): void {
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  const parent = new Map<number, number>();
  for (const n of profile.nodes) for (const c of n.children ?? []) parent.set(c, n.id);
  const name = (n: ProfileNode) => {
    const f = n.callFrame;
    const file = f.url.split('/').pop() || f.url || '';
    return `${f.functionName || '(anonymous)'} ${file}:${f.lineNumber + 1}`;
  };
  const self = new Map<string, number>();
  const total = new Map<string, number>();
  const samples = profile.samples ?? [];
  const deltas = profile.timeDeltas ?? [];
  let busy = 0;
  for (let i = 0; i < samples.length; i++) {
    const ms = (deltas[i + 1] ?? 0) / 1000;
    const leaf = byId.get(samples[i]!)!;
    const leafName = name(leaf);
    if (leaf.callFrame.functionName === '(idle)') continue;
    busy += ms;
    self.set(leafName, (self.get(leafName) ?? 0) + ms);
    const seen = new Set<string>();
    for (let id: number | undefined = leaf.id; id !== undefined; id = parent.get(id)) {
      const n = byId.get(id)!;
      const key = name(n);
      if (seen.has(key) || n.callFrame.functionName === '(root)') continue;
      seen.add(key);
      total.set(key, (total.get(key) ?? 0) + ms);
    }
  }
  const top = (m: Map<string, number>, count: number) =>
    [...m]
      .sort((a, b) => b[1] - a[1])
      .slice(0, count)
      .map(([k, v]) => `    ${v.toFixed(0).padStart(6)} ms  ${k}`)
      .join('\n');
  console.log(`  profile of ${label}: ${busy.toFixed(0)} ms busy`);
  console.log(`   self:\n${top(self, 20)}`);
  console.log(`   with callees:\n${top(total, 30)}`);
}

/** Runs one step under the page's CPU profiler when BENCH_PROFILE is set and it has a label. */
async function profiled<T>(
  page: Page,
  label: string | undefined,
  run: () => Promise<T>
): Promise<T> {
  if (!PROFILE || label === undefined) return run();
  if (TRACE) {
    console.log(`  trace of ${label}:`);
    return traced(page.context(), page, run);
  }
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Profiler.enable');
  await cdp.send('Profiler.setSamplingInterval', { interval: 1000 });
  await cdp.send('Profiler.start');
  try {
    return await run();
  } finally {
    const { profile } = await cdp.send('Profiler.stop');
    summarise(label, profile as never);
    await cdp.detach();
  }
}

async function commit(doc: string, patches: Json[]): Promise<void> {
  await commitPatches(backend, doc, patches, TENANT);
}

const R = 6378137;
const mercator = (lng: number, lat: number) => ({
  x: (lng * Math.PI * R) / 180,
  y: Math.log(Math.tan(Math.PI / 4 + (lat * Math.PI) / 360)) * R
});

try {
  await control(backend, 'tenants', { tenant_id: TENANT, display_name: 'Bench', country: 'NO' });
  let first = '';
  for (let i = 0; i < 1000; i++) {
    const doc = randomUUID();
    first ||= doc;
    await commit(doc, [
      settingsPatch(doc, {
        name: `Mission ${i}`,
        kind: i % 3 ? 'other' : 'real',
        bounds,
        labels: [],
        start_at: new Date(Date.now() - i * 3600000).toISOString()
      })
    ]);
  }
  // The large mission: 5,000 symbols over its area.
  const large = randomUUID();
  const objects: Json[] = [
    settingsPatch(large, { name: 'Large mission', kind: 'other', bounds, labels: [] })
  ];
  for (let i = 0; i < 5000; i++)
    objects.push({
      object_id: randomUUID(),
      object_type: 'mapobject',
      op: 'add',
      path: '',
      value: {
        canvasId: 'm',
        type: 'firetruck',
        caption: `S${i}`,
        position: mercator(
          bounds.west + ((i * 7919) % 5000) * ((bounds.east - bounds.west) / 5000),
          bounds.south + ((i * 104729) % 5000) * ((bounds.north - bounds.south) / 5000)
        )
      }
    });
  await commit(large, objects);
  // The same area without objects: what the page and the map cost before any symbol.
  const empty = randomUUID();
  await commit(empty, [
    settingsPatch(empty, { name: 'Empty mission', kind: 'other', bounds, labels: [] })
  ]);

  const page = await s.context.newPage();
  await page.goto(`${s.server.url}/internal`);
  await hooksReady(page);
  await control(backend, 'invites', { code: 'BENCH', tenant_id: TENANT, tenant_name: 'Bench' });
  await hook(page, 'inviteLogin', 'BENCH');

  // Shown: all 1,001 missions in the list and its cards drawn down past the window's
  // bottom (a windowed list holds only the cards near the view).
  const allCards = () =>
    page.waitForFunction(
      () => {
        const list = document.querySelector('[data-testid="mission-list"]') as HTMLElement | null;
        const cards = document.querySelectorAll('[data-document-id]');
        const known = Number(list?.dataset['count'] ?? cards.length);
        const last = cards[cards.length - 1];
        return known >= 1001 && !!last && last.getBoundingClientRect().bottom >= innerHeight;
      },
      null,
      { timeout: WAIT_MS }
    );
  // Once to fill the local list, then the measured openings.
  await page.goto(`${s.server.url}/missions`);
  await allCards();
  const listMs: number[] = [];
  for (let r = 0; r < (FIGURES.has('list') ? ROUNDS : 0); r++) {
    const done = counting(page);
    const start = Date.now();
    await profiled(page, r === 0 ? 'a list opening' : undefined, async () => {
      await page.reload();
      await allCards();
    });
    listMs.push(Date.now() - start);
    console.log(`  list round ${r + 1}: ${listMs.at(-1)} ms; ${done()}`);
  }

  await page.goto(`${s.server.url}/missions/${first}/outline`);
  await page.getByTestId('map-pane').waitFor({ timeout: 60000 });
  await page.waitForFunction(() => (window as Json).__quorbelMapView?.zoom() !== undefined, null, {
    timeout: 60000
  });
  // The switch as the harness sees it (clicks wait for the element to be still), and as
  // the page sees it: from the press to the first frame drawn after each change.
  const switchMs: number[] = [];
  const inPageMs: number[] = [];
  const paneSelector = '[data-testid="map-pane"], [data-testid="map-editor"]';
  for (let r = 0; r < (FIGURES.has('switch') ? ROUNDS : 0); r++) {
    await page.evaluate((selector) => {
      for (const e of document.querySelectorAll(selector)) (e as Json).__benchMark = true;
    }, paneSelector);
    const done = counting(page);
    const start = Date.now();
    await page.getByRole('button', { name: 'Info' }).click();
    await page.getByTestId('side-pane').waitFor();
    await page.getByRole('button', { name: 'Info' }).click();
    await page.getByTestId('side-pane').waitFor({ state: 'detached' });
    switchMs.push(Date.now() - start);
    inPageMs.push(
      await profiled(page, r === 0 ? 'a page switch in the page' : undefined, () =>
        page.evaluate(async () => {
          const info = () =>
            [...document.querySelectorAll('nav button')].find(
              (b) => b.textContent?.trim() === 'Info'
            ) as HTMLButtonElement;
          const pane = () => document.querySelector('[data-testid="side-pane"]');
          const until = (shown: boolean) =>
            new Promise<void>((resolve) => {
              const check = () => (!!pane() === shown ? resolve() : requestAnimationFrame(check));
              check();
            });
          const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve(0)));
          const t0 = performance.now();
          info().click();
          await until(true);
          await frame();
          info().click();
          await until(false);
          await frame();
          return Math.round(performance.now() - t0);
        })
      )
    );
    const kept = await page.evaluate(
      (selector) =>
        [...document.querySelectorAll(selector)].map((e) => (e as Json).__benchMark === true),
      paneSelector
    );
    console.log(
      `  switch round ${r + 1}: ${switchMs.at(-1)} ms, in the page ${inPageMs.at(-1)} ms; ` +
        `map pane and map ${kept.length === 2 && kept.every(Boolean) ? 'kept' : 'mounted again'}; ${done()}`
    );
  }

  // What the last mission opening's figure is made of.
  let openingParts = '';
  const openMission = async (id: string, symbols: number): Promise<number> => {
    await page.goto(`${s.server.url}/missions/${id}/outline`);
    // Every object in the page's model (the settings and the symbols).
    await page.waitForFunction(
      (count) => ((window as Json).__quorbelMission?.model.getObjects().size ?? 0) >= count,
      symbols + 1,
      { timeout: WAIT_MS, polling: 50 }
    );
    // Every symbol on the map with its picture (a fire engine's bubble holds it once the
    // pictograms are rendered): the page time at which the symbol layer held them all.
    const symbolsAt = (await (
      await page.waitForFunction(
        (count) =>
          (document.querySelector('.symbol-layer')?.childElementCount ?? 0) >= count &&
          document.querySelectorAll('.symbol-layer img').length >= count &&
          performance.now(),
        symbols,
        { timeout: WAIT_MS, polling: 'raf' }
      )
    ).jsonValue()) as number;
    await page.waitForFunction(
      () => (window as Json).__quorbelMapView?.zoom() !== undefined,
      null,
      {
        timeout: WAIT_MS
      }
    );
    // Idle: no frame drawn for 1 s. A profiled round that never gets there still prints
    // its profile, which then shows what kept the map drawing.
    await page
      .waitForFunction(
        () => {
          const w = window as Json;
          return w.__lastDraw > 0 && performance.now() - w.__lastDraw > 1000;
        },
        null,
        { timeout: PROFILE ? 90000 : WAIT_MS, polling: 100 }
      )
      .catch((error: unknown) => {
        if (!PROFILE) throw error;
        console.log('  the map never went idle for 1 s');
      });
    // Milliseconds from the navigation's start to the later of the last frame and the
    // last symbol.
    const lastDraw = await page.evaluate(() => (window as Json).__lastDraw as number);
    const end = Math.max(symbolsAt, lastDraw);
    openingParts = `symbols with pictures at ${Math.round(symbolsAt)} ms, last map frame at ${Math.round(lastDraw)} ms`;
    if (BUSY) {
      const busy = await page.evaluate((end) => {
        let ms = 0;
        for (const [at, gap] of (window as Json).__busyGaps as [number, number][])
          if (at < end) ms += Math.min(gap, end - at);
        return ms;
      }, end);
      openingParts += `, main thread busy ${Math.round(busy)} ms of it`;
    }
    return end;
  };
  const openLarge = () => openMission(large, 5000);
  const openEmpty = () => openMission(empty, 0);
  // Once to store each mission locally, then the measured openings from the store.
  if (FIGURES.has('large')) {
    await profiled(page, 'the opening that stores the large mission', openLarge);
    await openEmpty();
  }
  // The empty mission's openings alternate with the large one's, so that both see the
  // same stretch of a shared machine.
  const largeMs: number[] = [];
  const emptyMs: number[] = [];
  for (let r = 0; r < (FIGURES.has('large') ? ROUNDS : 0); r++) {
    await page.goto(`${s.server.url}/missions`);
    await allCards();
    const done = counting(page);
    largeMs.push(
      Math.round(await profiled(page, r === 0 ? 'a large mission opening' : undefined, openLarge))
    );
    console.log(
      `  large mission round ${r + 1}: ${largeMs.at(-1)} ms (${openingParts}); ${done()}`
    );
    await page.goto(`${s.server.url}/missions`);
    await allCards();
    emptyMs.push(Math.round(await openEmpty()));
    console.log(`  empty mission round ${r + 1}: ${emptyMs.at(-1)} ms (${openingParts})`);
  }

  // Chromium's own share: the opened large mission's 5,000 symbol elements, once built,
  // taken out and put back in one step, to the end of the frame that draws them. No
  // script of ours runs for it, so it is what styling, layout, paint and layerization of
  // the symbols cost on this machine whatever builds them.
  const redrawMs: number[] = [];
  const partsMs: Record<string, number[]> = {};
  let inView = '';
  if (FIGURES.has('large')) {
    await openLarge();
    // How many of the symbols the opened view shows: those a view-bound overlay must build.
    inView = String(
      await page.evaluate(() => {
        const [w, h] = [innerWidth, innerHeight];
        let n = 0;
        for (const e of document.querySelectorAll('.symbol-layer > [data-object-id]')) {
          const b = e.getBoundingClientRect();
          if (b.right > 0 && b.bottom > 0 && b.left < w && b.top < h) n++;
        }
        return n;
      })
    );
    // The same put-back with parts of each symbol hidden, in turns with the whole one: what
    // the captions cost, and what the symbols' own boxes cost with nothing drawn in them.
    const parts: [string, string][] = [
      ['whole', ''],
      ['without captions', '.symbol-layer .caption-plate { display: none }'],
      ['boxes only', '.symbol-layer > [data-object-id] > * { display: none }']
    ];
    for (let r = 0; r < ROUNDS; r++) {
      const round: string[] = [];
      for (const [name, hidden] of parts) {
        const ms = await profiled(
          page,
          r === 0 && !hidden ? 'the built symbols put back' : undefined,
          () =>
            page.evaluate(async (hidden) => {
              const frame = () =>
                new Promise<void>((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
              const layer = document.querySelector('.symbol-layer')!;
              const symbols = [...layer.children];
              layer.replaceChildren();
              const style = document.head.appendChild(document.createElement('style'));
              style.textContent = hidden;
              for (let i = 0; i < 10; i++) await frame();
              const start = performance.now();
              layer.append(...symbols);
              await frame();
              const ms = Math.round(performance.now() - start);
              style.remove();
              return ms;
            }, hidden)
        );
        (partsMs[name] ??= []).push(ms);
        round.push(`${name} ${ms} ms`);
      }
      redrawMs.push(partsMs['whole']!.at(-1)!);
      console.log(
        `  built symbols put back, round ${r + 1}, to the frame drawn: ${round.join(', ')}`
      );
    }
  }

  const load = loadavg()
    .map((l) => l.toFixed(2))
    .join(' ');
  console.log(`load average at the end: ${load} (${ROUNDS} rounds, medians)`);
  if (FIGURES.has('large'))
    console.log(
      `5,000 objects stored locally to map idle: ${median(largeMs)} ms against ` +
        `${median(emptyMs)} ms for the same area without objects: ` +
        `${(median(largeMs) / median(emptyMs)).toFixed(2)}x; ` +
        `the 5,000 symbols built already, put back into the page: ${median(redrawMs)} ms ` +
        `(without captions ${median(partsMs['without captions']!)} ms, their boxes only ` +
        `${median(partsMs['boxes only']!)} ms); ` +
        `${inView} of them in the opened view\n` +
        figureLine('shell-5000-objects-to-idle-map', median(largeMs) / median(emptyMs), 1.5)
    );
  if (FIGURES.has('list'))
    console.log(`1,000 missions to cards shown: ${median(listMs)} ms (goal 500 ms)`);
  if (FIGURES.has('switch'))
    console.log(
      `outline → Info → outline: ${median(switchMs)} ms, in the page ${median(inPageMs)} ms ` +
        '(goal 100 ms)'
    );
} finally {
  await s.close();
  await maps.close();
  await backend.close();
}
