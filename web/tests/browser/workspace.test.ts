// The mission list and the mission pages in Chromium, signed in the page as a device of
// tenant-1 and verified by the backend double.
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
  showMissionPanel,
  settingsPatch,
  startBackend
} from './double.ts';
import { openSession, type Session, until } from './harness.ts';

const TENANT = 'tenant-1';
let backend: Backend;
let s: Session;
let invites = 0;

const log = async (path: string | RegExp): Promise<Json[]> =>
  (await control(backend, 'log')).requests.filter((r: Json) =>
    typeof path === 'string' ? r.path === path : path.test(r.path)
  );
const changes = async (doc: string): Promise<Json[]> =>
  (await control(backend, `feed/changes?document_id=${doc}`)).changes;
const fault = (path: string, rest: Json) => control(backend, 'faults', { path, times: 1, ...rest });

/** A mission of tenant-1 with its settings, and its scope for the tenant. */
async function seed(settings: Json, scope = 'rw', objects: Json[] = []): Promise<string> {
  const doc = randomUUID();
  await commitPatches(backend, doc, [settingsPatch(doc, settings), ...objects], TENANT);
  if (scope !== 'rw') await control(backend, 'feed/access', { document_id: doc, scope });
  return doc;
}

/** A page signed in as a new device of tenant-1. */
async function signedIn(options: { locale?: string } = {}): Promise<Page> {
  s = await openSession({ locale: options.locale });
  await showMissionPanel(s, 'objects');
  await s.context.addInitScript((origin) => {
    (window as Json).__QUORBEL_API_ORIGIN__ = origin;
  }, backend.origin);
  const page = await s.context.newPage();
  await page.goto(`${s.server.url}/internal`);
  await hooksReady(page);
  const code = `WS-${++invites}`;
  await control(backend, 'invites', { code, tenant_id: TENANT, tenant_name: 'Test Tenant' });
  const login = await hook(page, 'inviteLogin', code);
  assert.equal(login.ok, true, JSON.stringify(login));
  return page;
}

const listed = (page: Page, doc: string) => page.locator(`[data-document-id="${doc}"]`);
// The card menu's Edit dialog, with the new name typed in.
async function rename(page: Page, doc: string, name: string): Promise<void> {
  await listed(page, doc).getByRole('button', { name: 'More options' }).click();
  await page.getByRole('menuitem', { name: 'Edit' }).click();
  await page.getByTestId('edit-name').fill(name);
}
const text = async (page: Page, id: string) => (await page.getByTestId(id).textContent()) ?? '';
const feedEntry = (page: Page, doc: string): Promise<Json> =>
  page.evaluate(
    (id) =>
      new Promise((resolve, reject) => {
        const open = indexedDB.open('quorbel-data');
        open.onerror = () => reject(open.error);
        open.onsuccess = () => {
          const get = open.result
            .transaction('mapsettings-feed')
            .objectStore('mapsettings-feed')
            .get(id);
          get.onsuccess = () => resolve(get.result);
          get.onerror = () => reject(get.error);
        };
      }),
    doc
  );

