// The frame's maps, tenant settings, agreement and GPS pages and the organisation
// sign-up in Debian's Chromium (SwiftShader WebGL2) against the backend double and
// the map stand-ins. Norwegian pages run on web.localhost (the Kartverket market).
import assert from 'node:assert/strict';
import { after, afterEach, before, beforeEach, describe, it } from 'node:test';
import type { Page } from 'playwright-core';
import {
  type Backend,
  control,
  hook,
  hooksReady,
  type Json,
  selfSignedTls,
  startBackend,
  talkTo
} from './double.ts';
import { LOCALHOST_NAME, openSession, until, type Session } from './harness.ts';
import { GOOGLE_SCRIPT_URL, type MapStandIns, startMapStandIns, WMTS_HOST } from './mapStandIns.ts';

const A = '11111111-1111-4111-8111-111111111111';
const N = '44444444-4444-4444-8444-444444444444';
const ADMIN = ['read', 'write', 'admin'];

let backend: Backend;
let maps: MapStandIns;
let s: Session;
let origin: string;
let serial = 0;

async function newSession(google: 'ok' | 'fail', initScripts: string[] = []) {
  s = await openSession({
    hostRules: [...maps.hostRules(), ...maps.google.hostRules],
    args: maps.google.args
  });
  await talkTo(s, backend);
  await s.context.addInitScript(() => {
    (window as Json).__QUORBEL_E2E__ = { mapsPending: 0 };
  });
  for (const script of initScripts) await s.context.addInitScript(script);
  if (google === 'fail') await s.context.route(GOOGLE_SCRIPT_URL, (route) => route.abort());
  origin = s.server.url.replace('127.0.0.1', LOCALHOST_NAME);
}

async function signIn(tenant = A): Promise<Page> {
  const { person_id } = await control(backend, 'admin/persons', {
    email: `admin${++serial}@a.test`,
    name: 'Kari Admin',
    tenants: { [tenant]: { scopes: ADMIN } }
  });
  const page = await s.context.newPage();
  await page.goto(`${origin}/internal`);
  await hooksReady(page);
  const code = `MAP-${serial}`;
  await control(backend, 'invites', { code, tenant_id: tenant, tenant_name: 'Alpha' });
  const login = await hook(page, 'inviteLogin', code);
  assert.equal(login.ok, true, JSON.stringify(login));
  await control(backend, 'admin/bind', { credential_id: login.credential_id, person_id });
  return page;
}

const setArea = () =>
  control(backend, 'admin/bounds', {
    tenant_id: A,
    bounds: { west: 10, south: 59, east: 11, north: 60 }
  });

const mapIdle = (page: Page) =>
  page.waitForFunction(() => {
    const e2e = (window as Json).__QUORBEL_E2E__;
    return e2e.mapIdle === true && e2e.mapsPending === 0;
  });

const wmtsRequests = () => maps.requests.filter((r) => r.startsWith(WMTS_HOST));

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
  await control(backend, 'tenants', { tenant_id: A, display_name: 'Alpha', country: 'NO' });
  await control(backend, 'tenants', {
    tenant_id: N,
    display_name: 'North Fire Department',
    country: 'NO'
  });
  maps.requests.length = 0;
});
afterEach(async () => {
  await s?.close();
});

describe('WebGL', () => {
  it('draws with WebGL2 in this Chromium', async () => {
    await newSession('ok');
    const page = await s.context.newPage();
    await page.goto(`${origin}/internal`);
    assert.equal(
      await page.evaluate(() => !!document.createElement('canvas').getContext('webgl2')),
      true
    );
  });
});

