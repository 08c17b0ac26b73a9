// A shift compressed: one mission open without reloading in an editing page and in a
// receiving page of the same profile (1280 x 800, Chromium, the elevation services
// unreachable), driven by real pointer input. Printed after a collection: the JS heap,
// event listeners, DOM nodes, live Web Animations and requests, per edit (the slope of a
// least-squares line through seven points of the run, after edits to warm up).
//
// - strokes: SOAK_EDITS (300) hose strokes, each at a place of its own (the content grows),
//   after SOAK_WARMUP (200) to warm up: the code the engine makes for the pages as their
//   functions grow hot is bounded by the program, and the strokes, which run much of it,
//   keep adding it for 250 strokes and more (at a falling rate), so the slope is taken after
//   most of it. What the content explains is the growth of a fresh page opened on the
//   mission at each point; what the driven pages grow beyond it is the growth no content
//   explains.
// - moves: as many drags of one symbol there and back (the content is held constant), after
//   20 to warm up: all the growth of these pages is growth no content explains.
// - select: SOAK_CYCLES (1000) select-and-deselect clicks on one symbol of a fixed mission,
//   the figures after them against the same after 50.
// Goals: beyond the content under 1 kB of heap and 0.01 listeners per edit, in each run
// and page; the select figures within 5 % of those after 50 cycles; a bounded number of
// elevation requests per page (SOAK_ELEVATION_BOUND, 12). Each figure is printed as a ratio
// to its goal ("x" of the budget), so that scripts/bench tables it beside the others.
// SOAK_TRACE=1 also lists, per run and page, the places in the code that added the event
// listeners still registered at the end (grouped by the stack that added them).
// SOAK_JS_FLAGS hands flags to the pages' engine: "--no-opt --no-maglev --no-sparkplug"
// leaves out the code the engine compiles as functions grow hot, which the driven pages
// gather over a run and a fresh page has not, to tell that growth from our own.
// SOAK_SNAPSHOTS=FOLDER writes a heap snapshot of each driven page and each fresh page at
// each point of the strokes (after the figures there), to be compared with bench/heapDiff.ts,
// and prints each page's growth per edit in them with its compiled code told apart.
import { randomUUID } from 'node:crypto';
import { createWriteStream, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import type { BrowserContext, CDPSession, Page } from 'playwright-core';
import {
  commitPatches,
  control,
  hook,
  hooksReady,
  newSymbol,
  settingsPatch,
  startBackend,
  type Json
} from '../tests/browser/double.ts';
import { openSession } from '../tests/browser/harness.ts';
import { startMapStandIns } from '../tests/browser/mapStandIns.ts';
import { figureLine } from './figure.ts';
import { engineBytes, readSnapshot } from './heapSnapshot.ts';

const TENANT = 'tenant-1';
const lat = 59.915;
const lng = 10.75;
const bounds = { north: lat + 0.02, south: lat - 0.02, east: lng + 0.03, west: lng - 0.03 };

/** A whole number of at least `least` from the environment, else the default; fails loudly. */
function setting(name: string, fallback: number, least: number): number {
  const text = process.env[name];
  if (text === undefined || text === '') return fallback;
  const n = Number(text);
  if (!Number.isInteger(n) || n < least)
    throw new Error(`${name} takes a whole number of at least ${least}, not "${text}"`);
  return n;
}
const EDITS = setting('SOAK_EDITS', 300, 20);
const WARMUP = setting('SOAK_WARMUP', 200, 20);
const MOVES_WARMUP = 20;
const CYCLES = setting('SOAK_CYCLES', 1000, 100);
const EARLY_CYCLES = 50;
/** The points a run is measured at, its start and end among them. */
const CHECKPOINTS = 7;
const ELEVATION_BOUND = setting('SOAK_ELEVATION_BOUND', 12, 1);
const TRACE = process.env.SOAK_TRACE === '1';
/** Flags for the engine of every page ("--no-opt --no-maglev --no-sparkplug": no compiled code). */
const JS_FLAGS = process.env.SOAK_JS_FLAGS ?? '';
/** A folder for heap snapshots of the strokes' pages at each point, or none. */
const SNAPSHOTS = process.env.SOAK_SNAPSHOTS ?? '';
const HEAP_BUDGET = 1024; // bytes per edit
const LISTENER_BUDGET = 0.01; // per edit
const SELECT_GOAL = 1.05;

/** What every page runs first: live animations kept as weak references, listeners traced. */
function instrument(trace: boolean): void {
  const w = window as Json;
  let animations: WeakRef<Animation>[] = [];
  w.__soakAnimations = () => {
    let running = 0;
    // The references of collected animations go, so that the count holds nothing per edit.
    animations = animations.filter((ref) => ref.deref() !== undefined);
    for (const ref of animations) if (ref.deref()?.playState === 'running') running++;
    return { live: animations.length, running };
  };
  const animate = Element.prototype.animate;
  Element.prototype.animate = function (this: Element, ...args: Parameters<typeof animate>) {
    const a = animate.apply(this, args);
    animations.push(new WeakRef(a));
    return a;
  };
  if (!trace) return;
  // Each registration still in place: the stack that made it, its target held weakly.
  const byTarget = new WeakMap<EventTarget, Map<string, number>>();
  const live = new Map<number, { target: WeakRef<EventTarget>; stack: string }>();
  let next = 0;
  const keyOf = (type: string, listener: unknown, options: unknown) => {
    const capture = typeof options === 'boolean' ? options : !!(options as Json)?.capture;
    return { type, listener, capture };
  };
  const ids = new WeakMap<object, number>();
  const idOf = (o: unknown) => {
    if (typeof o !== 'object' && typeof o !== 'function') return 0;
    if (o === null) return 0;
    let id = ids.get(o);
    if (id === undefined) ids.set(o, (id = ++next));
    return id;
  };
  const add = EventTarget.prototype.addEventListener;
  const remove = EventTarget.prototype.removeEventListener;
  EventTarget.prototype.addEventListener = function (type, listener, options) {
    add.call(this, type, listener, options);
    if (!listener) return;
    const k = keyOf(type, listener, options);
    const key = `${k.type}|${idOf(k.listener)}|${k.capture}`;
    let own = byTarget.get(this);
    if (!own) byTarget.set(this, (own = new Map()));
    if (own.has(key)) return;
    const frames = (new Error().stack ?? '').split('\n').slice(2, 7);
    const name = (this as Json).constructor?.name ?? 'target';
    const o = options as Json;
    const how = o?.once ? ' once' : o?.signal ? ' signal' : '';
    const id = ++next;
    own.set(key, id);
    live.set(id, {
      target: new WeakRef(this),
      stack: `${name} "${type}"${how}\n${frames.map((f) => f.trim()).join('\n')}`
    });
  };
  EventTarget.prototype.removeEventListener = function (type, listener, options) {
    remove.call(this, type, listener, options);
    const k = keyOf(type, listener, options);
    const key = `${k.type}|${idOf(k.listener)}|${k.capture}`;
    const own = byTarget.get(this);
    const id = own?.get(key);
    if (id !== undefined) {
      own!.delete(key);
      live.delete(id);
    }
  };
  w.__soakListeners = () => {
    const counts = new Map<string, number>();
    for (const [id, r] of live) {
      if (!r.target.deref()) {
        live.delete(id);
        continue;
      }
      counts.set(r.stack, (counts.get(r.stack) ?? 0) + 1);
    }
    return Object.fromEntries(counts);
  };
}

interface Figures {
  heap: number;
  listeners: number;
  nodes: number;
  animations: number;
  running: number;
  requests: number;
}

class Watched {
  requests = 0;
  elevation = 0;
  readonly page: Page;
  readonly cdp: CDPSession;
  private constructor(page: Page, cdp: CDPSession) {
    this.page = page;
    this.cdp = cdp;
    page.on('request', (r) => {
      this.requests++;
      this.#inFlight.add(r);
    });
    page.on('requestfinished', (r) => this.#inFlight.delete(r));
    page.on('requestfailed', (r) => this.#inFlight.delete(r));
  }
  readonly #inFlight = new Set<unknown>();
  /** Until no request has been under way for half a second: each holds listeners meanwhile. */
  async quiet(): Promise<void> {
    for (let still = 0; still < 5;) {
      still = this.#inFlight.size === 0 ? still + 1 : 0;
      await this.page.waitForTimeout(100);
    }
  }
  static async open(context: BrowserContext): Promise<Watched> {
    const page = await context.newPage();
    const cdp = await context.newCDPSession(page);
    await cdp.send('Performance.enable');
    return new Watched(page, cdp);
  }
  /**
   * The page's figures after a collection, once no request is under way: the least of
   * three samples half a second apart, since what runs meanwhile (a timer's work, a frame)
   * only adds to them.
   */
  async figures(): Promise<Figures> {
    await this.quiet();
    const samples: Figures[] = [];
    for (let n = 0; n < 3; n++) {
      if (n > 0) await this.page.waitForTimeout(500);
      // More than one collection: what the first frees may hold more (weak maps, finalisers).
      for (let i = 0; i < 3; i++) await this.cdp.send('HeapProfiler.collectGarbage');
      const { metrics } = await this.cdp.send('Performance.getMetrics');
      const metric = (name: string) => {
        const m = metrics.find((x) => x.name === name);
        if (!m) throw new Error(`soak: Chromium reported no "${name}" metric`);
        return m.value;
      };
      const a = await this.page.evaluate(() => (window as Json).__soakAnimations());
      samples.push({
        heap: metric('JSHeapUsedSize'),
        listeners: metric('JSEventListeners'),
        nodes: metric('Nodes'),
        animations: a.live,
        running: a.running,
        requests: this.requests
      });
    }
    const least = (k: keyof Figures) => Math.min(...samples.map((f) => f[k]));
    return {
      heap: least('heap'),
      listeners: least('listeners'),
      nodes: least('nodes'),
      animations: least('animations'),
      running: least('running'),
      requests: samples[0]!.requests
    };
  }
  /** A heap snapshot of the page (taken after a collection) written to `path`. */
  async snapshot(path: string): Promise<void> {
    const out = createWriteStream(path);
    const chunk = ({ chunk }: { chunk: string }) => out.write(chunk);
    this.cdp.on('HeapProfiler.addHeapSnapshotChunk', chunk);
    try {
      await this.cdp.send('HeapProfiler.enable');
      await this.cdp.send('HeapProfiler.takeHeapSnapshot', { reportProgress: false });
    } finally {
      this.cdp.off('HeapProfiler.addHeapSnapshotChunk', chunk);
      await new Promise<void>((done, fail) =>
        out.end((e?: Error | null) => (e ? fail(e) : done()))
      );
    }
  }
  async trace(label: string, before?: Record<string, number>): Promise<Record<string, number>> {
    const now: Record<string, number> = await this.page.evaluate(() =>
      (window as Json).__soakListeners()
    );
    if (before) {
      const grown = Object.entries(now)
        .map(([stack, n]) => [stack, n - (before[stack] ?? 0)] as const)
        .filter(([, d]) => d > 0)
        .sort((x, y) => y[1] - x[1])
        .slice(0, 12);
      console.log(`listeners added and still registered, ${label}:`);
      for (const [stack, d] of grown) console.log(`  +${d} ${stack.split('\n').join('\n      ')}`);
      if (grown.length === 0) console.log('  none');
    }
    return now;
  }
}

const kB = (bytes: number) => `${(bytes / 1024).toFixed(1)} kB`;
const describe = (f: Figures) =>
  `heap ${kB(f.heap)}, ${f.listeners} listeners, ${f.nodes} DOM nodes, ` +
  `${f.animations} animations (${f.running} running), ${f.requests} requests`;

const backend = await startBackend();
const maps = await startMapStandIns();
const s = await openSession({
  hostRules: maps.hostRules(),
  args: JS_FLAGS ? [`--js-flags=${JS_FLAGS}`] : [],
  viewport: { width: 1280, height: 800 }
});
const figureLines: string[] = [];
try {
  await s.context.addInitScript((o) => {
    (window as Json).__QUORBEL_API_ORIGIN__ = o;
  }, backend.origin);
  await s.context.addInitScript(instrument, TRACE);
  await control(backend, 'tenants', {
    tenant_id: TENANT,
    display_name: 'Soak',
    locale: 'en',
    country: 'NO'
  });
  const elevationOf = new Map<Page, number>();
  // The elevation services unreachable, as in a dead zone: each request fails at once.
  for (const pattern of ['**/elevation**', '**/v1/punkt**'])
    await s.context.route(pattern, async (route) => {
      const page = route.request().frame().page();
      elevationOf.set(page, (elevationOf.get(page) ?? 0) + 1);
      await route.abort('internetdisconnected');
    });
  const first = await Watched.open(s.context);
  await first.page.goto(`${s.server.url}/internal`);
  await hooksReady(first.page);
  await control(backend, 'invites', { code: 'SOAK', tenant_id: TENANT, tenant_name: 'Soak' });
  await hook(first.page, 'inviteLogin', 'SOAK');

  const seed = async (objects: Json[]) => {
    const doc = randomUUID();
    await commitPatches(
      backend,
      doc,
      [settingsPatch(doc, { name: 'Soak', kind: 'real', bounds }), ...objects],
      TENANT
    );
    return doc;
  };
  const changes = async (doc: string) =>
    (await control(backend, `feed/changes?document_id=${doc}`)).changes.length as number;
  const open = async (w: Watched, doc: string, query = '') => {
    await w.page.goto(`${s.server.url}/missions/${doc}/outline${query}`);
    await w.page.locator('.editor-svg').waitFor({ state: 'attached', timeout: 180000 });
    await w.page.waitForFunction(() => !!(window as Json).__quorbelMapView?.view(), null, {
      timeout: 60000
    });
    await w.page.waitForTimeout(2000);
  };
  /** Until the feed holds `count` changes and has held still for a second. */
  const landed = async (doc: string, count: number) => {
    const deadline = Date.now() + 300000;
    for (let held = await changes(doc); held < count; held = await changes(doc)) {
      if (Date.now() > deadline)
        throw new Error(`soak: the feed never reached ${count} changes (it holds ${held})`);
      await first.page.waitForTimeout(250);
    }
    await first.page.waitForTimeout(1500);
  };
  const edgeOf = async (page: Page) => (await page.getByTestId('map-editor').boundingBox())!;

  /** A fresh page's figures on the mission as it stands: what its content alone holds. */
  const freshFigures = async (doc: string, snapshot?: string) => {
    const fresh = await Watched.open(s.context);
    await open(fresh, doc);
    const f = await fresh.figures();
    if (snapshot) await fresh.snapshot(snapshot);
    await fresh.page.close();
    return f;
  };
  const KEYS = ['heap', 'listeners', 'nodes', 'animations', 'running', 'requests'] as const;
  /** The least-squares slope of y against x. */
  const slope = (points: { x: number; y: number }[]) => {
    const mx = points.reduce((t, p) => t + p.x, 0) / points.length;
    const my = points.reduce((t, p) => t + p.y, 0) / points.length;
    const sxx = points.reduce((t, p) => t + (p.x - mx) ** 2, 0);
    return points.reduce((t, p) => t + (p.x - mx) * (p.y - my), 0) / sxx;
  };
  /** Each figure's least-squares slope against the edit count: its growth per edit. */
  const slopes = (points: { edits: number; f: Figures }[]): Figures => {
    const out = {} as Figures;
    for (const k of KEYS) out[k] = slope(points.map((p) => ({ x: p.edits, y: p.f[k] })));
    return out;
  };
  const minus = (a: Figures, b: Figures) =>
    Object.fromEntries(KEYS.map((k) => [k, a[k] - b[k]])) as unknown as Figures;

  /**
   * Drives SOAK_EDITS edits after `warm` to warm up, measuring the pages (and, where the
   * content grows, a fresh page opened on the mission as it stands) at CHECKPOINTS points.
   */
  const drive = async (
    run: string,
    doc: string,
    watched: Record<string, Watched>,
    edit: (i: number) => Promise<void>,
    changesBefore: number,
    contentGrows: boolean,
    warm: number
  ) => {
    const warmedAt = Date.now();
    for (let i = 0; i < warm; i++) await edit(i);
    console.log(
      `${run}: warm-up of ${warm} edits in ${Math.round((Date.now() - warmedAt) / 1000)} s`
    );
    let done = warm;
    const series: Record<string, { edits: number; f: Figures }[]> = {};
    /** With snapshots: each page's engine heap at each point, its compiled code apart. */
    const splits: Record<string, { edits: number; code: number; rest: number }[]> = {};
    const traced: Record<string, Record<string, number>> = {};
    const startedAt = Date.now();
    for (let c = 0; c < CHECKPOINTS; c++) {
      const target = warm + Math.round((EDITS * c) / (CHECKPOINTS - 1));
      for (; done < target; done++) await edit(done);
      await landed(doc, changesBefore + done);
      const at = done - warm;
      console.log(
        `${run}: ${at} of ${EDITS} edits after ${Math.round((Date.now() - startedAt) / 1000)} s`
      );
      for (const [label, w] of Object.entries(watched))
        (series[label] ??= []).push({ edits: at, f: await w.figures() });
      const snapshots = SNAPSHOTS && contentGrows;
      if (snapshots) mkdirSync(SNAPSHOTS, { recursive: true });
      const shot = (label: string) => join(SNAPSHOTS, `${run}-${label}-${at}.heapsnapshot`);
      const split = (label: string) =>
        (splits[label] ??= []).push({ edits: at, ...engineBytes(readSnapshot(shot(label))) });
      if (contentGrows) {
        const path = snapshots ? shot('fresh') : undefined;
        (series.fresh ??= []).push({ edits: at, f: await freshFigures(doc, path) });
        if (snapshots) split('fresh');
      }
      if (snapshots)
        for (const [label, w] of Object.entries(watched)) {
          await w.snapshot(shot(label));
          split(label);
        }
      if (TRACE && c === 0)
        for (const [label, w] of Object.entries(watched)) traced[label] = await w.trace('');
    }
    const seconds = Math.round((Date.now() - startedAt) / 1000);
    if (TRACE)
      for (const [label, w] of Object.entries(watched))
        await w.trace(`${run}, ${label} page`, traced[label]);
    const content = contentGrows ? slopes(series.fresh!) : undefined;
    for (const [label] of Object.entries(watched)) {
      const points = series[label]!;
      const grown = slopes(points);
      const beyond = content ? minus(grown, content) : grown;
      const f = (x: Figures, k: keyof Figures, digits: number) => x[k].toFixed(digits);
      console.log(`${run}, ${label}: at the start ${describe(points[0]!.f)}`);
      console.log(`${run}, ${label}: after ${EDITS} edits ${describe(points.at(-1)!.f)}`);
      console.log(
        `${run}, ${label}: per edit ${f(grown, 'heap', 0)} B heap, ${f(grown, 'listeners', 3)} ` +
          `listeners, ${f(grown, 'nodes', 2)} DOM nodes, ${f(grown, 'requests', 2)} requests` +
          (content
            ? `; the content explains ${f(content, 'heap', 0)} B heap, ` +
              `${f(content, 'listeners', 3)} listeners, ${f(content, 'nodes', 2)} DOM nodes`
            : '; the content is constant') +
          `; beyond it ${f(beyond, 'heap', 0)} B heap (budget ${HEAP_BUDGET}), ` +
          `${f(beyond, 'listeners', 3)} listeners (budget ${LISTENER_BUDGET}), ` +
          `${f(beyond, 'nodes', 2)} DOM nodes, ${f(beyond, 'animations', 3)} animations`
      );
      figureLines.push(
        figureLine(`soak-${run}-${label}-heap-beyond-content`, beyond.heap / HEAP_BUDGET, 1),
        figureLine(
          `soak-${run}-${label}-listeners-beyond-content`,
          beyond.listeners / LISTENER_BUDGET,
          1
        )
      );
    }
    if (content)
      console.log(
        `${run}, fresh pages: at the start ${describe(series.fresh![0]!.f)}; at the end ` +
          describe(series.fresh!.at(-1)!.f)
      );
    if (splits.fresh) {
      // Code grows with what a page has run (a fresh page has run little, and has not yet
      // let go of the bytecode of what ran once): told apart here so that its share of the
      // heap figures above can be read. The goals stay on the whole heap.
      const per = (label: string, k: 'code' | 'rest') =>
        slope(splits[label]!.map((p) => ({ x: p.edits, y: p[k] })));
      for (const label of Object.keys(watched)) {
        const code = per(label, 'code');
        const rest = per(label, 'rest');
        const last = splits[label]!.slice(-2);
        console.log(
          `${run}, ${label}: in its snapshots per edit ${code.toFixed(0)} B of code (bytecode, compiled code) ` +
            `(${((last[1]!.code - last[0]!.code) / (last[1]!.edits - last[0]!.edits)).toFixed(0)} B ` +
            `between the last two points) and ${rest.toFixed(0)} B of the rest; beyond a fresh ` +
            `page's ${(code - per('fresh', 'code')).toFixed(0)} B and ` +
            `${(rest - per('fresh', 'rest')).toFixed(0)} B`
        );
      }
    }
    console.log(`${run}: ${EDITS} edits in ${seconds} s`);
    return seconds;
  };

  // Strokes: the content grows by a hose per edit.
  {
    const doc = await seed([]);
    const driver = first;
    const receiver = await Watched.open(s.context);
    await open(driver, doc, '?mode=draw&brush=firehose');
    await open(receiver, doc);
    const box = await edgeOf(driver.page);
    // Short hoses (18 by 4 px) in cells of their own on a grid filling the map 60 px in
    // from its edges, 22 px apart (beyond the snap radius of about 19 px at this latitude),
    // none touching another, in the cells no control of the page lies over (a stroke begun
    // on a panel draws nothing); past the last cell they are drawn again over the first.
    const [pitchX, pitchY, reachX, reachY, step] = [40, 26, 18, 4, 6];
    const grid: { x: number; y: number }[] = [];
    for (let y = box.y + 60; y + reachY <= box.y + box.height - 60; y += pitchY)
      for (let x = box.x + 60; x + reachX <= box.x + box.width - 60; x += pitchX)
        grid.push({ x, y });
    const cells: { x: number; y: number }[] = [];
    for (const c of grid) {
      // The stroke's reach and a margin around it: every corner on the map itself.
      const corners = [
        [c.x - 6, c.y - 6],
        [c.x + reachX + 6, c.y - 6],
        [c.x - 6, c.y + reachY + 6],
        [c.x + reachX + 6, c.y + reachY + 6]
      ];
      const free = await driver.page.evaluate(
        (points) =>
          points.every(([x, y]) => document.elementFromPoint(x!, y!) instanceof HTMLCanvasElement),
        corners
      );
      if (free) cells.push(c);
    }
    if (cells.length < EDITS + WARMUP)
      throw new Error(
        `soak: only ${cells.length} places free of the page's controls for ${EDITS + WARMUP} strokes`
      );
    console.log(`strokes: ${cells.length} places free of the page's controls`);
    const stroke = async (i: number) => {
      const { x, y } = cells[i % cells.length]!;
      await driver.page.mouse.move(x, y);
      await driver.page.mouse.down();
      for (let k = 1; k <= 3; k++) await driver.page.mouse.move(x + step * k, y + (k % 2) * reachY);
      await driver.page.mouse.up();
    };
    const elevationStart = [driver, receiver].map((w) => elevationOf.get(w.page) ?? 0);
    const seconds = await drive(
      'strokes',
      doc,
      { editing: driver, receiving: receiver },
      stroke,
      1,
      true,
      WARMUP
    );
    const asked = [driver, receiver].map(
      (w, i) => (elevationOf.get(w.page) ?? 0) - elevationStart[i]!
    );
    console.log(
      `strokes: elevation requests with the service unreachable during ${EDITS + WARMUP} strokes ` +
        `(${seconds} s and more): editing page ${asked[0]}, receiving page ${asked[1]} ` +
        `(bound ${ELEVATION_BOUND} per page)`
    );
    figureLines.push(
      figureLine('soak-elevation-requests-per-page', Math.max(...asked) / ELEVATION_BOUND, 1)
    );
    await receiver.page.close();
  }

  // Moves: one symbol dragged there and back; the content stays as it was.
  {
    const symbols = Array.from({ length: 40 }, (_, i) =>
      newSymbol(
        ['firetruck', 'ambulance', 'policecar', 'zone'][i % 4]!,
        {
          lat: lat + ((i % 8) - 4) * 0.002,
          lng: lng + (Math.floor(i / 8) - 2) * 0.004
        },
        { caption: `S${i}`, markerValue: String(i % 9) }
      )
    );
    const moved = newSymbol('firetruck', { lat: lat - 0.006, lng: lng + 0.012 }, { caption: 'M' });
    const doc = await seed([...symbols.map((x) => x.patch), moved.patch]);
    const driver = first;
    const receiver = await Watched.open(s.context);
    await open(driver, doc);
    await open(receiver, doc);
    const symbol = driver.page.locator(`.symbol-layer [data-object-id="${moved.id}"]`);
    await symbol.waitFor();
    const b = (await symbol.boundingBox())!;
    const cx = b.x + b.width / 2;
    const cy = b.y + b.height / 2;
    await driver.page.mouse.click(cx, cy); // selected: a drag moves it
    await driver.page.getByTestId('symbol-card').waitFor();
    let at = 0;
    const drag = async () => {
      const from = at === 0 ? cx : cx + 60;
      const to = at === 0 ? cx + 60 : cx;
      await driver.page.mouse.move(from, cy);
      await driver.page.mouse.down();
      for (let k = 1; k <= 3; k++) await driver.page.mouse.move(from + ((to - from) * k) / 3, cy);
      await driver.page.mouse.up();
      at = 1 - at;
    };
    await drive(
      'moves',
      doc,
      { editing: driver, receiving: receiver },
      drag,
      1,
      false,
      MOVES_WARMUP
    );
    await receiver.page.close();

    // Select and deselect on the same fixed mission (a click on the selected symbol).
    await driver.page.mouse.click(at === 0 ? cx : cx + 60, cy);
    await driver.page.getByTestId('symbol-card').waitFor({ state: 'detached' });
    const target = driver.page.locator(`.symbol-layer [data-object-id="${symbols[0]!.id}"]`);
    const t = (await target.boundingBox())!;
    const cycle = async () => {
      await driver.page.mouse.click(t.x + t.width / 2, t.y + t.height / 2);
      await driver.page.locator('.selection-halo').waitFor();
      await driver.page.mouse.click(t.x + t.width / 2, t.y + t.height / 2);
      await driver.page.locator('.selection-halo').waitFor({ state: 'detached' });
    };
    for (let i = 0; i < EARLY_CYCLES; i++) await cycle();
    const early = await driver.figures();
    const tracedSelect = TRACE ? await driver.trace('') : undefined;
    for (let i = EARLY_CYCLES; i < CYCLES; i++) await cycle();
    const late = await driver.figures();
    if (TRACE) await driver.trace('select and deselect', tracedSelect);
    console.log(`select: after ${EARLY_CYCLES} cycles ${describe(early)}`);
    console.log(`select: after ${CYCLES} cycles ${describe(late)}`);
    // Equal counts are no growth, also where both are nought.
    const ratio = (a: number, b: number) => (a === b ? 1 : a / b);
    figureLines.push(
      figureLine('soak-select-heap', ratio(late.heap, early.heap), SELECT_GOAL),
      figureLine('soak-select-animations', ratio(late.animations, early.animations), SELECT_GOAL),
      figureLine('soak-select-listeners', ratio(late.listeners, early.listeners), SELECT_GOAL)
    );
  }
  for (const line of figureLines) console.log(line);
} finally {
  await s.close();
  await maps.close();
  await backend.close();
}
