// The map view on the mission's outline page in Chromium, signed in the page as a
// device of tenant-1 and verified by the backend double.
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { after, afterEach, before, beforeEach, describe, it } from 'node:test';
import type { Page } from 'playwright-core';
import {
  type Backend,
  commitPatches,
  control,
  hook,
  hooksReady,
  type Json,
  settingsPatch,
  startBackend
} from './double.ts';
import {
  FORECAST_PATH,
  type GeoStandIns,
  KARTVERKET_ELEVATION_HOST,
  KARTVERKET_ELEVATION_PATH,
  MAP_ELEVATION_PREFIX,
  startGeoStandIns,
  WEATHER_HOST
} from './geoStandIns.ts';
import { lookAt, openSession, type Session, settled, until } from './harness.ts';
import {
  GOOGLE_SCRIPT_URL,
  googleStandIn,
  MAP_SERVICE_HOST,
  MAP_SERVICE_KEY,
  MAP_STYLE_ID,
  type MapStandIns,
  startMapStandIns,
  tileColour,
  WMS_HOST,
  WMTS_HOST
} from './mapStandIns.ts';

const TENANT = 'tenant-1';
let backend: Backend;
let maps: MapStandIns;
let geo: GeoStandIns;
let s: Session;
let invites = 0;

const changes = async (doc: string): Promise<Json[]> =>
  (await control(backend, `feed/changes?document_id=${doc}`)).changes;

async function seed(settings: Json, scope = 'rw'): Promise<string> {
  const doc = randomUUID();
  await commitPatches(backend, doc, [settingsPatch(doc, settings)], TENANT);
  if (scope !== 'rw') await control(backend, 'feed/access', { document_id: doc, scope });
  return doc;
}

/** How the web map API's script answers: the fake map, a map that fails, or no script. */
type Google = 'ok' | 'map fails' | 'loader fails';

async function signedIn(google: Google = 'ok'): Promise<Page> {
  // The geodata stand-ins answer the map service's host and pass its other paths on.
  const mapRules = maps.hostRules().filter((r) => !r.includes(MAP_SERVICE_HOST));
  // Its pans and pinches leave the GPU process working on after the context has closed.
  s = await openSession({
    hostRules: [...geo.hostRules(), ...mapRules, ...maps.google.hostRules],
    args: maps.google.args,
    ownBrowser: true
  });
  if (google !== 'ok')
    await s.context.route(GOOGLE_SCRIPT_URL, (route) =>
      google === 'loader fails'
        ? route.abort()
        : route.fulfill({ contentType: 'text/javascript', body: googleStandIn({ failMap: true }) })
    );
  await s.context.addInitScript((origin) => {
    (window as Json).__QUORBEL_API_ORIGIN__ = origin;
  }, backend.origin);
  const page = await s.context.newPage();
  await page.goto(`${s.server.url}/internal`);
  await hooksReady(page);
  const code = `MV-${++invites}`;
  await control(backend, 'invites', { code, tenant_id: TENANT, tenant_name: 'Test Tenant' });
  const login = await hook(page, 'inviteLogin', code);
  assert.equal(login.ok, true, JSON.stringify(login));
  return page;
}