describe('area editor on the tenant page', () => {
  it('with the place search failing, a tenant without area gets the editor; Back is inert until saved', async () => {
    await newSession('fail');
    const page = await signIn();
    await page.goto(`${origin}/admin/${A}`);
    const editor = page.getByTestId('edit-map-bounds');
    await editor.waitFor();
    await mapIdle(page);
    assert.ok(wmtsRequests().length > 0, 'tiles came from the WMTS stand-in');
    await page.getByRole('button', { name: 'Back' }).click();
    await page.waitForTimeout(300);
    assert.equal(await editor.count(), 1);
    // Still without an area, the next opening gets the editor again.
    await page.reload();
    await editor.waitFor();
    await mapIdle(page);
    await page.getByTestId('edit-bounds-select').click();
    await editor.waitFor({ state: 'detached' });
    const info = await hook(page, 'request', 'GET', `/admin-api/tenants/${A}`);
    assert.equal(info.body.bounds_set, true, JSON.stringify(info));
    const b = info.body.bounds;
    assert.ok(b.north > b.south && b.east > b.west);
    // Now the tenant has an area: the editor opens from "Change area" and Back closes it.
    await page.getByRole('button', { name: 'Change area' }).last().click();
    await editor.waitFor();
    await page.getByRole('button', { name: 'Back' }).click();
    await editor.waitFor({ state: 'detached' });
  });

  it('a chosen place fits the map to its viewport', async () => {
    await newSession('ok');
    const page = await signIn();
    await page.goto(`${origin}/admin/${A}`);
    await page.getByTestId('edit-map-bounds').waitFor();
    await page.waitForFunction(() => (window as Json).__fakePlaces?.elements.length === 1);
    await mapIdle(page);
    const viewport = { west: 10.6, south: 59.85, east: 10.9, north: 59.97 };
    await page.evaluate((v) => (window as Json).__fakePlaces.choose({ viewport: v }), viewport);
    await mapIdle(page);
    await page.getByTestId('edit-bounds-select').click();
    await page.getByTestId('edit-map-bounds').waitFor({ state: 'detached' });
    const { body } = await hook(page, 'request', 'GET', `/admin-api/tenants/${A}`);
    // The frame lies inside the fitted viewport and covers its middle.
    assert.ok(body.bounds.west >= viewport.west - 0.01 && body.bounds.east <= viewport.east + 0.01);
    assert.ok(body.bounds.south < 59.91 && body.bounds.north > 59.91, JSON.stringify(body));
  });

  it('a second opening within the hour prunes nothing; a cached tile costs no request', async () => {
    await newSession('ok');
    const page = await signIn();
    await setArea();
    await page.goto(`${origin}/admin/${A}`);
    const change = page.getByRole('button', { name: 'Change area' }).last();
    await change.click();
    await page.getByTestId('edit-map-bounds').waitFor();
    await mapIdle(page);
    const first = wmtsRequests().length;
    assert.ok(first > 0);
    // Every tile is stored with its time; then a stale entry appears in the cache.
    const cached = await page.evaluate(async () => {
      const cache = await caches.open('kartverket-tiles');
      const keys = await cache.keys();
      const stored = await cache.match(keys[0]!);
      await cache.put(
        'http://wmts.kartverket-test.example/stale',
        new Response('x', { headers: { 'x-cached-time': String(Date.now() - 8 * 86400000) } })
      );
      return { count: keys.length, time: stored?.headers.get('x-cached-time') };
    });
    assert.ok(cached.count > 0 && /^\d+$/.test(cached.time ?? ''), JSON.stringify(cached));
    await page.getByRole('button', { name: 'Back' }).click();
    await page.getByTestId('edit-map-bounds').waitFor({ state: 'detached' });
    // The same view again: every tile from the cache, and no second pruning.
    await change.click();
    await page.getByTestId('edit-map-bounds').waitFor();
    await mapIdle(page);
    await page.waitForTimeout(500);
    assert.equal(wmtsRequests().length, first, 'no tile fetched again');
    const stale = await page.evaluate(async () =>
      (await caches.open('kartverket-tiles'))
        .match('http://wmts.kartverket-test.example/stale')
        .then((r) => r !== undefined)
    );
    assert.equal(stale, true);
  });

  it('with Cache Storage taken away the Norwegian map still draws', async () => {
    await newSession('ok', ['delete window.caches;']);
    const page = await signIn();
    await page.goto(`${origin}/admin/${A}`);
    await page.getByTestId('edit-map-bounds').waitFor();
    await mapIdle(page);
    assert.ok(wmtsRequests().length > 0);
    // The tiles were answered uncached; only the pruning reports the missing cache.
    assert.ok(
      s.console.some((l) => l.startsWith('Error cleaning up cache')),
      'pruning logged that it has no cache'
    );
  });

  it('wheel steps keep the point under the pointer within 1 px; a 0 step moves nothing', async () => {
    await newSession('ok');
    const page = await signIn();
    await page.goto(`${origin}/admin/${A}`);
    await page.getByTestId('edit-map-bounds').waitFor();
    await mapIdle(page);
    assert.equal(await page.locator('.map-service-logo').count(), 0, 'no logo on Kartverket');
    // deltaY, deltaMode (0 pixels, 1 lines, 2 pages), Ctrl held.
    const cases: [number, number, boolean][] = [
      [-100, 0, false],
      [-3, 1, false],
      [1, 2, false],
      [20, 0, true],
      [0, 0, false]
    ];
    for (const [deltaY, deltaMode, ctrlKey] of cases) {
      const r = await page.evaluate(
        ({ deltaY, deltaMode, ctrlKey }) => {
          const e2e = (window as Json).__QUORBEL_E2E__;
          const box = document.querySelector('.edit-bounds .map') as HTMLElement;
          const rect = box.getBoundingClientRect();
          const pointer = { x: 300, y: 200 };
          const centre = { x: box.clientWidth / 2, y: box.clientHeight / 2 };
          const under = e2e.editorUnproject(pointer.x, pointer.y);
          const mid = e2e.editorUnproject(centre.x, centre.y);
          const event = new WheelEvent('wheel', {
            deltaY,
            deltaMode,
            ctrlKey,
            clientX: rect.left + pointer.x,
            clientY: rect.top + pointer.y,
            bubbles: true,
            cancelable: true
          });
          box.querySelector('canvas')!.dispatchEvent(event);
          const p = e2e.editorProjectLngLat(under.lng, under.lat);
          const q = e2e.editorProjectLngLat(mid.lng, mid.lat);
          const dist = (a: Json, b: Json) => Math.hypot(a.x - b.x, a.y - b.y);
          return {
            moved: dist(p, pointer),
            scale: dist(p, q) / dist(pointer, centre),
            prevented: event.defaultPrevented,
            height: box.clientHeight,
            scrollY: window.scrollY
          };
        },
        { deltaY, deltaMode, ctrlKey }
      );
      const px = deltaY * (deltaMode === 1 ? 16 : deltaMode === 2 ? r.height : 1);
      const step = Math.max(-1.5, Math.min(1.5, -px * (ctrlKey ? 0.009 : 0.0015)));
      const label = JSON.stringify({ deltaY, deltaMode, ctrlKey, ...r });
      assert.equal(r.prevented, true, label);
      assert.ok(r.moved <= 1, label);
      assert.ok(Math.abs(r.scale - 2 ** step) < 0.01, `${label} expected ${2 ** step}`);
      assert.equal(r.scrollY, 0, label);
    }
  });
});

