// The journeys a new user makes, driven through real pointer and key input in any
// engine: each finds its controls by what the user sees (a role, a label, a text) or
// by the test ids the Chromium browser tests use, and checks what reached the double.
import { randomUUID } from 'node:crypto';
import {
  type Backend,
  commitPatches,
  control,
  type Json,
  newSymbol,
  resetToTenant,
  settingsPatch
} from '../browser/double.ts';
import type { Driver, Engine } from './drivers.ts';

export const TENANT = 'tenant-1';
export const BOUNDS = { north: 59.92, south: 59.9, east: 10.76, west: 10.72 };
const EMAIL = 'kari@engines.test';

export interface Trip {
  d: Driver;
  backend: Backend;
  app: string;
  /** The mission the journeys work in, seeded before the first. */
  doc: string;
  /** Marks the console errors from now on as expected (the offline ones) until called again. */
  expectOffline(on: boolean): void;
  /**
   * Marks the console errors of pages being left as expected until called again: work
   * that leaving cuts off, which no one sees.
   */
  expectLeaving(on: boolean): void;
}

export interface Journey {
  name: string;
  /** The engines it runs in: every engine unless given. */
  engines?: Engine[];
  run(t: Trip): Promise<void>;
}

/** Polls `check` every 100 ms until it holds; throws "<what> not met in time". */
export async function until(check: () => Promise<boolean>, what: string, timeout = 30000) {
  const end = Date.now() + timeout;
  for (;;) {
    let last: unknown;
    try {
      if (await check()) return;
    } catch (error) {
      last = error;
    }
    if (Date.now() > end)
      throw new Error(`${what} not met in time${last ? ` (${String(last).split('\n')[0]})` : ''}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// In the page: the middle of the first shown element (once it rests) that matches the selector and, when
// given, whose text or accessible label holds `text`; scrolled into view first.
const FIND = `async ({ selector, text }) => {
  const shown = (el) => {
    const r = el.getBoundingClientRect();
    const st = getComputedStyle(el);
    return r.width > 0 && r.height > 0 && st.visibility !== 'hidden' && !el.closest('[inert]');
  };
  const label = (el) => [el.getAttribute('aria-label') ?? '', el.textContent ?? ''].join(' ');
  const el = [...document.querySelectorAll(selector)].find(
    (e) => shown(e) && (text === null || label(e).replace(/\\s+/g, ' ').includes(text)));
  if (!el) return null;
  el.scrollIntoView({ block: 'nearest', inline: 'nearest' });
  // Where a box around it still slides in, the pointer would land beside it.
  for (let box = el; box; box = box.parentElement)
    await Promise.all(box.getAnimations().map((a) => a.finished.catch(() => undefined)));
  // As a user's pointer would: the element at rest over two frames, and on top there.
  const r = el.getBoundingClientRect();
  await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
  const again = el.getBoundingClientRect();
  if (r.left !== again.left || r.top !== again.top || r.width !== again.width) return null;
  const x = r.left + r.width / 2;
  const y = r.top + r.height / 2;
  const top = document.elementFromPoint(x, y);
  if (!top || !(el === top || el.contains(top))) return null;
  return { x, y };
}`;

export async function find(
  d: Driver,
  selector: string,
  text: string | null = null
): Promise<{ x: number; y: number }> {
  let at: { x: number; y: number } | null = null;
  await until(
    async () => (at = await d.run(FIND, { selector, text })) !== null,
    `"${selector}"${text ? ` with "${text}"` : ''} shown`
  );
  return at!;
}

export async function click(d: Driver, selector: string, text: string | null = null) {
  const { x, y } = await find(d, selector, text);
  await d.pointer([
    { type: 'down', x, y },
    { type: 'up', x, y }
  ]);
}

/** Clicks into the field, waits for it to hold the focus, and types the text. */
export async function typeInto(d: Driver, selector: string, text: string) {
  // WebKit was seen to give the first click into a dialog that had just opened to the
  // dialog's own box, though the field lay under the pointer: a user clicks again.
  const focused = () => d.run<boolean>(`(s) => !!document.activeElement?.matches(s)`, selector);
  for (let attempt = 1; ; attempt++) {
    await click(d, selector);
    try {
      await until(focused, `the focus in "${selector}"`, 3000);
      break;
    } catch (error) {
      if (attempt === 3) throw error;
    }
  }
  await d.type(text);
}

/** The value of the field. */
const valueOf = (d: Driver, selector: string) =>
  d.run<string | null>(`(s) => document.querySelector(s)?.value ?? null`, selector);

export const path = (d: Driver) => d.run<string>('() => location.pathname + location.search');

export async function waitPath(d: Driver, re: RegExp) {
  let last = '';
  await until(async () => re.test((last = await path(d))), `the address ${re} (at ${last})`);
}

const changes = async (t: Trip): Promise<Json[]> =>
  (await control(t.backend, `feed/changes?document_id=${t.doc}`)).changes;

async function changed(t: Trip, before: number, what: string, timeout = 30000): Promise<Json> {
  await until(async () => (await changes(t)).length > before, what, timeout);
  return (await changes(t)).at(-1);
}

/** Seeds the journeys' mission with one fire engine, and the account that signs in. */
export async function seed(backend: Backend): Promise<{ doc: string; truck: string }> {
  await resetToTenant(backend, TENANT, BOUNDS);
  await control(backend, 'people', { email: EMAIL, name: null, tenant_id: TENANT });
  const doc = randomUUID();
  const truck = newSymbol('firetruck', { lat: 59.912, lng: 10.735 });
  await commitPatches(
    backend,
    doc,
    [
      settingsPatch(doc, {
        name: 'Harbour fire',
        kind: 'other',
        start_at: new Date().toISOString(),
        bounds: BOUNDS,
        labels: []
      }),
      truck.patch
    ],
    TENANT
  );
  return { doc, truck: truck.id };
}

const mapShown = (d: Driver) =>
  until(
    () =>
      d.run<boolean>(`() => !!window.__quorbelMapView?.view() &&
        !!document.querySelector('.maplibregl-canvas') &&
        !!document.querySelector('.editor-svg')`),
    'the map drawn'
  );

/** The map at rest after the workspace has slid in: a gesture now lands where aimed. */
async function mapAtRest(d: Driver) {
  await mapShown(d);
  await d.run(`async () => {
    for (let el = document.querySelector('[data-testid="map-editor"]'); el; el = el.parentElement)
      await Promise.all(el.getAnimations().map((a) => a.finished.catch(() => undefined)));
  }`);
  let last = '';
  let since = Date.now();
  await until(async () => {
    const now = await d.run<string>('() => JSON.stringify(window.__quorbelMapView.view())');
    if (now !== last) [last, since] = [now, Date.now()];
    return Date.now() - since > 500;
  }, 'the map at rest');
}

/** Drags a sector out of the symbol picker onto the map; resolves with its change. */
async function dragSector(t: Trip, to: { dx: number; dy: number }): Promise<Json> {
  const before = (await changes(t)).length;
  await click(t.d, '[data-mode="object-picker"]');
  const from = await find(t.d, '[data-object-type-id="zone"]');
  const steps = Array.from({ length: 10 }, (_, i) => ({
    type: 'move' as const,
    x: from.x + (to.dx * (i + 1)) / 10,
    y: from.y + (to.dy * (i + 1)) / 10
  }));
  await t.d.pointer([{ type: 'down', ...from }, ...steps, { ...steps.at(-1)!, type: 'up' }]);
  return changed(t, before, 'the dragged sector stored');
}

/** The start's limit, and the slack of a busy machine after it. */
const ANSWER_MS = 10_000 + 5_000;
const LEAVING_LOOPS = 20;

/**
 * Waits, within the start's limit and its slack, for the page to show what `shown` looks
 * for; throws when it does not (stuck on the splash), or shows the start's message
 * instead (stuck, only no longer silent).
 */
async function answered(d: Driver, shown: string, what: string): Promise<void> {
  const seen = { on: false as 'answered' | 'message' | false };
  await until(
    async () =>
      (seen.on = await d.run<'answered' | 'message' | false>(`() =>
        (${shown})() ? 'answered'
          : document.querySelector('[data-testid="start-failure"]') ? 'message' : false`)) !==
      false,
    `${what} shown`,
    ANSWER_MS
  );
  if (seen.on === 'message') throw new Error(`${what} ended on the start's message`);
}

/** Runs `load` LEAVING_LOOPS times; throws with every stuck load's number. */
async function leavingLoop(what: string, load: (i: number) => Promise<void>): Promise<void> {
  const stuck: number[] = [];
  for (let i = 1; i <= LEAVING_LOOPS; i++) {
    try {
      await load(i);
    } catch (error) {
      stuck.push(i);
      if (stuck.length === 1) process.stdout.write(`  ${what} ${i}: ${(error as Error).message}\n`);
    }
  }
  if (stuck.length)
    throw new Error(
      `${what}: ${stuck.length} of ${LEAVING_LOOPS} loads stuck (${stuck.join(', ')})`
    );
}

const symbolCount = (d: Driver) =>
  d.run<number>(`() => document.querySelectorAll('.symbol-layer [data-object-id]').length`);

export const JOURNEYS: Journey[] = [
  {
    // The page cache keeps a left page frozen: what it left unfinished in its databases
    // must not hold up the next page (the desktop window's engine).
    name: 'leaving the sign-in pages while they start',
    engines: ['webkit'],
    async run(t) {
      const { d, app } = t;
      // The profile's first open (the upgrade that makes the database) is let finish
      // first: WebKit keeps a page left during it in its page cache with the upgrade
      // pending, and a page has no means to keep itself out of that cache (the desktop
      // window runs without it). Every later start is left mid-way.
      await d.goto(`${app}/enrollment/login`);
      await answered(
        d,
        `() => [...document.querySelectorAll('button')].some((b) => b.textContent.includes('Join an existing organization'))`,
        'the first page'
      );
      t.expectLeaving(true);
      await leavingLoop('the sign-in page', async () => {
        await d.goto(`${app}/enrollment/login`);
        await d.goto(`${app}/enrollment/sign-in`);
        await answered(
          d,
          `() => [...document.querySelectorAll('button')].some((b) => b.textContent.includes('Access code'))`,
          'the sign-in page'
        );
      });
      // The reports of the last page left in.
      await new Promise((r) => setTimeout(r, 500));
      t.expectLeaving(false);
    }
  },
  {
    name: 'sign-in by e-mail code',
    async run({ d, backend, app }) {
      await d.goto(`${app}/enrollment/login`);
      await click(d, 'button', 'Join an existing organization');
      await waitPath(d, /^\/enrollment\/sign-in/);
      await click(d, 'button', 'Email address');
      await waitPath(d, /^\/enrollment\/email$/);
      await typeInto(d, 'input', EMAIL);
      await click(d, 'button', 'Send code');
      await waitPath(d, /^\/enrollment\/email\/verify$/);
      const { messages } = await control(backend, 'mailbox');
      const code = messages.findLast((m: Json) => m.to === EMAIL).code;
      await typeInto(d, 'input', code);
      await waitPath(d, /^\/enrollment\/email\/profile$/);
      await typeInto(d, 'input', 'Kari');
      await click(d, 'button', 'Continue');
      await until(async () => !(await path(d)).startsWith('/enrollment'), 'leaving the sign-in');
    }
  },
  {
    name: 'leaving a mission while it loads',
    engines: ['webkit'],
    async run(t) {
      const { d, app, doc } = t;
      // Leaving the outline cuts its requests, which WebKit reports as failed loads.
      t.expectOffline(true);
      t.expectLeaving(true);
      await leavingLoop('the mission list', async () => {
        await d.goto(`${app}/missions`);
        await answered(
          d,
          `() => !!document.querySelector('[data-document-id="${doc}"]')`,
          'the mission list'
        );
        await d.goto(`${app}/missions/${doc}/outline`);
        // Left as soon as the mission shows that it loads, or that it has loaded (the
        // next load leaves it).
        await until(
          () =>
            d.run<boolean>(`() => document.body.innerText.includes('Loading mission') ||
              !!document.querySelector('nav[aria-label="pages"]')`),
          'the mission loading',
          ANSWER_MS
        ).catch(() => {});
      });
      // The last mission left too, and the reports of its leaving in.
      await d.goto(`${app}/missions`);
      await new Promise((r) => setTimeout(r, 500));
      t.expectOffline(false);
      t.expectLeaving(false);
    }
  },
  {
    name: 'mission list and map',
    async run({ d, app, doc }) {
      await d.goto(`${app}/missions`);
      await click(d, `[data-document-id="${doc}"]`);
      await waitPath(d, new RegExp(`^/missions/${doc}/outline`));
      await mapAtRest(d);
      await until(async () => (await symbolCount(d)) === 1, 'the fire engine on the map');
    }
  },
  {
    name: 'picker drag',
    async run(t) {
      const last = await dragSector(t, { dx: -400, dy: -200 });
      if (last.patches[0].value.type !== 'zone') throw new Error('the change is no sector');
      await until(async () => (await symbolCount(t.d)) === 2, 'the sector on the map');
    }
  },
  {
    name: 'stroke',
    async run(t) {
      const { d } = t;
      await d.goto(`${t.app}/missions/${t.doc}/outline?mode=draw&brush=red`);
      await find(d, '[data-testid="draw-panel"]');
      await mapAtRest(d);
      const box = await d.run<{ x: number; y: number; w: number; h: number }>(`() => {
        const r = document.querySelector('[data-testid="map-editor"]').getBoundingClientRect();
        return { x: r.left, y: r.top, w: r.width, h: r.height };
      }`);
      const before = (await changes(t)).length;
      const x0 = box.x + box.w * 0.3;
      const y0 = box.y + box.h * 0.6;
      const line = Array.from({ length: 20 }, (_, i) => ({
        type: 'move' as const,
        x: x0 + i * 12,
        y: y0 - (i < 10 ? i * 10 : 100)
      }));
      await d.pointer([{ type: 'down', x: x0, y: y0 }, ...line, { ...line.at(-1)!, type: 'up' }]);
      const last = await changed(t, before, 'the stroke stored');
      if (!last.patches.some((p: Json) => String(p.path).startsWith('/nodes/')))
        throw new Error(`the change holds no drawing: ${JSON.stringify(last.patches[0])}`);
    }
  },
  {
    name: 'symbol editor',
    async run(t) {
      const { d } = t;
      await d.goto(`${t.app}/missions/${t.doc}/outline`);
      await mapAtRest(d);
      const truck = (await control(t.backend, `feed/changes?document_id=${t.doc}`)).changes[0]
        .patches[1].object_id as string;
      await click(d, `.symbol-layer [data-object-id="${truck}"]`);
      await click(d, '[data-testid="symbol-card"] [role="button"]');
      const before = (await changes(t)).length;
      await typeInto(d, '[data-field="caption"]', 'd 1 1');
      const typed = await valueOf(d, '[data-field="caption"]');
      if (typed !== 'd 1 1') throw new Error(`the caption field holds ${JSON.stringify(typed)}`);
      await click(d, 'button', 'Save');
      const last = await changed(t, before, 'the caption stored');
      const caption = last.patches.find((p: Json) => p.path === '/caption');
      if (caption?.value !== 'D-1.1') throw new Error(`caption ${JSON.stringify(caption)}`);
    }
  },
  {
    name: 'reload and a second tab',
    async run(t) {
      const { d } = t;
      await d.reload();
      await mapAtRest(d);
      await until(async () => (await symbolCount(d)) === 2, 'both symbols after the reload');
      await d.newTab(`${t.app}/missions/${t.doc}/outline`);
      await mapAtRest(d);
      await until(async () => (await symbolCount(d)) === 2, 'both symbols in the second tab');
      await d.useTab(0);
      await dragSector(t, { dx: -300, dy: -100 });
      await d.useTab(1);
      await until(async () => (await symbolCount(d)) === 3, 'the new sector in the second tab');
      await d.useTab(0);
    }
  },
  {
    name: 'an offline edit uploaded after',
    async run(t) {
      const { d } = t;
      t.expectOffline(true);
      await control(t.backend, 'feed/down', { on: true });
      const before = (await changes(t)).length;
      // The drag stores locally while the backend is away, and nothing reaches it.
      await click(d, '[data-mode="object-picker"]');
      const from = await find(d, '[data-object-type-id="zone"]');
      const steps = Array.from({ length: 10 }, (_, i) => ({
        type: 'move' as const,
        x: from.x - 35 * (i + 1),
        y: from.y - 30 * (i + 1)
      }));
      await d.pointer([{ type: 'down', ...from }, ...steps, { ...steps.at(-1)!, type: 'up' }]);
      await until(async () => (await symbolCount(d)) === 4, 'the offline sector on the map');
      await new Promise((r) => setTimeout(r, 1500));
      if ((await changes(t)).length !== before) throw new Error('a change arrived while down');
      await control(t.backend, 'feed/down', { on: false });
      const last = await changed(t, before, 'the offline sector uploaded', 60000);
      if (last.patches[0].value.type !== 'zone') throw new Error('the upload is no sector');
      t.expectOffline(false);
    }
  },
  {
    name: 'SCBA team and pressure',
    async run(t) {
      const { d } = t;
      const before = (await changes(t)).length;
      await click(d, 'nav[aria-label="pages"] button', 'SCBA');
      await waitPath(d, /\/outline\/scba$/);
      await until(async () => (await changes(t)).length > before, 'the first team stored');
      await find(d, '[data-testid="scba-team-button"]', 'Team 1');
      const teams = (await changes(t)).length;
      await click(d, '[data-testid="scba-measure"]');
      await typeInto(d, '[data-testid="pressure-input"]', '300');
      await click(d, 'button', 'Register');
      const last = await changed(t, teams, 'the pressure stored');
      if (!JSON.stringify(last.patches).includes('300'))
        throw new Error(`the reading holds no 300: ${JSON.stringify(last.patches)}`);
    }
  },
  {
    name: 'admin station',
    async run({ d, backend, app }) {
      // The signed-in device acts for an administrator of the tenant from now on.
      const credential = await d.run<string>(`() => new Promise((done, fail) => {
        const open = indexedDB.open('quorbel-config');
        open.onerror = () => fail(open.error);
        open.onsuccess = () => {
          const get = open.result.transaction('config').objectStore('config').get('device-keypair');
          get.onsuccess = () => done(get.result?.credentialId ?? null);
          get.onerror = () => fail(get.error);
        };
      })`);
      if (!credential) throw new Error('the device record holds no credential');
      const { person_id } = await control(backend, 'admin/persons', {
        email: 'chief@engines.test',
        name: 'Chief',
        tenants: { [TENANT]: { scopes: ['read', 'write', 'admin'] } }
      });
      await control(backend, 'admin/bind', { credential_id: credential, person_id });
      // With an area set, the area editor does not cover the tenant page.
      await control(backend, 'admin/bounds', { tenant_id: TENANT, bounds: BOUNDS });
      await d.goto(`${app}/admin/${TENANT}`);
      // Under load the first click was seen to come before the page listened (it had
      // drawn its lists): a user clicks again when no dialog opens.
      const dialog = () =>
        d.run<boolean>(`() => !!document.querySelector('[role="dialog"] input')`);
      for (let attempt = 1; ; attempt++) {
        await click(d, 'button', 'Add station');
        try {
          await until(dialog, 'the station dialog', 5000);
          break;
        } catch (error) {
          if (attempt === 3) throw error;
        }
      }
      await typeInto(d, '[role="dialog"] input', 'Station 7');
      await click(d, '[role="dialog"] button', 'Save');
      await find(d, '[data-testid="resources-table"] tr.station', 'Station 7');
      const sent = (await control(backend, 'log')).requests.find(
        (r: Json) =>
          r.method === 'POST' && r.path === `/admin-api/tenants/${TENANT}/resource-groups`
      );
      if (JSON.parse(sent?.body ?? '{}').name !== 'Station 7')
        throw new Error(`the station sent: ${sent?.body}`);
    }
  }
];
