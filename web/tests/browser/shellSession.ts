// The rig of the workspace shell's browser tests: the backend double and the map
// stand-ins for a whole test file, seeded missions of tenant-1 and a page signed in as
// one of its devices.
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { after, afterEach, before, beforeEach } from 'node:test';
import type { Locator, Page } from 'playwright-core';
import {
  type Backend,
  commitPatches,
  control,
  hook,
  hooksReady,
  type Json,
  settingsPatch,
  showMissionPanel,
  startBackend
} from './double.ts';
import { openSession, type Session, settled, until } from './harness.ts';
import {
  GOOGLE_SCRIPT_URL,
  googleStandIn,
  type MapStandIns,
  startMapStandIns
} from './mapStandIns.ts';

export const TENANT = 'tenant-1';
export const BOUNDS = { north: 59.92, south: 59.9, east: 10.76, west: 10.72 };

export interface Rig {
  backend: Backend;
  maps: MapStandIns;
  /** The current test's browser session. */
  s: Session;
}

export interface SignIn {
  viewport?: { width: number; height: number };
  /** Scripts run in every page before its own. */
  init?: string[];
  /** The web map API stand-in's satellite map refuses to be made. */
  failSatellite?: boolean;
  /** Touch points the browser reports (a touch screen). */
  touch?: boolean;
  /** "app" (default) or "demo". */
  mode?: 'app' | 'demo';
  /** The web root to serve (the test build's by default). */
  root?: string;
  /** The host the page signs in on (the server's own loopback address by default). */
  host?: string;
  /** A browser of the session's own (see `openSession`). */
  ownBrowser?: boolean;
  /** More Chromium switches. */
  args?: string[];
}

/** The page origin of the session for the given host (the server's address without one). */
export const originOf = (s: Session, host?: string) =>
  host ? `http://${host}:${s.server.port}` : s.server.url;

/**
 * Starts the double and the stand-ins before the file's tests, resets them before each
 * test (tenant-1 in Norway) and closes the test's browser after it.
 */
export function shellRig(): Rig {
  const rig = {} as Rig;
  before(async () => {
    rig.backend = await startBackend();
    rig.maps = await startMapStandIns();
  });
  after(async () => {
    await rig.backend?.close();
    await rig.maps?.close();
  });
  beforeEach(async () => {
    await control(rig.backend, 'reset', {});
    await tenant(rig, {});
    rig.maps.requests.length = 0;
  });
  afterEach(async () => {
    await rig.s?.close();
  });
  return rig;
}

/** Sets tenant-1's record in the double (display name, locale, country and `more`). */
export const tenant = (rig: Rig, more: Json) =>
  control(rig.backend, 'tenants', {
    tenant_id: TENANT,
    display_name: 'Test Tenant',
    locale: 'en',
    country: 'NO',
    ...more
  });

export { settled, until };

export const listing = async (rig: Rig): Promise<Json[]> =>
  (await control(rig.backend, `feed/listing?tenant=${TENANT}`)).missions;
export const changes = async (rig: Rig, doc: string): Promise<Json[]> =>
  (await control(rig.backend, `feed/changes?document_id=${doc}`)).changes;

/** Commits patches to a document as the backend would have from another device. */
export const commit = (rig: Rig, doc: string, patches: Json[], tenantId = TENANT) =>
  commitPatches(rig.backend, doc, patches, tenantId);

/** A mission of tenant-1 with its settings (and more objects), and the tenant's scope. */
export async function seed(
  rig: Rig,
  settings: Json,
  options: { scope?: string; objects?: Json[] } = {}
): Promise<string> {
  const doc = randomUUID();
  await commit(rig, doc, [settingsPatch(doc, settings), ...(options.objects ?? [])]);
  const scope = options.scope ?? 'rw';
  if (scope !== 'rw') await control(rig.backend, 'feed/access', { document_id: doc, scope });
  return doc;
}

/** Plain settings of a mission that is not locked. */
export const plainMission = (name: string): Json => ({
  name,
  kind: 'other',
  start_at: new Date().toISOString(),
  bounds: BOUNDS,
  labels: []
});

/**
 * The mission a page joined by share link once it shows: its document and the tenant
 * the feed sees, with `settings` given to it (the double's shared missions start empty).
 */
export async function joinedMission(
  rig: Rig,
  page: Page,
  settings: Json
): Promise<{ doc: string; tenant: string }> {
  await page.waitForURL(/\/missions\/[0-9a-f-]{36}\/outline$/);
  const { claims } = await control(rig.backend, 'share-claims');
  const { document_id: doc, tenant } = claims.at(-1);
  await commit(rig, doc, [settingsPatch(doc, settings)], tenant);
  await until(async () => (await page.getByTestId('mission-name').textContent()) === settings.name);
  return { doc, tenant };
}