describe('area editor on the map service base map', () => {
  it('shows the map service logo and slides out when closed', async () => {
    await newSession('ok');
    origin = s.server.url;
    const page = await signIn();
    await setArea();
    await page.goto(`${origin}/admin/${A}`);
    await page.getByRole('button', { name: 'Change area' }).last().click();
    const editor = page.getByTestId('edit-map-bounds');
    await editor.waitFor();
    await mapIdle(page);
    const logo = page.locator('.edit-bounds .map-service-logo img');
    await logo.waitFor();
    assert.equal(await logo.evaluate((img: HTMLImageElement) => img.naturalWidth > 0), true);
    assert.ok(maps.requests.includes('maps.quorbel-test.example/resources/logo.svg'));
    // Back: the editor stays while it slides out to the right, then goes. Watched from
    // before the click, each frame until it goes: the end of each animation it runs.
    await editor.evaluate((el) => {
      (window as Json).__leaving = new Promise<string[]>((resolve) => {
        const ends = new Set<string>();
        const look = () => {
          if (!el.isConnected) return resolve([...ends]);
          for (const a of el.getAnimations())
            ends.add(String((a.effect as KeyframeEffect).getKeyframes().at(-1)?.transform));
          requestAnimationFrame(look);
        };
        look();
      });
    });
    await page.getByRole('button', { name: 'Back' }).click();
    const ends: string[] = await page.evaluate(() => (window as Json).__leaving);
    assert.ok(ends.includes('translateX(100%)'), `its animations end at ${ends.join(', ')}`);
    await editor.waitFor({ state: 'detached' });
  });
});

describe('tenant settings', () => {
  it("'  Fire ' finds 'North Fire Department', + Add lists it; one tracker", async () => {
    await newSession('ok');
    const page = await signIn();
    await control(backend, 'admin/starred', { tenant_id: A, unverified: ['tenant-demo'] });
    await control(backend, 'admin/gps', { tenant_id: A, trackers: [{ shortcode: 'T1' }] });
    // An area already set, so the editor does not cover the page.
    await setArea();
    const settingsReads = async () =>
      (await control(backend, 'log')).requests.filter((r: Json) =>
        /\/tenants\/[^/]+\/(starred|gps-trackers|agreement)$/.test(r.path)
      ).length;
    const readsBefore = await settingsReads();
    await page.goto(`${origin}/admin/${A}`);
    await page.getByText('1 GPS tracker is assigned to this organization.').waitFor();
    await page.getByText('No organizations added yet.').waitFor();
    // The opening reads each of the three once.
    await until(async () => (await settingsReads()) - readsBefore >= 3);
    await page.waitForTimeout(300);
    assert.equal((await settingsReads()) - readsBefore, 3);
    await page.getByRole('button', { name: 'Add organization' }).click();
    await page.getByPlaceholder('Search...').fill('  Fire ');
    const candidate = page.getByTestId('share-candidates').getByRole('button');
    await candidate.filter({ hasText: 'North Fire Department' }).click();
    await page.getByText('No matches.').waitFor();
    await page.getByRole('button', { name: 'Close' }).click();
    await page.getByTestId('starred-section').getByText('North Fire Department').waitFor();
  });
});