before(async () => {
  backend = await startBackend();
});
after(async () => {
  await backend?.close();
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

describe('mission list', () => {
  it('a rename shows at once, outlives an older listing and leaves the overlay; a refused one reverts', async () => {
    const doc = await seed({
      name: 'Brann Storgata',
      kind: 'real',
      labels: ['a'],
      start_at: '2024-03-02T07:30:00.000Z'
    });
    const page = await signedIn();
    await page.goto(`${s.server.url}/missions`);
    await listed(page, doc)
      .locator('.name')
      .waitFor()
      .catch((e) => {
        console.log(s.console.join('\n'));
        throw e;
      });
    // The POST waits long enough for a listing requested before it to arrive.
    await fault('/api/change', { delay_ms: 7000 });
    await rename(page, doc, 'Brann Storgata 5');
    const before = (await log('/api/missions')).length;
    await page.getByRole('button', { name: 'Save' }).click();
    await until(
      async () => (await listed(page, doc).locator('.name').textContent()) === 'Brann Storgata 5',
      3000,
      'the new name at once'
    );
    await until(async () => (await log('/api/missions')).length > before + 1, 12000, 'a listing');
    assert.equal(await listed(page, doc).locator('.name').textContent(), 'Brann Storgata 5');
    await until(async () => (await changes(doc)).length === 2, 12000, 'the commit');
    const post = (await log('/api/change')).find((r: Json) => r.method === 'POST');
    assert.equal(post.verified, true);
    await until(
      async () => (await feedEntry(page, doc))?.uncommittedPatches.length === 0,
      15000,
      'the overlay emptied'
    );
    // The double's listing (fast-json-patch) agrees with the client's view of it.
    const [row] = (await control(backend, 'feed/listing?tenant=tenant-1')).missions;
    const entry = await feedEntry(page, doc);
    for (const member of ['name', 'kind', 'labels', 'status'])
      assert.deepEqual(entry.fullState[member], row[member], member);

    await fault('/api/change', { status: 400, body: 'refused' });
    await rename(page, doc, 'Never');
    await page.getByRole('button', { name: 'Save' }).click();
    await page.getByTestId('edit-error').waitFor();
    assert.equal(await text(page, 'edit-error'), 'Could not save changes. Try again.');
    await page.getByRole('button', { name: 'Cancel' }).click();
    assert.equal(await listed(page, doc).locator('.name').textContent(), 'Brann Storgata 5');
  });

  it('a device without a login is sent to the sign-in page', async () => {
    s = await openSession();
    await s.context.addInitScript((origin) => {
      (window as Json).__QUORBEL_API_ORIGIN__ = origin;
    }, backend.origin);
    const page = await s.context.newPage();
    await page.goto(`${s.server.url}/missions`);
    await page.waitForURL(/\/enrollment\/login$/);
    assert.deepEqual(await log('/api/missions'), []);
  });

  it('a guest device gets an empty list', async () => {
    await seed({ name: 'Hidden' });
    const page = await signedIn();
    await fault('/api/tenant', { status: 403, body: '{}' });
    await page.goto(`${s.server.url}/missions`);
    await page.locator('[data-guest="true"]').waitFor({ state: 'attached' });
    assert.equal(await page.locator('[data-document-id]').count(), 0);
  });

  it('a refused device clock shows the clock notice in Norwegian', async () => {
    const page = await signedIn({ locale: 'nb-NO' });
    // A device clock that is off has every signed request refused, not only the first.
    await fault('/api/tenant', {
      times: 50,
      status: 401,
      headers: { 'X-Auth-Error': 'timestamp_invalid', 'Content-Type': 'application/json' },
      body: '{"error":"timestamp_invalid"}'
    });
    await page.goto(`${s.server.url}/missions`);
    await page.getByTestId('clock-skew').waitFor();
    assert.match(await text(page, 'clock-skew'), /Klokken på enheten ser ut til å gå feil/);
  });

  it('a long list renders the cards near the view; scrolling reaches the last active and archived missions', async () => {
    const ids: string[] = [];
    const start = Date.parse('2026-01-10T12:00:00Z');
    for (let i = 0; i < 180; i++)
      ids.push(
        await seed({
          name: `Mission ${i}`,
          kind: 'other',
          labels: [],
          // the newer first: Mission 0 heads its section, Mission 149 ends it
          start_at: new Date(start - i * 3600000).toISOString(),
          ...(i >= 150 ? { status: 'archived' } : {})
        })
      );
    const page = await signedIn();
    await page.goto(`${s.server.url}/missions`);
    const list = page.getByTestId('mission-list');
    await until(async () => (await list.getAttribute('data-count')) === '150', 30000, 'the list');
    await listed(page, ids[0]!).waitFor();
    const rendered = await page.locator('[data-document-id]').count();
    assert.ok(rendered > 0 && rendered < 100, `${rendered} cards rendered of 180`);

    // Scrolled to the end (the boxes of unseen cards keep the page's height), the last
    // active mission shows, directly before the collapsed section.
    const toEnd = async (doc: string) =>
      until(
        async () => {
          await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
          return listed(page, doc).isVisible();
        },
        20000,
        `the card of ${doc}`
      );
    await toEnd(ids[149]!);
    const names = await list.locator('.name').allTextContents();
    assert.deepEqual(names.slice(-2), ['Mission 148', 'Mission 149']);
    assert.equal(await listed(page, ids[0]!).count(), 0, 'the first cards left the page');

    const archived = page.getByText('Archived missions (30)');
    await archived.click();
    await toEnd(ids[179]!);
    assert.equal(await listed(page, ids[179]!).getAttribute('data-status'), 'archived');

    // Back at the top the first cards are there again.
    await page.evaluate(() => window.scrollTo(0, 0));
    await listed(page, ids[0]!).waitFor();
    await listed(page, ids[0]!).click();
    await page.waitForURL(`**/missions/${ids[0]}/**`);
  });

  it('a stalled listing is reported to the echo path', async () => {
    const page = await signedIn();
    await fault('/api/missions', { delay_ms: 9500 });
    await page.goto(`${s.server.url}/missions`);
    await until(
      async () =>
        (await log('/api/echo')).some((r: Json) =>
          r.body.includes('"event":"missions.snapshot.stalled"')
        ),
      20000,
      'the stall report'
    );
  });
});

describe('mission page', () => {
  it('a seeded mission opens by its address and shows its state', async () => {
    const doc = await seed({ name: 'Trafikkulykke E6', kind: 'real' }, 'rw', [
      {
        object_id: randomUUID(),
        object_type: 'mapobject',
        op: 'add',
        path: '',
        value: { canvasId: 'm', type: 'firetruck', caption: '<b>A-1.1</b>' }
      }
    ]);
    const page = await signedIn();
    await page.goto(`${s.server.url}/missions/${doc}`);
    await page.waitForURL(new RegExp(`/missions/${doc}/outline$`));
    await until(async () => (await text(page, 'mission-name')) === 'Trafikkulykke E6');
    await until(async () => (await text(page, 'mission-scope')) === 'rw');
    assert.equal(await text(page, 'mission-readonly'), 'no');
    await until(async () => (await text(page, 'mission-synced')) === 'yes');
    assert.match(await text(page, 'mission-objects'), /mapobject\s+<b>A-1\.1<\/b>/);
    assert.equal(await page.locator('[data-testid="mission-objects"] b').count(), 0);
  });

  it('a route id that is no UUID shows the load failure and sends nothing for it', async () => {
    const page = await signedIn();
    await page.goto(`${s.server.url}/missions/not-a-uuid/outline`);
    await page.getByTestId('mission-load-failed').waitFor();
    assert.deepEqual(await log(/not-a-uuid/), []);
  });

  it('an archive from the mission page stays in the list until its pending rows are gone', async () => {
    const doc = await seed({ name: 'Skogbrann', kind: 'tabletop' });
    const page = await signedIn();
    await page.goto(`${s.server.url}/missions/${doc}/outline`);
    await until(async () => (await text(page, 'mission-readonly')) === 'no');
    // Archive opens once the first download is in; the feed goes down only after it.
    await until(() => page.getByTestId('mission-archive').isEnabled(), 30000, 'the first view');
    await control(backend, 'feed/down', { on: true });
    await page.getByTestId('mission-archive').click();
    await until(async () => (await text(page, 'mission-pending')) !== '0', 5000, 'pending rows');
    await page.getByRole('link', { name: 'Back to mission list' }).click();
    // Archived missions wait in the collapsed section.
    await listed(page, doc).waitFor({ state: 'attached' });
    await until(async () => (await listed(page, doc).getAttribute('data-status')) === 'archived');
    const entry = await feedEntry(page, doc);
    assert.equal(entry.uncommittedPatches[0].source, 'upload');
    await control(backend, 'feed/down', { on: false });
    const archived = async () =>
      (await changes(doc)).some((c: Json) => c.patches.some((p: Json) => p.path === '/status'));
    await until(archived, 20000, 'the upload');
    await until(async () => (await feedEntry(page, doc)).uncommittedPatches.length === 0);
    assert.equal(await listed(page, doc).getAttribute('data-status'), 'archived');
  });

  it('a read-only mission posts nothing and the gate throws; revoked and listed again, it reloads', async () => {
    const doc = await seed({ name: 'Lesetilgang' }, 'r');
    const page = await signedIn();
    await page.goto(`${s.server.url}/missions/${doc}/outline`);
    await until(async () => (await text(page, 'mission-scope')) === 'r');
    await until(async () => (await text(page, 'mission-synced')) === 'yes');
    assert.equal(await text(page, 'mission-readonly-reason'), 'scope');
    const thrown = await page.evaluate(() => {
      try {
        (window as Json).__quorbelMission.gated.commit();
        return '';
      } catch (error) {
        return (error as Error).message;
      }
    });
    assert.equal(
      thrown,
      'Model.commit called on a read-only model — a UI affordance is missing a readOnly gate'
    );
    await new Promise((r) => setTimeout(r, 1500));
    assert.deepEqual(
      (await log('/api/change')).filter((r: Json) => r.method === 'POST'),
      []
    );
    await control(backend, 'feed/access', { document_id: doc, tenant: TENANT, scope: 'none' });
    await page.getByTestId('access-removed').waitFor({ timeout: 40000 });
    const reloaded = page.waitForEvent('load', { timeout: 20000 });
    await control(backend, 'feed/access', { document_id: doc, tenant: TENANT, scope: 'r' });
    await reloaded;
    await until(async () => (await text(page, 'mission-scope')) === 'r');
  });

  it('tracks units: polls every 5 s, a moment asks once with `at`, a note stores one object, the fix copies', async () => {
    const bounds = { north: 59.95, south: 59.88, east: 10.8, west: 10.7 };
    const doc = await seed({ name: 'GPS', kind: 'real', gps: true, bounds });
    const resource = 'res-1';
    await control(backend, 'feed/gps', {
      positions: [
        {
          tenant_id: TENANT,
          resource_id: resource,
          map_object_type: 'firetruck',
          callsign: 'A-1.1',
          at: new Date().toISOString(),
          latitude: 59.9139,
          longitude: 10.7522,
          speed_kmh: null,
          angle_deg: null
        },
        { resource_id: 'bad' }
      ]
    });
    const page = await signedIn();
    await s.context.grantPermissions(['clipboard-read', 'clipboard-write'], {
      origin: s.server.url
    });
    await page.goto(`${s.server.url}/missions/${doc}/outline`);
    const unit = page.locator('[data-testid="mission-tracked"] li');
    await unit.waitFor();
    assert.equal(await unit.locator('.callsign').textContent(), 'A-1.1');
    assert.equal(await unit.getAttribute('data-status'), 'tracked');
    const gps = async (): Promise<Json[]> =>
      (await control(backend, 'feed/gps-queries')).queries.filter(
        (q: Json) => q.document_id === doc
      );
    const first = (await gps()).length;
    await new Promise((r) => setTimeout(r, 10600));
    const polled = (await gps()).length - first;
    assert.ok(polled >= 2 && polled <= 3, `polled ${polled} times in 10.6 s`);
    const query = new URLSearchParams((await gps())[0].query);
    assert.deepEqual([...query.keys()], ['north', 'south', 'east', 'west']);

    // A moment: one request with `at`, 300 ms after each change, and no polling.
    const at = Date.parse('2026-01-01T09:00:00Z');
    const beforeMoment = (await gps()).length;
    await page.evaluate((t) => (window as Json).__quorbelMission.view.tracking.setAt(t), at);
    await new Promise((r) => setTimeout(r, 150));
    await page.evaluate(
      (t) => (window as Json).__quorbelMission.view.tracking.setAt(t),
      at + 60000
    );
    await new Promise((r) => setTimeout(r, 6000));
    const moments = (await gps()).slice(beforeMoment);
    assert.equal(moments.length, 1, JSON.stringify(moments));
    assert.equal(new URLSearchParams(moments[0].query).get('at'), '2026-01-01T09:01:00.000Z');
    await page.evaluate(() => (window as Json).__quorbelMission.view.tracking.setAt(undefined));

    // A note on the unit stores one object under its derived id.
    const id = await unit.getAttribute('data-object-id');
    await page.evaluate((objectId) => {
      const mission = (window as Json).__quorbelMission;
      const map = mission.gated.mapDrawingModel('m');
      map.setObjectComment(objectId, 'Pumper fra nord');
      map.commit();
    }, id);
    const noteOf = async () =>
      (await changes(doc)).filter((c: Json) => c.patches.some((p: Json) => p.object_id === id));
    await until(async () => (await noteOf()).length === 1, 15000, 'the note');
    const [note] = await noteOf();
    assert.deepEqual(new Set(note.patches.map((p: Json) => p.object_id)), new Set([id]));
    assert.deepEqual(
      note.patches.map((p: Json) => p.path),
      ['/type', '/canvasId', '/caption', '/position', '/comment']
    );

    await unit.locator('.copy').click();
    await until(async () => (await unit.locator('.copy').textContent())?.trim() === 'Copied');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), '59.91390, 10.75220');
  });
});