/** A browser session with the map stand-ins whose pages talk to the double. */
export async function openShellSession(rig: Rig, options: SignIn = {}): Promise<Session> {
  rig.s = await openSession({
    hostRules: [...rig.maps.hostRules(), ...rig.maps.google.hostRules],
    viewport: options.viewport,
    root: options.root,
    ownBrowser: options.ownBrowser,
    args: [...rig.maps.google.args, ...(options.args ?? [])]
  });
  await rig.s.context.addInitScript(
    ([origin, mode]) => {
      (window as Json).__QUORBEL_API_ORIGIN__ = origin;
      (window as Json).__QUORBEL_E2E__ = { mapsPending: 0 };
      if (mode === 'demo') (window as Json).__QUORBEL_APP_MODE__ = 'demo';
    },
    [rig.backend.origin, options.mode ?? 'app'] as const
  );
  await showMissionPanel(rig.s);
  for (const script of options.init ?? []) await rig.s.context.addInitScript(script);
  if (options.failSatellite)
    await rig.s.context.route(GOOGLE_SCRIPT_URL, (route) =>
      route.fulfill({ contentType: 'text/javascript', body: googleStandIn({ failMap: true }) })
    );
  return rig.s;
}

/** A page whose browser reports touch points, as a phone's does. */
export async function touchPage(s: Session): Promise<Page> {
  const page = await s.context.newPage();
  const cdp = await s.context.newCDPSession(page);
  await cdp.send('Emulation.setTouchEmulationEnabled', { enabled: true, maxTouchPoints: 5 });
  return page;
}

let invites = 0;

/** A page signed in as a new device of tenant-1, with the map stand-ins. */
export async function signedIn(rig: Rig, options: SignIn = {}): Promise<Page> {
  const s = await openShellSession(rig, options);
  const page = options.touch ? await touchPage(s) : await s.context.newPage();
  await page.goto(`${originOf(s, options.host)}/internal`);
  await hooksReady(page);
  const code = `SH-${++invites}`;
  await control(rig.backend, 'invites', { code, tenant_id: TENANT, tenant_name: 'Test Tenant' });
  const login = await hook(page, 'inviteLogin', code);
  assert.equal(login.ok, true, JSON.stringify(login));
  return page;
}

export const card = (page: Page, doc: string) => page.locator(`[data-document-id="${doc}"]`);

/** The address of the page without its origin. */
export const here = (page: Page) => {
  const url = new URL(page.url());
  return url.pathname + url.search;
};

/**
 * Waits until the focused field stands at least 40 px inside the box that scrolls it
 * (the on-screen keyboard rule); the failure names the distances it had.
 */
export async function keptFortyInside(field: Locator): Promise<void> {
  const inside = () =>
    field.evaluate((el) => {
      let box: HTMLElement | null = el.parentElement;
      while (box) {
        const overflow = getComputedStyle(box).overflowY;
        if ((overflow === 'auto' || overflow === 'scroll') && box.scrollHeight > box.clientHeight)
          break;
        box = box.parentElement;
      }
      if (!box) return { top: -1, bottom: -1 };
      const c = box.getBoundingClientRect();
      const f = el.getBoundingClientRect();
      return { top: f.top - c.top, bottom: c.bottom - f.bottom };
    });
  await until(
    async () => {
      const { top, bottom } = await inside();
      return top >= 40 && bottom >= 40;
    },
    3000,
    'the field 40 px inside'
  ).catch(async (e) => {
    throw new Error(`${e.message}: ${JSON.stringify(await inside())}`);
  });
}

/** Opens a mission's page (the outline page by default) and waits for its map view. */
export async function openMission(
  rig: Rig,
  page: Page,
  doc: string,
  path = 'outline'
): Promise<void> {
  await page.goto(`${rig.s.server.url}/missions/${doc}/${path}`);
  await page.locator('.editor-svg').waitFor({ state: 'attached', timeout: 30000 });
  await until(
    () => page.evaluate(() => !!(window as Json).__quorbelMapView?.view()),
    30000,
    'the map view'
  );
}

/** Chooses an item of the mission page's menu. */
export async function menuItem(page: Page, name: string): Promise<void> {
  await page.getByRole('button', { name: 'Menu' }).click();
  await page.getByRole('menuitem', { name }).click();
}