const HOSTILE = `<style>body{display:none}</style><p>Terms</p>
<table><tr><td>Item</td><td align="right" data-testid="price-cell">100</td>
<td style="text-align: right">200</td></tr></table>
<img src="x" onerror="window.__pwned=1"><script>window.__pwned=2</script>
<form action="https://evil.test"><input name="q"></form>
<meta http-equiv="refresh" content="1;url=https://evil.test/"><link rel="stylesheet" href="https://evil.test/x.css">
<a href="javascript:window.__pwned=3">bad</a><a href="https://ok.test/">good</a>`;

async function agreementFixture(documents: Json[]) {
  await control(backend, 'admin/agreement', {
    tenant_id: A,
    status: { status: 'pending', can_sign: true, can_view: true, signing_request_id: 'sr-1' },
    request: {
      signing_request_id: 'sr-1',
      fields: {
        customer_name: 'Alpha',
        purchaser_name: 'Kari Admin',
        purchaser_email: 'kari@a.test'
      },
      documents,
      quote: {
        monthly_price_minor: 150000,
        currency: 'NOK',
        period_start: '2026-01-01',
        period_end: '2027-01-01',
        price_locked_months: 12
      },
      pdf_filename: '../Alpha agreement.pdf'
    }
  });
}

/** A server that counts the connections opened to it, and answers none. */
async function connectionCounter(): Promise<{
  origin: string;
  count: () => number;
  close: () => void;
}> {
  const { createServer } = await import('node:net');
  let opened = 0;
  const server = createServer((socket) => {
    opened++;
    socket.destroy();
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address() as { port: number };
  return { origin: `http://127.0.0.1:${port}`, count: () => opened, close: () => server.close() };
}

describe('agreement', () => {
  it('steps, a document changed before signing, and the hostile fixture made safe', async () => {
    await newSession('ok');
    const page = await signIn();
    // Links that would open a connection to a host of the markup's choosing, which a
    // host name alone can carry data out to.
    const counter = await connectionCounter();
    after(counter.close);
    const hostile =
      HOSTILE +
      `<link rel="preconnect" href="${counter.origin}">` +
      `<link rel="dns-prefetch" href="${counter.origin}">` +
      `<link rel="prefetch" href="${counter.origin}/prefetched">` +
      `<link rel="preload" as="image" href="${counter.origin}/preloaded.png">`;
    await agreementFixture([
      { ID: 'd1', Title: 'Terms', HTML: hostile },
      { ID: 'd2', Title: 'Privacy', HTML: '<p>Privacy v1</p>' }
    ]);
    await page.goto(`${origin}/admin/${A}/agreement`);
    await page.getByRole('heading', { name: 'Quote' }).waitFor();
    await page.getByRole('button', { name: 'Next' }).first().click();
    await page.getByLabel('Title').fill('Chief');
    await page.getByLabel('Phone').fill('41234567');
    await page.getByRole('button', { name: 'Next' }).first().click();
    await page.getByTestId('step-line').getByText('Step 3 of 5 · Document 1 of 2').waitFor();
    const doc = page.getByTestId('agreement-document');
    assert.equal(await doc.locator('style, script, form, input, meta, link').count(), 0);
    assert.equal(await doc.locator('a[href^="javascript:"]').count(), 0);
    assert.equal(
      await doc.locator('a[href="https://ok.test/"]').getAttribute('rel'),
      'noopener noreferrer'
    );
    const aligned = await doc
      .locator('td')
      .evaluateAll((cells) =>
        cells.map((c) => getComputedStyle(c).textAlign.replace('-webkit-', ''))
      );
    assert.deepEqual(aligned.slice(1), ['right', 'right'], await doc.innerHTML());
    assert.equal(await page.evaluate(() => (window as Json).__pwned), undefined);
    // No link of the markup reached the page, and none opened a connection.
    assert.equal(await page.locator('link[href^="http://127.0.0.1"]').count(), 0);
    await page.waitForTimeout(1000);
    assert.equal(counter.count(), 0);
    // The second document changes while the signer reads.
    await agreementFixture([
      { ID: 'd1', Title: 'Terms', HTML: hostile },
      { ID: 'd2', Title: 'Privacy', HTML: '<p>Privacy v2</p>' }
    ]);
    await page.getByRole('button', { name: 'Next' }).first().click();
    await page.getByRole('button', { name: 'Next' }).first().click();
    await page.getByRole('checkbox').check();
    await page.getByRole('button', { name: 'Sign agreement' }).click();
    await page
      .getByText('The agreement was updated while you were reading it.', { exact: false })
      .first()
      .waitFor();
    await page.getByTestId('step-line').getByText('Step 3 of 5 · Document 1 of 2').waitFor();
    await page.getByRole('button', { name: 'Next' }).first().click();
    await page.getByText('Privacy v2').waitFor();
    await page.getByRole('button', { name: 'Next' }).first().click();
    await page.getByRole('checkbox').check();
    await page.getByRole('button', { name: 'Sign agreement' }).click();
    await page.getByTestId('signed-record').waitFor();
    const stored = await control(backend, 'admin/signing-requests/sr-1');
    assert.equal(stored.signs.length, 2);
    // Download: the bytes equal the double's, under a safe name.
    const [download] = await Promise.all([
      page.waitForEvent('download'),
      page.getByRole('button', { name: 'Download signed agreement (PDF)' }).click()
    ]);
    assert.equal(download.suggestedFilename(), '_Alpha agreement.pdf');
    const path = await download.path();
    const { readFileSync } = await import('node:fs');
    assert.equal(readFileSync(path!).toString('base64'), stored.pdf_base64);
  });

  it('two fast previews make one PDF, a PDF even when answered as text/html', async () => {
    await newSession('ok');
    const page = await signIn();
    await agreementFixture([]);
    await control(backend, 'admin/agreement', {
      tenant_id: A,
      pdf_base64: Buffer.from('<script>window.opener.__pwned=1</script>').toString('base64'),
      pdf_type: 'text/html'
    });
    await page.goto(`${origin}/admin/${A}/agreement`);
    const preview = page.getByRole('button', { name: 'Preview as PDF' });
    await preview.waitFor();
    const popup = page.waitForEvent('popup');
    await preview.evaluate((b: HTMLButtonElement) => {
      b.click();
      b.click();
    });
    const win = await popup;
    await win.waitForURL(/^blob:/);
    const type = await page.evaluate(
      async (url) => (await fetch(url)).headers.get('content-type'),
      win.url()
    );
    assert.equal(type, 'application/pdf');
    const stored = await control(backend, 'admin/signing-requests/sr-1');
    assert.equal(stored.pdfs.length, 1);
    assert.equal(await page.evaluate(() => (window as Json).__pwned), undefined);
  });

  it('with no window to open (a blocked pop-up, the desktop window) the PDF shows in the page', async () => {
    await newSession('ok', ['window.open = () => null;']);
    const page = await signIn();
    await agreementFixture([]);
    const at = `${origin}/admin/${A}/agreement`;
    await page.goto(at);
    await page.getByRole('button', { name: 'Preview as PDF' }).click();
    const dialog = page.getByRole('dialog', { name: 'Preview as PDF' });
    const frame = dialog.locator('iframe');
    await frame.waitFor();
    assert.match((await frame.getAttribute('src')) ?? '', /^blob:/);
    if (process.env.QUORBEL_SHOT) {
      await page.waitForTimeout(500);
      await page.screenshot({ path: process.env.QUORBEL_SHOT });
    }
    assert.equal(page.url(), at);
    await dialog.getByRole('button', { name: 'Close' }).click();
    await dialog.waitFor({ state: 'detached' });
    assert.equal(page.url(), at);
  });
});

describe('GPS trackers page', () => {
  it('one tracker is selected into the address; an 11-minute gap draws two lines', async () => {
    await newSession('ok');
    const page = await signIn();
    const now = Date.now();
    const at = (minAgo: number) => new Date(now - minAgo * 60000).toISOString();
    const points = [
      { at: at(40), latitude: 59.9, longitude: 10.7 },
      { at: at(35), latitude: 59.91, longitude: 10.71 },
      { at: at(24), latitude: 59.92, longitude: 10.72 },
      { at: at(20), latitude: 59.93, longitude: 10.73 }
    ];
    await control(backend, 'admin/gps', {
      tenant_id: A,
      trackers: [
        {
          shortcode: 'T/1',
          hardware: 'FMB920',
          battery_powered: false,
          last_sample: { at: at(1), satellites: 9, external_mv: 12640 },
          last_fix: { at: at(20), latitude: 59.93, longitude: 10.73, satellites: 9 }
        }
      ],
      trails: { 'T/1': points }
    });
    await page.goto(`${origin}/admin/${A}/gps`);
    await page.waitForURL((url) => url.searchParams.get('tracker') === 'T/1');
    await page.getByText('12.6 V').waitFor();
    await page.getByTestId('trail-count').getByText('4 positions in this period').waitFor();
    await page.waitForFunction(() => (window as Json).__QUORBEL_E2E__.projectLngLat !== undefined);
    await page.waitForFunction(() => (window as Json).__QUORBEL_E2E__.mapsPending === 0);
    // The line between the 35- and 24-minute points is not drawn: its middle is not blue.
    const colours = await page.evaluate(
      ([p, q, r]) => {
        const e2e = (window as Json).__QUORBEL_E2E__;
        const canvas = document.querySelector('.maplibregl-canvas') as HTMLCanvasElement;
        const gl = canvas.getContext('webgl2')!;
        const rect = canvas.getBoundingClientRect();
        const pixel = (lng: number, lat: number) => {
          const { x, y } = e2e.projectLngLat(lng, lat);
          const d = window.devicePixelRatio;
          const out = new Uint8Array(4);
          gl.readPixels(
            Math.round(x * d),
            Math.round((rect.height - y) * d),
            1,
            1,
            gl.RGBA,
            gl.UNSIGNED_BYTE,
            out
          );
          return [...out];
        };
        const mid = (a: Json, b: Json) =>
          pixel((a.longitude + b.longitude) / 2, (a.latitude + b.latitude) / 2);
        return { drawn: mid(p, q), gap: mid(q, r) };
      },
      [points[0], points[1], points[2]]
    );
    const blue = (c: number[]) => c[2]! > 150 && c[0]! < 100;
    assert.equal(blue(colours.drawn), true, JSON.stringify(colours));
    assert.equal(blue(colours.gap), false, JSON.stringify(colours));
  });
});

describe('GPS trackers page: polling and the map', () => {
  const tracker = (shortcode: string, at: string, fix: Json) => ({
    shortcode,
    hardware: 'FMB920',
    last_sample: { at, satellites: 9 },
    last_fix: fix
  });

  it('a 1.5 s answer is never overlapped by the next poll', async () => {
    await newSession('ok');
    const page = await signIn();
    const at = new Date().toISOString();
    await control(backend, 'admin/gps', {
      tenant_id: A,
      trackers: [tracker('T1', at, { at, latitude: 59.9, longitude: 10.7 })],
      trails: { T1: [] }
    });
    const path = `/admin-api/tenants/${A}/gps-trackers`;
    await control(backend, 'faults', { path, times: 3, delay_ms: 1500 });
    let open = 0;
    let most = 0;
    let asked = 0;
    const ours = (url: string) => new URL(url).pathname === path;
    page.on('request', (r) => {
      if (!ours(r.url()) || r.method() !== 'GET') return;
      asked++;
      most = Math.max(most, ++open);
    });
    const done = (r: { url(): string; method(): string }) => {
      if (ours(r.url()) && r.method() === 'GET') open--;
    };
    page.on('requestfinished', done);
    page.on('requestfailed', done);
    await page.goto(`${origin}/admin/${A}/gps`);
    await page.getByTestId('tracker-panel').waitFor();
    await page.waitForTimeout(5000);
    assert.ok(asked >= 3, `${asked} polls`);
    assert.equal(most, 1, 'never two list requests at once');
  });

  it('a fix popup shows backend text as text; close points draw as one cluster', async () => {
    await newSession('ok');
    const page = await signIn();
    const now = Date.now();
    const at = (minAgo: number) => new Date(now - minAgo * 60000).toISOString();
    const hostile = '<img src=x onerror="window.__pwned=1">&';
    const points = [
      // Three fixes a few metres apart become one cluster; the far one stays a point.
      { at: at(30), latitude: 59.9, longitude: 10.7, satellites: 3 },
      { at: at(29), latitude: 59.90001, longitude: 10.70001, satellites: 8 },
      { at: at(28), latitude: 59.90002, longitude: 10.70002, satellites: 5 },
      { at: at(5), latitude: 59.93, longitude: 10.76, satellites: 9, speed_kmh: hostile }
    ];
    await control(backend, 'admin/gps', {
      tenant_id: A,
      trackers: [tracker('T1', at(5), points[3])],
      trails: { T1: points }
    });
    await page.goto(`${origin}/admin/${A}/gps?tracker=T1&range=1h`);
    await page.getByTestId('trail-count').getByText('4 positions in this period').waitFor();
    await page.waitForFunction(() => (window as Json).__QUORBEL_E2E__.projectLngLat !== undefined);
    await page.waitForFunction(() => (window as Json).__QUORBEL_E2E__.mapsPending === 0);
    const click = async (lng: number, lat: number, text: string) => {
      await page.getByTestId('tracker-map').scrollIntoViewIfNeeded();
      const box = (await page.getByTestId('tracker-map').boundingBox())!;
      const p = await page.evaluate(
        ([lng, lat]) => (window as Json).__QUORBEL_E2E__.projectLngLat(lng, lat),
        [lng, lat]
      );
      await page.mouse.click(box.x + p.x, box.y + p.y);
      const popup = page.locator('.maplibregl-popup-content', { hasText: text });
      await popup.waitFor();
      return popup;
    };
    const single = await click(points[3]!.longitude, points[3]!.latitude, 'km/h');
    assert.match(await single.innerText(), /9 satellites/);
    assert.ok((await single.innerText()).includes(`${hostile} km/h`), await single.innerText());
    assert.equal(await single.locator('img').count(), 0);
    assert.equal(await page.evaluate(() => (window as Json).__pwned), undefined);
    const cluster = await click(points[0]!.longitude, points[0]!.latitude, 'fixes');
    const text = await cluster.innerText();
    assert.match(text, /3 fixes/);
    assert.match(text, /3–8 satellites/);
    // The cluster is drawn in the colour of its worst count (3: red).
    const colour = await page.evaluate(
      ([lng, lat]) => {
        const { x, y } = (window as Json).__QUORBEL_E2E__.projectLngLat(lng, lat);
        const canvas = document.querySelector('.maplibregl-canvas') as HTMLCanvasElement;
        const gl = canvas.getContext('webgl2')!;
        const d = window.devicePixelRatio;
        const out = new Uint8Array(4);
        const h = canvas.getBoundingClientRect().height;
        gl.readPixels(
          Math.round(x * d),
          Math.round((h - y) * d),
          1,
          1,
          gl.RGBA,
          gl.UNSIGNED_BYTE,
          out
        );
        return [...out];
      },
      [points[1]!.longitude, points[1]!.latitude]
    );
    assert.ok(colour[0]! > 180 && colour[2]! < 100, JSON.stringify(colour));
  });
});

describe('organisation sign-up', () => {
  it('kiosk: no bot check, kiosk true, the device record untouched, msisdn and bounds', async () => {
    await newSession('ok');
    const page = await s.context.newPage();
    await page.goto(`${origin}/enrollment/tenant-signup?kiosk=1`);
    await page.getByTestId('kiosk-indicator').waitFor();
    assert.equal(await page.locator('.bot-check').count(), 0);
    await page.getByTestId('signup-org').fill('Vestby Fire');
    await page.getByTestId('signup-contact').fill('Ola Nordmann');
    await page.getByTestId('signup-email').fill('ola@vestby.test');
    await page.getByTestId('signup-phone').pressSequentially('41 23 45 67');
    await page.getByTestId('signup-area').click();
    await page.getByTestId('edit-map-bounds').waitFor();
    await mapIdle(page);
    const view = await page.evaluate(() => {
      const box = document.querySelector('.map-box .map') as HTMLElement;
      return { width: box.clientWidth, height: box.clientHeight };
    });
    await page.getByTestId('edit-bounds-select').click();
    await page.getByTestId('bounds-thumbnail').waitFor();
    await page.getByTestId('signup-submit').click();
    await page.waitForURL(/\/enrollment\/tenant-signup\/confirmation\?email=ola%40vestby\.test/);
    await page.getByTestId('confirmation-email').getByText('ola@vestby.test').waitFor();
    const [r] = (await control(backend, 'registrations')).registrations;
    assert.equal(r.msisdn, '4741234567');
    assert.equal(r.kiosk, true);
    assert.equal(r.turnstile_token, '');
    // The default Norwegian view (west 4, south 57.5, east 31.5, north 71.5) fitted to
    // the map gives its centre and zoom; the frame is the square of side min(w, h) - 60
    // about that centre.
    const R = 6378137;
    const C = 2 * Math.PI * R;
    const mx = (lng: number) => (R * lng * Math.PI) / 180;
    const my = (lat: number) => R * Math.log(Math.tan(Math.PI / 4 + (lat * Math.PI) / 360));
    const toLng = (x: number) => (x / R) * (180 / Math.PI);
    const toLat = (y: number) => Math.atan(Math.sinh(y / R)) * (180 / Math.PI);
    const [x0, x1, y0, y1] = [mx(4), mx(31.5), my(57.5), my(71.5)];
    const zoom = Math.min(
      Math.log2((view.width * C) / (512 * (x1 - x0))),
      Math.log2((view.height * C) / (512 * (y1 - y0)))
    );
    const res = C / (512 * 2 ** zoom);
    const [cx, cy] = [(x0 + x1) / 2, (y0 + y1) / 2];
    const half = ((Math.min(view.width, view.height) - 60) / 2) * res;
    const expected = {
      bounds_west: toLng(cx - half),
      bounds_east: toLng(cx + half),
      bounds_south: toLat(cy - half),
      bounds_north: toLat(cy + half)
    };
    for (const [k, v] of Object.entries(expected))
      assert.ok(Math.abs(r[k] - v) < 1e-6, `${k}: ${r[k]} vs ${v}`);
    const record = await page.evaluate(async () => {
      const { getDeviceRecord } = (window as Json).__quorbelTest ?? {};
      return getDeviceRecord ? await getDeviceRecord() : null;
    });
    assert.ok(!record || !record.credentialId);
  });
});

// Outside kiosk mode the bot check runs: the double also serves its script host, over TLS.
describe('organisation sign-up with the bot check', () => {
  const BOT_CHECK_HOST = 'bot-check.quorbel-test.example';
  let tlsBackend: Backend;
  let t: Session;

  before(async () => {
    tlsBackend = await startBackend({ tls: await selfSignedTls('127.0.0.1') });
  });
  after(async () => {
    await tlsBackend?.close();
  });
  afterEach(async () => {
    await t?.close();
  });

  const registrationTokens = async () =>
    (await control(tlsBackend, 'log')).requests
      .filter((r: Json) => r.path === '/open/auth/registration/start')
      .map((r: Json) => [r.status, JSON.parse(r.body).turnstile_token]);

  /** The sign-up form on a reset double, filled with valid test values by "foobar". */
  async function filledForm(initScript?: () => void): Promise<Page> {
    await control(tlsBackend, 'reset', {});
    t = await openSession({
      ignoreHTTPSErrors: true,
      hostRules: [
        `MAP ${BOT_CHECK_HOST} 127.0.0.1:${tlsBackend.port}`,
        ...maps.hostRules(),
        ...maps.google.hostRules
      ],
      args: maps.google.args
    });
    await talkTo(t, tlsBackend);
    await t.context.addInitScript(() => {
      (window as Json).__QUORBEL_E2E__ = { mapsPending: 0 };
    });
    if (initScript) await t.context.addInitScript(initScript);
    const page = await t.context.newPage();
    await page.goto(`${t.server.url}/enrollment/tenant-signup`);
    // "foobar" fills the form with valid test values, area included.
    await page.getByTestId('signup-org').fill('foobar');
    await page.getByTestId('signup-contact').focus();
    await page.getByTestId('bounds-thumbnail').waitFor();
    return page;
  }

  it('a 403 needs a fresh token; a failed code send still goes to verify; the key reaches only the map service', async () => {
    const page = await filledForm();
    await page.getByTestId('signup-org').fill('Vestby Fire');
    const email = await page.getByTestId('signup-email').inputValue();
    await control(tlsBackend, 'faults', {
      path: '/open/auth/registration/start',
      times: 1,
      status: 403,
      body: '{}'
    });
    await control(tlsBackend, 'faults', {
      path: '/open/auth/enrollment/send-code',
      times: 1,
      status: 500,
      body: '{}'
    });
    await page.waitForFunction(() => (window as Json).turnstile?.renderCount() >= 1);
    await page.getByTestId('signup-submit').click();
    await page.getByText('Bot verification failed. Try again.').waitFor();
    await page.waitForFunction(() => (window as Json).turnstile.renderCount() >= 2);
    await page.getByTestId('signup-submit').click();
    await page.waitForURL(/\/enrollment\/email\/verify$/);
    const tokens = await registrationTokens();
    assert.equal(tokens.length, 2);
    assert.deepEqual(
      tokens.map(([status]: Json) => status),
      [403, 200]
    );
    assert.notEqual(tokens[0][1], tokens[1][1], 'a fresh token after the 403');
    const [r] = (await control(tlsBackend, 'registrations')).registrations;
    assert.equal(r.email, email);
    assert.equal(r.kiosk, false);
    // The map service's style came with the dummy key; the key went nowhere else.
    const keyed = maps.requests.filter((q) => q.includes('key='));
    assert.ok(keyed.length > 0);
    assert.ok(
      keyed.every((q) => q.startsWith('maps.quorbel-test.example/maps/')),
      keyed.join()
    );
  });

  it('an expired bot-check token is only cleared: no failure text, and a submit asks for a token', async () => {
    // Counts the tokens the bot-check stand-in hands to the page.
    const page = await filledForm(() => {
      let vendor: Json;
      Object.defineProperty(window, 'turnstile', {
        configurable: true,
        get: () => vendor,
        set: (api: Json) => {
          const render = api.render;
          api.render = (element: Element, options: Json) =>
            render.call(api, element, {
              ...options,
              callback: (token: string) => {
                (window as Json).__botTokens = ((window as Json).__botTokens ?? 0) + 1;
                options.callback?.(token);
              }
            });
          vendor = api;
        }
      });
    });
    // The stand-in hands out its token asynchronously; expire it once it has come.
    await page.waitForFunction(() => (window as Json).__botTokens >= 1);
    await page.evaluate(() => (window as Json).turnstile.expireAll());
    await page.getByTestId('signup-submit').click();
    await page.getByText('Please complete the verification challenge.').waitFor();
    assert.equal(
      await page.getByText("We couldn't verify this browser", { exact: false }).count(),
      0
    );
    assert.deepEqual(await registrationTokens(), []);
  });
});