before(async () => {
  backend = await startBackend();
  maps = await startMapStandIns();
  geo = await startGeoStandIns(maps.port);
});
after(async () => {
  await backend?.close();
  await geo?.close();
  await maps?.close();
});
beforeEach(async () => {
  geo.requests.length = 0;
  maps.requests.length = 0;
  geo.fault(KARTVERKET_ELEVATION_PATH, undefined);
  geo.fault(FORECAST_PATH, undefined);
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

const bounds = { north: 59.95, south: 59.88, east: 10.8, west: 10.7 };

describe('map view', () => {
  it('a manual wind shows at once and writes "/wind" alone through the dialog', async () => {
    const doc = await seed({
      name: 'Wind',
      kind: 'real',
      bounds,
      wind: { kind: 'manual', speed: 4, direction: 90 }
    });
    const page = await signedIn();
    await page.goto(`${s.server.url}/missions/${doc}/outline`);
    const speed = page.getByTestId('wind-speed');
    await until(async () =>
      ((await speed.textContent().catch(() => '')) ?? '').startsWith('4,0 m/s')
    );
    assert.equal(await page.getByTestId('wind-source').textContent(), 'Manual');
    await page.getByTestId('wind-indicator').click();
    await page.getByTestId('wind-speed-input').fill('abc');
    await page.getByRole('button', { name: 'Save' }).click();
    assert.equal(
      await page.getByTestId('wind-error').textContent(),
      'Wind speed must be between 0 and 99.9 m/s'
    );
    await page.getByTestId('wind-speed-input').fill('12,34');
    await page.getByRole('button', { name: 'Save' }).click();
    await until(async () => (await changes(doc)).length === 2, 30000, 'the wind upload');
    const [, change] = await changes(doc);
    assert.deepEqual(
      change.patches.map((p: Json) => [p.op, p.path, p.value]),
      [['add', '/wind', { kind: 'manual', speed: 12.3, direction: 90 }]]
    );
    await until(async () => ((await speed.textContent()) ?? '').startsWith('12,3 m/s'));
  });

  it('read-only: the indicator shows but a click opens nothing', async () => {
    const doc = await seed(
      { name: 'Seen', kind: 'real', bounds, wind: { kind: 'manual', speed: 1, direction: 0 } },
      'r'
    );
    const page = await signedIn();
    await page.goto(`${s.server.url}/missions/${doc}/outline`);
    const indicator = page.getByTestId('wind-indicator');
    await indicator.waitFor();
    await settled(indicator);
    // aria-disabled: the click is forced through to show that it does nothing
    await indicator.click({ force: true });
    await page.waitForTimeout(500);
    assert.equal(await page.getByTestId('wind-speed-input').count(), 0);
  });

  it('real-time wind from the weather service shows on the indicator', async () => {
    geo.wind = { speed: 7.5, direction: 225 };
    const doc = await seed({ name: 'Vær', kind: 'real', bounds });
    const page = await signedIn();
    await page.goto(`${s.server.url}/missions/${doc}/outline`);
    const speed = page.getByTestId('wind-speed');
    await until(
      async () => ((await speed.textContent().catch(() => '')) ?? '').startsWith('7,5 m/s'),
      30000,
      'the real-time wind'
    );
    const asked = geo.requests.filter((r) => r.startsWith(`${WEATHER_HOST}${FORECAST_PATH}?`));
    assert.equal(asked.length, 1, JSON.stringify(geo.requests));
    const query = new URL(`http://${asked[0]}`).searchParams;
    assert.equal(query.get('windspeed_unit'), 'ms');
    assert.equal(query.get('latitude'), String((bounds.north + bounds.south) / 2));
  });
});

/** How far the indicator's backdrop ends from the right edge, and whether the page scrolls sideways. */
const windMargin = (page: Page) =>
  page.evaluate(() => {
    const back = document.querySelector('[data-testid="wind-indicator"] rect');
    const text = document.querySelector('[data-testid="wind-speed"]');
    const width = document.documentElement.clientWidth;
    if (!back || !text) return undefined;
    const right = back.getBoundingClientRect().right;
    return {
      margin: width - right,
      textInside: text.getBoundingClientRect().right < right,
      scrolls: document.documentElement.scrollWidth > width
    };
  });

async function windEndsAt(page: Page, margin: number, what: string): Promise<void> {
  let seen: Awaited<ReturnType<typeof windMargin>>;
  await until(
    async () => {
      seen = await windMargin(page);
      return seen !== undefined && Math.abs(seen.margin - margin) <= 1;
    },
    10000,
    `${what}: the indicator ${margin} px from the right edge`
  ).catch((failure: Error) => {
    throw new Error(`${failure.message}, seen ${JSON.stringify(seen)}`);
  });
  assert.equal(seen?.textInside, true, what);
  assert.equal(seen?.scrolls, false, what);
}

describe('wind indicator alignment', () => {
  const speedStarts = async (page: Page, prefix: string) =>
    until(
      async () =>
        (
          (await page
            .getByTestId('wind-speed')
            .textContent()
            .catch(() => '')) ?? ''
        ).startsWith(prefix),
      30000,
      `the reading ${prefix}`
    );

  it('the backdrop ends 20 px from the right edge for short and long readings, 8 px when narrow', async () => {
    geo.wind = { speed: 12.3, direction: 315 };
    geo.fault(FORECAST_PATH, { delayMs: 4000 });
    const realtime = await seed({ name: 'Kort', kind: 'real', bounds });
    const historical = await seed({
      name: 'Lang',
      kind: 'real',
      bounds,
      // Yesterday: within the hours the weather stand-in answers.
      wind: {
        kind: 'historical',
        at: new Date(Math.floor(Date.now() / 3600000) * 3600000 - 86400000).toISOString(),
        speed: 0,
        direction: 0
      }
    });
    const page = await signedIn();
    await page.goto(`${s.server.url}/missions/${realtime}/outline`);
    await speedStarts(page, '??? m/s');
    await windEndsAt(page, 20, 'no reading yet');
    await lookAt(page, 'wind-unknown-1280');
    // The reading arrives: the texts change and the indicator follows them.
    await speedStarts(page, '12,3 m/s');
    await windEndsAt(page, 20, 'real-time');

    await page.goto(`${s.server.url}/missions/${historical}/outline`);
    await speedStarts(page, '12,3 m/s');
    assert.match((await page.getByTestId('wind-source').textContent()) ?? '', /\d\d:\d\d/);
    await windEndsAt(page, 20, 'historical');
    await lookAt(page, 'wind-historical-1280');
    await page.setViewportSize({ width: 390, height: 844 });
    await windEndsAt(page, 8, 'historical, narrow');
    await lookAt(page, 'wind-historical-390');

    await page.goto(`${s.server.url}/missions/${realtime}/outline`);
    await speedStarts(page, '??? m/s');
    await windEndsAt(page, 8, 'no reading yet, narrow');
    await lookAt(page, 'wind-unknown-390');
    // On a narrow screen it lies beside the page picker's bar and still takes the click.
    await page.getByTestId('wind-indicator').click();
    await page.getByText('Wind settings', { exact: true }).waitFor();
  });
});

// A hose drawn by another client: two ends, so two key nodes.
const mercator = (lng: number, lat: number) => {
  const r = 6378137;
  return {
    x: (lng * Math.PI * r) / 180,
    y: Math.log(Math.tan(Math.PI / 4 + (lat * Math.PI) / 360)) * r
  };
};
async function drawHose(doc: string): Promise<string> {
  const id = randomUUID();
  await commitPatches(
    backend,
    doc,
    [
      {
        object_id: id,
        object_type: 'mapdrawing',
        op: 'add',
        path: '',
        value: {
          canvasId: 'm',
          stroke: 'firehose',
          nodes: { a: mercator(10.74, 59.91), b: mercator(10.76, 59.92) },
          edges: { 'a>b': {} }
        }
      }
    ],
    TENANT
  );
  return id;
}
const heightsWritten = async (doc: string): Promise<[string, number][]> =>
  (await changes(doc)).flatMap((c: Json) =>
    c.patches
      .filter((p: Json) => /^\/nodes\/[^/]+\/elevation$/.test(p.path))
      .map((p: Json) => [p.path, p.value])
  );
const elevationAsks = () =>
  geo.requests.filter(
    (r) =>
      r.startsWith(`${KARTVERKET_ELEVATION_HOST}${KARTVERKET_ELEVATION_PATH}?`) ||
      r.startsWith(`${MAP_SERVICE_HOST}${MAP_ELEVATION_PREFIX}`)
  );

describe('terrain elevation', () => {
  it("another client's new hose gets two heights, then no request", async () => {
    const doc = await seed({ name: 'Slange', kind: 'real', bounds });
    const page = await signedIn();
    await page.goto(`${s.server.url}/missions/${doc}/outline`);
    await page.getByTestId('map-pane').waitFor();
    await drawHose(doc);
    await until(async () => (await heightsWritten(doc)).length === 2, 30000, 'two heights');
    assert.deepEqual((await heightsWritten(doc)).sort(), [
      ['/nodes/a/elevation', 123.4],
      ['/nodes/b/elevation', 123.4]
    ]);
    const asked = elevationAsks().length;
    assert.equal(asked, 2, JSON.stringify(elevationAsks()));
    await new Promise((r) => setTimeout(r, 2000));
    assert.equal(elevationAsks().length, asked);
    assert.equal((await heightsWritten(doc)).length, 2);
  });

  it('two pages of the mission in one browser: one asks, the other gets the heights', async () => {
    const doc = await seed({ name: 'Zwei', kind: 'real', bounds });
    const page = await signedIn();
    const second = await s.context.newPage();
    for (const p of [page, second]) {
      await p.goto(`${s.server.url}/missions/${doc}/outline`);
      await p.getByTestId('map-pane').waitFor();
    }
    await drawHose(doc);
    await until(async () => (await heightsWritten(doc)).length === 2, 30000, 'two heights');
    await new Promise((r) => setTimeout(r, 2000));
    assert.equal(elevationAsks().length, 2, JSON.stringify(elevationAsks()));
    assert.equal((await heightsWritten(doc)).length, 2);
  });

  for (const [what, fault] of [
    ['failing', { status: 500 }],
    ['silent', { silent: true }]
  ] as const) {
    it(`Kartverket ${what}: the map service answers and one warning names both`, async () => {
      geo.fault(KARTVERKET_ELEVATION_PATH, fault);
      const doc = await seed({ name: 'Reserve', kind: 'real', bounds });
      const page = await signedIn();
      await page.goto(`${s.server.url}/missions/${doc}/outline`);
      await page.getByTestId('map-pane').waitFor();
      await drawHose(doc);
      await until(async () => (await heightsWritten(doc)).length === 2, 40000, 'two heights');
      assert.deepEqual(
        (await heightsWritten(doc)).map(([, h]) => h),
        [98.7, 98.7]
      );
      const warnings = s.console.filter((l) => l.startsWith('[Elevation]'));
      // One warning per node asked, each naming the failed service and the next.
      assert.equal(warnings.length, 2, JSON.stringify(warnings));
      for (const w of warnings) assert.match(w, /kartverket failed, trying maptiler/);
      const keyed = elevationAsks().filter((r) => r.startsWith(MAP_SERVICE_HOST));
      assert.equal(keyed.length, 2);
      for (const r of keyed) assert.match(r, /[?&]key=/);
    });
  }
});

describe('own position', () => {
  // A touch device: the toggle shows only where no fine pointer can hover.
  async function onTouch(
    doc: string,
    allow: boolean,
    at?: { latitude: number; longitude: number }
  ) {
    const page = await signedIn();
    const cdp = await s.context.newCDPSession(page);
    await cdp.send('Emulation.setTouchEmulationEnabled', { enabled: true, maxTouchPoints: 5 });
    if (allow) await s.context.grantPermissions(['geolocation'], { origin: s.server.url });
    if (at) await s.context.setGeolocation({ ...at, accuracy: 10 });
    await page.goto(`${s.server.url}/missions/${doc}/outline`);
    await page.getByTestId('map-pane').waitFor();
    await page.waitForFunction(() => (window as Json).__quorbelMapView?.view());
    return page;
  }
  const centre = (page: Page): Promise<{ centerX: number; centerY: number }> =>
    page.evaluate(() => (window as Json).__quorbelMapView.view());

  it('a first fresh reading centres the map once', async () => {
    const doc = await seed({ name: 'Her', kind: 'real', bounds });
    const page = await onTouch(doc, true, { latitude: 59.93, longitude: 10.78 });
    const toggle = page.getByTestId('gps-toggle');
    await toggle.click();
    const want = mercator(10.78, 59.93);
    await until(
      async () => {
        const c = await centre(page);
        return Math.hypot(c.centerX - want.x, c.centerY - want.y) < 1;
      },
      20000,
      'the map on the position'
    );
    assert.equal(await toggle.getAttribute('aria-pressed'), 'true');
  });

  it('outside the area: a warning, no move, and off after 10 s', async () => {
    const doc = await seed({ name: 'Borte', kind: 'real', bounds });
    const page = await onTouch(doc, true, { latitude: 63.43, longitude: 10.39 });
    const before = await centre(page);
    // The warning's stay, on the page's clock as the page shows and hides it: on a busy
    // machine the test's own polls see it late, its showing more so than its hiding.
    await page.evaluate((text) => {
      const seen: { shown?: number; hidden?: number } = {};
      (window as Json).__warningSeen = seen;
      new MutationObserver(() => {
        const there = document.body.textContent?.includes(text) ?? false;
        if (there && seen.shown === undefined) seen.shown = performance.now();
        if (!there && seen.shown !== undefined) seen.hidden ??= performance.now();
      }).observe(document.body, { childList: true, subtree: true, characterData: true });
    }, 'You are outside the response area');
    const toggle = page.getByTestId('gps-toggle');
    await toggle.click();
    const warning = page.getByText('You are outside the response area');
    await warning.waitFor();
    assert.deepEqual(await centre(page), before);
    await until(async () => (await warning.count()) === 0, 14000, 'the warning to hide');
    const seen = await page.evaluate(() => (window as Json).__warningSeen);
    const after = seen.hidden - seen.shown;
    assert.ok(after > 9000 && after < 12500, `hidden after ${after} ms`);
    // Switched off: a reading inside the area no longer moves the map.
    await s.context.setGeolocation({ latitude: 59.93, longitude: 10.78, accuracy: 10 });
    await page.waitForTimeout(1500);
    assert.deepEqual(await centre(page), before);
    assert.equal(await toggle.getAttribute('aria-pressed'), 'false');
  });

  it('denied: neither active nor loading', async () => {
    const doc = await seed({ name: 'Nei', kind: 'real', bounds });
    const page = await onTouch(doc, false);
    const toggle = page.getByTestId('gps-toggle');
    await toggle.click();
    await until(
      async () =>
        (await toggle.getAttribute('aria-pressed')) === 'false' &&
        !((await toggle.getAttribute('class')) ?? '').includes('loading'),
      10000,
      'the refused state'
    );
    await page.waitForTimeout(500);
    assert.equal(await toggle.getAttribute('aria-pressed'), 'false');
    assert.ok(!((await toggle.getAttribute('class')) ?? '').includes('loading'));
  });
});

// The vector engine's centre pixel, read from its preserved drawing buffer.
const centrePixel = (page: Page): Promise<number[]> =>
  page.evaluate(() => {
    const canvas = document.querySelector(
      '[data-testid="vector-layer"] .maplibregl-canvas'
    ) as HTMLCanvasElement;
    const gl = (canvas.getContext('webgl2') ?? canvas.getContext('webgl'))!;
    const out = new Uint8Array(4);
    gl.readPixels(canvas.width >> 1, canvas.height >> 1, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, out);
    return [...out.slice(0, 3)];
  });
const camera = (page: Page): Promise<{ zoom: number; centerX: number; centerY: number }> =>
  page.evaluate(() => {
    const v = (window as Json).__quorbelMapView;
    return { zoom: v.zoom(), ...v.view() };
  });
/** The stand-in colour of the tile under the centre, at zoom z. */
function tileAt(centerX: number, centerY: number, z: number): number[] {
  const half = 20037508.342789244;
  const n = 2 ** z;
  const x = Math.floor(((centerX + half) / (2 * half)) * n);
  const y = Math.floor(((half - centerY) / (2 * half)) * n);
  return tileColour(z, x, y);
}
async function mapOpened(page: Page, doc: string): Promise<void> {
  await page.goto(`${s.server.url}/missions/${doc}/outline`);
  await page.getByTestId('map-pane').waitFor();
  await page.waitForFunction(() => (window as Json).__quorbelMapView?.zoom() !== undefined);
  await cameraAtRest(page);
}
/** Waits for the page to end its slides and the opening fit to end: the camera still for 300 ms. */
async function cameraAtRest(page: Page): Promise<void> {
  await settled(page.getByTestId('map-pane'));
  let last = '';
  let still = 0;
  await until(
    async () => {
      const now = JSON.stringify(await camera(page));
      still = now === last ? still + 1 : 0;
      last = now;
      return still >= 3;
    },
    10000,
    'the camera at rest'
  );
}
const sameColour = (a: number[], b: number[]) => a.every((v, i) => Math.abs(v - b[i]!) <= 2);

describe('base map', () => {
  it('NO market: stand-in tiles at the centre, the fit on opening, and past 18 the WMS', async () => {
    const doc = await seed({ name: 'Kart', kind: 'real', bounds });
    const page = await signedIn();
    await mapOpened(page, doc);
    // Opening fits the mission: its area is in view.
    const seen = await page.evaluate(() => (window as Json).__quorbelMapView.bounds());
    const want = mercator(bounds.west, bounds.south);
    const far = mercator(bounds.east, bounds.north);
    assert.ok(
      seen.left <= want.x + 1 && seen.right >= far.x - 1,
      `view ${JSON.stringify(seen)} holds the mission`
    );
    await until(
      async () => {
        const { zoom, centerX, centerY } = await camera(page);
        const pixel = await centrePixel(page);
        // 256 px tiles: one tile level above the engine's 512 px zoom.
        const z = [Math.floor(zoom) + 1, Math.round(zoom) + 1];
        return z.some((zz) => sameColour(pixel, tileAt(centerX, centerY, zz)));
      },
      20000,
      'the stand-in tile at the centre'
    );
    assert.equal(
      maps.requests.some((r) => r.startsWith(WMS_HOST)),
      false
    );
    const box = (await page.getByTestId('map-editor').boundingBox())!;
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    for (let i = 0; i < 40 && (await camera(page)).zoom < 19; i++) {
      await page.mouse.wheel(0, -400);
      await page.waitForTimeout(60);
    }
    await until(
      async () => maps.requests.some((r) => r.startsWith(`${WMS_HOST}/skwms1/wms.topo?`)),
      20000,
      'a WMS request past zoom 18'
    );
    await until(
      async () => sameColour(await centrePixel(page), [200, 100, 50]),
      20000,
      'the WMS image at the centre'
    );
  });

  it('zoom stops at 23 and at 10; a 2 px drag does not pan', async () => {
    const doc = await seed({ name: 'Grenser', kind: 'real', bounds });
    const page = await signedIn();
    await mapOpened(page, doc);
    const box = (await page.getByTestId('map-editor').boundingBox())!;
    const [cx, cy] = [box.x + box.width / 2, box.y + box.height / 2];
    const before = await camera(page);
    await page.mouse.move(cx, cy);
    await page.mouse.down();
    await page.mouse.move(cx + 2, cy, { steps: 2 });
    await page.mouse.up();
    await page.waitForTimeout(300);
    const after = await camera(page);
    assert.deepEqual([after.centerX, after.centerY], [before.centerX, before.centerY]);

    for (let i = 0; i < 60 && (await camera(page)).zoom < 23; i++) {
      await page.mouse.wheel(0, -600);
      await page.waitForTimeout(40);
    }
    await page.mouse.wheel(0, -600);
    await page.waitForTimeout(500);
    assert.equal(Math.round((await camera(page)).zoom * 1000) / 1000, 23);
    for (let i = 0; i < 80 && (await camera(page)).zoom > 10.001; i++) {
      await page.mouse.wheel(0, 600);
      await page.waitForTimeout(40);
    }
    await page.mouse.wheel(0, 600);
    await page.waitForTimeout(500);
    assert.ok((await camera(page)).zoom >= 10 - 1e-6, `zoom ${(await camera(page)).zoom}`);
  });
});

/** The tenant in a market whose base map is the map service's style. */
const inDenmark = () =>
  control(backend, 'tenants', {
    tenant_id: TENANT,
    display_name: 'Test Tenant',
    locale: 'en',
    country: 'DK'
  });

describe('base map abroad', () => {
  it('DK market: the map service style, and its key reaches no other host', async () => {
    await inDenmark();
    const doc = await seed({ name: 'Kort', kind: 'real', bounds });
    const page = await signedIn();
    const urls: string[] = [];
    s.context.on('request', (r) => urls.push(r.url()));
    await mapOpened(page, doc);
    await until(
      async () => maps.requests.some((r) => r.includes(`/maps/${MAP_STYLE_ID}/style.json?`)),
      20000,
      'the style'
    );
    await until(
      async () => sameColour(await centrePixel(page), [0, 0, 0]) === false,
      20000,
      'a drawn base map'
    );
    const keyed = urls.filter((u) => u.includes(MAP_SERVICE_KEY));
    assert.ok(keyed.length > 0);
    for (const u of keyed) assert.equal(new URL(u).host, MAP_SERVICE_HOST, u);
    // The style's tiles come from another host, and without the key.
    assert.ok(urls.some((u) => new URL(u).host === WMTS_HOST));
    assert.equal(
      maps.requests.some((r) => r.startsWith(WMS_HOST)),
      false
    );
  });
});

describe('fitted view', () => {
  it('a resize refits the mission before a move, and not after a pan', async () => {
    const doc = await seed({ name: 'Passform', kind: 'real', bounds });
    const page = await signedIn();
    await mapOpened(page, doc);
    const sw = mercator(bounds.west, bounds.south);
    const ne = mercator(bounds.east, bounds.north);
    const mid = { x: (sw.x + ne.x) / 2, y: (sw.y + ne.y) / 2 };
    const holds = async () => {
      const b = await page.evaluate(() => (window as Json).__quorbelMapView.bounds());
      return b.left <= sw.x + 1 && b.right >= ne.x - 1;
    };
    const atMid = async () => {
      const c = await camera(page);
      return Math.hypot(c.centerX - mid.x, c.centerY - mid.y) < 5;
    };
    await page.setViewportSize({ width: 700, height: 800 });
    await until(async () => (await holds()) && (await atMid()), 10000, 'the refit');

    const box = (await page.getByTestId('map-editor').boundingBox())!;
    const [cx, cy] = [box.x + box.width / 2, box.y + box.height / 2];
    await page.mouse.move(cx, cy);
    await page.mouse.down();
    await page.mouse.move(cx + 120, cy + 40, { steps: 8 });
    await page.mouse.up();
    await page.waitForTimeout(300);
    const panned = await camera(page);
    assert.equal(await atMid(), false);
    await page.setViewportSize({ width: 1100, height: 800 });
    await page.waitForTimeout(1000);
    const after = await camera(page);
    assert.ok(
      Math.hypot(after.centerX - panned.centerX, after.centerY - panned.centerY) < 5,
      `${JSON.stringify(after)} kept ${JSON.stringify(panned)}`
    );
    assert.equal(await atMid(), false);
  });
});

// A client-side move to another page of the app, as the shell's own links make it.
async function follow(page: Page, path: string): Promise<void> {
  await page.evaluate((href) => {
    const a = document.createElement('a');
    a.href = href;
    document.body.appendChild(a);
    a.click();
    a.remove();
  }, path);
  await page.waitForURL(`**${path}`);
}
const active = (page: Page): Promise<string | undefined> =>
  page.evaluate(() => (window as Json).__quorbelMapView?.active());
/** The fake satellite map's own camera. */
const satellite = (page: Page): Promise<{ lat: number; lng: number; zoom: number }> =>
  page.evaluate(() => {
    const map = (window as Json).__fakeMaps.maps.at(-1);
    const c = map.getCenter();
    return { lat: c.lat(), lng: c.lng(), zoom: map.getZoom() };
  });
const lngLatOf = (x: number, y: number) => {
  const r = 6378137;
  return {
    lng: (x / r) * (180 / Math.PI),
    lat: (2 * Math.atan(Math.exp(y / r)) - Math.PI / 2) * (180 / Math.PI)
  };
};
async function drag(page: Page, dx: number, dy: number, steps = 10): Promise<void> {
  const box = (await page.getByTestId('map-editor').boundingBox())!;
  const [cx, cy] = [box.x + box.width / 2, box.y + box.height / 2];
  await page.mouse.move(cx - dx / 2, cy - dy / 2);
  await page.mouse.down();
  await page.mouse.move(cx + dx / 2, cy + dy / 2, { steps });
  await page.mouse.up();
  await page.waitForTimeout(100);
}

describe('satellite map', () => {
  it('outline → satellite → outline keeps the centre and the resolution', async () => {
    const doc = await seed({ name: 'Bytte', kind: 'real', bounds });
    const page = await signedIn();
    await mapOpened(page, doc);
    await drag(page, 200, -80);
    await page.mouse.wheel(0, -250);
    await page.waitForTimeout(300);
    const outline = await camera(page);

    await follow(page, `/missions/${doc}/satellite`);
    await until(async () => (await active(page)) === 'google-maps', 20000, 'the satellite map');
    // The fake map's own camera: the same place, one 256 px level above the 512 px zoom.
    const sat = await satellite(page);
    const want = lngLatOf(outline.centerX, outline.centerY);
    assert.ok(Math.abs(sat.lat - want.lat) < 1e-6, `${sat.lat} against ${want.lat}`);
    assert.ok(Math.abs(sat.lng - want.lng) < 1e-6, `${sat.lng} against ${want.lng}`);
    assert.ok(Math.abs(sat.zoom - (outline.zoom + 1)) < 1e-6, `zoom ${sat.zoom}`);
    assert.equal(await page.getByTestId('satellite-layer').isVisible(), true);

    await follow(page, `/missions/${doc}/outline`);
    await until(async () => (await active(page)) === 'maplibre', 20000, 'the outline map');
    const back = await camera(page);
    assert.ok(
      Math.hypot(back.centerX - outline.centerX, back.centerY - outline.centerY) < 0.01,
      `${JSON.stringify(back)} kept ${JSON.stringify(outline)}`
    );
    assert.ok(Math.abs(back.zoom - outline.zoom) < 1e-6, `zoom ${back.zoom}`);
  });

  for (const google of ['loader fails', 'map fails'] as const) {
    it(`${google}: an alert, then the outline page in place of the satellite page`, async () => {
      const doc = await seed({ name: 'Uten satellitt', kind: 'real', bounds });
      const page = await signedIn(google);
      const length = await page.evaluate(() => history.length);
      await page.goto(`${s.server.url}/missions/${doc}/satellite`);
      const alert = page.getByRole('alertdialog');
      await alert.waitFor({ timeout: 30000 });
      assert.equal(
        await alert.locator('#dialog-message').textContent(),
        'Could not load the satellite map. Check your network and try again.'
      );
      assert.ok(s.console.some((l) => l.startsWith('Failed to load Google Maps:')));
      await alert.getByRole('button').click();
      await page.waitForURL(`**/missions/${doc}/outline`);
      await until(async () => (await active(page)) === 'maplibre', 20000, 'the outline map');
      // One load, one failure: the failed layer's unmounting starts no second load.
      const failures = s.console.filter((l) => l.startsWith('Failed to load Google Maps:'));
      assert.equal(failures.length, 1, failures.join('\n'));
      assert.equal(await page.getByTestId('satellite-layer').count(), 0);
      // Replaced, not pushed: one step back is the page before the satellite page.
      assert.equal(await page.evaluate(() => history.length), length + 1);
      await page.goBack();
      await page.waitForURL('**/internal');
    });
  }

  it('satellite: the wheel stops at zoom 20', async () => {
    const doc = await seed({ name: 'Nær', kind: 'real', bounds });
    const page = await signedIn();
    await page.goto(`${s.server.url}/missions/${doc}/satellite`);
    await until(async () => (await active(page)) === 'google-maps', 30000, 'the satellite map');
    const box = (await page.getByTestId('map-editor').boundingBox())!;
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    for (let i = 0; i < 60 && (await satellite(page)).zoom < 20; i++) {
      await page.mouse.wheel(0, -600);
      await page.waitForTimeout(40);
    }
    await page.mouse.wheel(0, -600);
    await page.waitForTimeout(300);
    assert.equal((await satellite(page)).zoom, 20);
  });
});

describe('limit bounds', () => {
  // The mission's area with 100 km on each side, in Web-Mercator metres.
  const limit = (() => {
    const sw = mercator(bounds.west, bounds.south);
    const ne = mercator(bounds.east, bounds.north);
    const midLat = lngLatOf(0, (sw.y + ne.y) / 2).lat;
    const margin = 100000 / Math.cos((midLat * Math.PI) / 180);
    return { left: sw.x - margin, right: ne.x + margin, bottom: sw.y - margin, top: ne.y + margin };
  })();

  it('satellite: pans stop at the limit bounds', async () => {
    const doc = await seed({ name: 'Grense', kind: 'real', bounds });
    const page = await signedIn();
    await page.goto(`${s.server.url}/missions/${doc}/satellite`);
    await until(async () => (await active(page)) === 'google-maps', 30000, 'the map');
    const box = (await page.getByTestId('map-editor').boundingBox())!;
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    for (let i = 0; i < 12; i++) {
      await page.mouse.wheel(0, 600);
      await page.waitForTimeout(40);
    }
    const seen = () => page.evaluate(() => (window as Json).__quorbelMapView.bounds());
    // Far east and north, then far west and south: each time the edge holds.
    for (let i = 0; i < 12; i++) await drag(page, -700, 400);
    await page.waitForTimeout(400);
    const ne = await seen();
    const slack = (ne.right - ne.left) / 100;
    assert.ok(Math.abs(ne.right - limit.right) < slack, `${ne.right} at ${limit.right}`);
    assert.ok(Math.abs(ne.top - limit.top) < slack, `${ne.top} at ${limit.top}`);
    for (let i = 0; i < 12; i++) await drag(page, 700, -400);
    await page.waitForTimeout(400);
    const sw = await seen();
    assert.ok(Math.abs(sw.left - limit.left) < slack, `${sw.left} at ${limit.left}`);
    assert.ok(Math.abs(sw.bottom - limit.bottom) < slack, `${sw.bottom} at ${limit.bottom}`);
  });
  // Twelve long drags on the vector engine under SwiftShader: slower than most cases here.
  it('outline: pans stop at each of the four limit edges', { timeout: 240_000 }, async () => {
    const doc = await seed({ name: 'Grense', kind: 'real', bounds });
    const page = await signedIn();
    await mapOpened(page, doc);
    const box = (await page.getByTestId('map-editor').boundingBox())!;
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    for (let i = 0; i < 40 && (await camera(page)).zoom > 10.001; i++) {
      await page.mouse.wheel(0, 600);
      await page.waitForTimeout(40);
    }
    // The engine's own view of the map editor's corners, in Web-Mercator metres.
    const seen = async () => {
      const c = await page.evaluate(() => (window as Json).__quorbelMapView.corners());
      const nw = mercator(c.nw.lng, c.nw.lat);
      const se = mercator(c.se.lng, c.se.lat);
      return { left: nw.x, top: nw.y, right: se.x, bottom: se.y };
    };
    // A few pixels.
    const slack = async () => {
      const v = await seen();
      return (v.right - v.left) / 200;
    };
    // Far north-east, then far south-west: each time both edges hold.
    const legs = [
      { dx: -1000, dy: 650, drags: 4, edges: ['right', 'top'] },
      { dx: 1000, dy: -650, drags: 8, edges: ['left', 'bottom'] }
    ] as const;
    for (const leg of legs) {
      for (let i = 0; i < leg.drags; i++) await drag(page, leg.dx, leg.dy, 4);
      await page.waitForTimeout(400);
      const v = await seen();
      const tol = await slack();
      // What the map view reports (and the shell stores) is what the engine shows.
      const reported = await page.evaluate(() => (window as Json).__quorbelMapView.bounds());
      for (const edge of leg.edges) {
        const km = ((v[edge] - limit[edge]) / 1000).toFixed(2);
        assert.ok(Math.abs(v[edge] - limit[edge]) < tol, `${edge} ${km} km past the limit`);
        assert.ok(Math.abs(reported[edge] - v[edge]) < tol, `${edge} reported ${reported[edge]}`);
      }
    }
  });
});

describe('map failures', () => {
  it('a style that cannot load asks to reload, and reloads when confirmed', async () => {
    await inDenmark();
    const doc = await seed({ name: 'Uten kart', kind: 'real', bounds });
    const page = await signedIn();
    await s.context.route('**/style.json**', (route) => route.fulfill({ status: 500 }));
    await page.goto(`${s.server.url}/missions/${doc}/outline`);
    const dialog = page.getByRole('dialog');
    await dialog.waitFor({ timeout: 30000 });
    assert.equal(
      await dialog.locator('#dialog-message').textContent(),
      'Could not load the map. Check your network and reload.'
    );
    assert.equal(await page.locator('.maplibregl-canvas').count(), 0);
    const reloaded = page.waitForEvent('load');
    await dialog.getByRole('button', { name: 'OK' }).click();
    await reloaded;
  });
});

describe('terrain elevation, no value', () => {
  it('timeline open: nothing asked and nothing written; closed again, the heights come', async () => {
    const doc = await seed({ name: 'Tidslinje', kind: 'real', bounds });
    const page = await signedIn();
    await page.goto(`${s.server.url}/missions/${doc}/outline`);
    await page.getByTestId('map-pane').waitFor();
    await page.evaluate(() => ((window as Json).__quorbelMission.view.timelineActive = true));
    const hose = await drawHose(doc);
    // The hose has reached the page's model (the map shows the past while the timeline is open).
    await until(
      () =>
        page.evaluate((id) => (window as Json).__quorbelMission.replica.getObjects().has(id), hose),
      20000,
      'the hose in the model'
    );
    await page.waitForTimeout(2500);
    assert.deepEqual(elevationAsks(), []);
    assert.deepEqual(await heightsWritten(doc), []);
    await page.evaluate(() => ((window as Json).__quorbelMission.view.timelineActive = false));
    await until(async () => (await heightsWritten(doc)).length === 2, 30000, 'two heights');
  });

  for (const [what, kartverket, maptiler] of [
    ['not JSON', '<ExceptionReport/>', 'not json'],
    ['not finite', '{"punkter":[{"z":1e999}]}', '[[10.7,59.9,-1e999]]']
  ] as const) {
    it(`answers ${what}: no height, and the page keeps working`, async () => {
      geo.fault(KARTVERKET_ELEVATION_PATH, { body: kartverket });
      geo.fault(MAP_ELEVATION_PREFIX, { body: maptiler });
      try {
        const doc = await seed({ name: 'Uten høyde', kind: 'real', bounds });
        const page = await signedIn();
        const errors: Error[] = [];
        page.on('pageerror', (e) => errors.push(e));
        await mapOpened(page, doc);
        await drawHose(doc);
        await until(async () => elevationAsks().length >= 2, 30000, 'the heights asked');
        await page.waitForTimeout(1500);
        assert.deepEqual(await heightsWritten(doc), []);
        assert.deepEqual(errors, []);
        // Still working: a pan moves the map.
        const before = await camera(page);
        await drag(page, 150, 0);
        assert.notEqual((await camera(page)).centerX, before.centerX);
      } finally {
        geo.fault(MAP_ELEVATION_PREFIX, undefined);
      }
    });
  }
});
