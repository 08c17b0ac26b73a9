// The mission tools in Chromium against the backend double: each page signed in as a
// new device of tenant-1; a second device gets a browser context of its own.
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
import { openSession, type Session, until } from './harness.ts';
import { v5 as uuidv5 } from 'uuid';

const DOCUMENT_OBJECT_NAMESPACE = 'd308d231-838f-4cc5-9343-9e223748ff53';

const TENANT = 'tenant-1';
let backend: Backend;
let sessions: Session[] = [];
let invites = 0;

const log = async (path: string): Promise<Json[]> =>
  (await control(backend, 'log')).requests.filter((r: Json) => r.path === path);
const changes = async (doc: string): Promise<Json[]> =>
  (await control(backend, `feed/changes?document_id=${doc}`)).changes;

async function seed(scope = 'rw', objects: Json[] = []): Promise<string> {
  const doc = randomUUID();
  await commitPatches(
    backend,
    doc,
    [settingsPatch(doc, { name: 'Brann', kind: 'tabletop' }), ...objects],
    TENANT
  );
  if (scope !== 'rw') await control(backend, 'feed/access', { document_id: doc, scope });
  return doc;
}

/** A new device of tenant-1 in its own browser context, its page on a tool of the mission. */
async function device(
  doc: string,
  query: string,
  options: { clock?: Date; viewport?: { width: number; height: number }; touch?: boolean } = {}
): Promise<Page> {
  const s = await openSession({ viewport: options.viewport });
  sessions.push(s);
  // A touch screen: the pointer cannot hover.
  if (options.touch)
    await s.context.addInitScript(() => {
      const real = window.matchMedia.bind(window);
      window.matchMedia = (query: string) => {
        const list = real(query);
        if (query !== '(hover: none)') return list;
        Object.defineProperty(list, 'matches', { get: () => true });
        return list;
      };
    });
  await s.context.addInitScript((origin) => {
    (window as Json).__QUORBEL_API_ORIGIN__ = origin;
  }, backend.origin);
  const page = await s.context.newPage();
  await page.goto(`${s.server.url}/internal`);
  await hooksReady(page);
  const code = `TL-${++invites}`;
  await control(backend, 'invites', { code, tenant_id: TENANT, tenant_name: 'Test Tenant' });
  const login = await hook(page, 'inviteLogin', code);
  assert.equal(login.ok, true, JSON.stringify(login));
  if (options.clock) await page.clock.install({ time: options.clock });
  await page.goto(`${s.server.url}/tools-test?doc=${doc}&${query}`);
  return page;
}

/** Resolves once the page's mission is writable: it is read-only until its scope is known. */
const writable = (page: Page) =>
  page.waitForFunction(() => (window as Json).__quorbelMission?.view.readOnly === false);

/** The double's clock follows the page clock, so that its signatures stay in the window. */
async function keepDoubleWith(page: Page): Promise<void> {
  const ahead = (await page.evaluate(() => Date.now())) - Date.now();
  await control(backend, 'clock', { offset_secs: Math.round(ahead / 1000) });
}

const committedTypes = (change: Json) =>
  change.patches.map((p: Json) => `${p.object_type} ${p.value?.name ?? ''}`.trim());

async function register(page: Page, bar: string): Promise<void> {
  await page.getByTestId('scba-measure').click();
  await page.getByTestId('pressure-input').fill(bar);
  await page.getByRole('button', { name: 'Register' }).click();
}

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
  for (const s of sessions.splice(0)) await s.close();
});

describe('breathing-apparatus log', () => {
  it('a fresh mission gets "Team 1" and "SCBA 1" in one change; 300, play, 10 min, 250 gives 34 L/min and 40:00 on both devices', async () => {
    const doc = await seed();
    const page = await device(doc, 'tool=scba');
    await page
      .getByTestId('scba-card')
      .waitFor()
      .catch(async (e) => {
        console.log(await page.content(), sessions[0]!.console.join('\n'));
        throw e;
      });
    assert.match((await page.getByTestId('scba-team-button').textContent()) ?? '', /Team 1/);
    await until(async () => (await changes(doc)).length === 2, 20000, 'the set-up commit');
    const [, setUp] = await changes(doc);
    assert.deepEqual(committedTypes(setUp).sort(), ['scba-team Team 1', 'scba-timer SCBA 1']);

    // The page clock from here on (the first download runs on the real one), held
    // still between the steps.
    await page.clock.install();
    await page.clock.pauseAt(new Date(Math.ceil(Date.now() / 60000) * 60000 + 60000));
    await register(page, '300');
    await page.getByTestId('scba-play').click();
    await page.clock.fastForward('10:00');
    await keepDoubleWith(page);
    await register(page, '250');
    await page.clock.runFor(600);
    await page.getByText('5 bar/min = 34 L/min').first().waitFor({ state: 'attached' });
    // The card's tick interval began before the page clock was installed: it runs on real
    // time and may not yet have read the jumped clock when the new reading is drawn.
    await until(
      async () => (await page.getByTestId('scba-remaining').textContent()) === '40:00',
      5000,
      'the estimate'
    );
    await page.clock.fastForward('01:00');
    await page.clock.runFor(600);
    await until(
      async () => (await page.getByTestId('scba-remaining').textContent()) === '38:59',
      5000,
      'the countdown'
    );
    assert.equal(await page.getByTestId('scba-elapsed').textContent(), '11:01');
    await keepDoubleWith(page);
    await page.clock.resume();
    await until(async () => (await changes(doc)).length === 5, 20000, 'the three events');

    const other = await device(doc, 'tool=scba', {
      clock: new Date(await page.evaluate(() => Date.now()))
    });
    await other.getByText('5 bar/min = 34 L/min').first().waitFor();
    assert.match((await other.getByTestId('scba-remaining').textContent()) ?? '', /^\d\d:\d\d$/);
    assert.equal(await other.getByTestId('scba-card').count(), 1);
  });

  it('read-only without teams shows the empty text and posts nothing', async () => {
    const doc = await seed('r');
    const page = await device(doc, 'tool=scba');
    await page.getByText('The SCBA log has not been used yet for this mission.').waitFor();
    await new Promise((r) => setTimeout(r, 1500));
    assert.deepEqual(
      (await log('/api/change')).filter((r: Json) => r.method === 'POST'),
      []
    );
  });
});

describe('plan sheet', () => {
  it('a second confirmed change shows "History | <time>" with both entries; Mod-z undoes typing', async () => {
    const doc = await seed();
    const page = await device(doc, 'tool=plan');
    const row = page.locator('[data-field="situation"]');
    for (const [i, text] of ['Smoke on floor 2', 'Fire on floor 3'].entries()) {
      await row.click();
      const editor = page.locator('[data-testid="text-field"] .ProseMirror');
      await editor.click();
      await page.keyboard.press('ControlOrMeta+a');
      await page.keyboard.type(text);
      await page.getByRole('button', { name: 'Save' }).click();
      await until(async () => (await changes(doc)).length === i + 2, 20000, 'the commit');
    }
    const link = row.getByRole('button', { name: /^History \| \d\d:\d\d$/ });
    await link.waitFor({ timeout: 20000 });
    await link.click();
    await page.getByTestId('history-panel').waitFor();
    await until(async () => (await page.getByTestId('history-entry').count()) === 2);
    assert.match(
      (await page.getByTestId('history-entry').first().textContent()) ?? '',
      /Current\s*Fire on floor 3/
    );
    await page.getByRole('button', { name: /Plan/ }).click();

    await page.locator('[data-field="objective"]').click();
    const editor = page.locator('[data-testid="text-field"] .ProseMirror');
    await editor.click();
    await page.keyboard.type('Hold the line');
    assert.equal(await editor.textContent(), 'Hold the line');
    await page.keyboard.press('ControlOrMeta+z');
    assert.equal(await editor.textContent(), '');
  });

  it('an edit opened while the previous save is on its way keeps its typing and saves when that save lands', async () => {
    const doc = await seed();
    const page = await device(doc, 'tool=plan');
    const row = page.locator('[data-field="situation"]');
    await row.waitFor();
    await control(backend, 'faults', { path: '/api/change', delay_ms: 3000, times: 1 });
    const editor = page.locator('[data-testid="text-field"] .ProseMirror');
    const save = page.getByRole('button', { name: 'Save' });
    await row.click();
    await editor.click();
    await page.keyboard.type('Smoke on floor 2');
    await save.click();

    // Opened again before the backend answered the first save.
    await row.click();
    await editor.click();
    assert.equal(await editor.textContent(), 'Smoke on floor 2');
    await page.keyboard.press('End');
    await page.keyboard.type(', spreading');
    // The first save lands: the row shows its time, the dialog is still open.
    await row
      .locator('.time')
      .filter({ hasText: /^\d\d:\d\d$/ })
      .waitFor({ timeout: 20000 });
    assert.equal(await editor.textContent(), 'Smoke on floor 2, spreading');
    assert.equal(await page.getByText('Someone else made changes at the same time').count(), 0);
    assert.equal(await save.isEnabled(), true);
    await save.click();
    await until(async () => (await changes(doc)).length === 3, 20000, 'the second commit');
    await row.getByText('Smoke on floor 2, spreading').waitFor();
  });

  it("another client's change to the field being edited still warns and holds Save", async () => {
    const doc = await seed();
    const page = await device(doc, 'tool=plan');
    const row = page.locator('[data-field="situation"]');
    await row.click();
    const editor = page.locator('[data-testid="text-field"] .ProseMirror');
    await editor.click();
    await page.keyboard.type('Smoke on floor 2');
    await commitPatches(
      backend,
      doc,
      [
        {
          object_id: uuidv5(`${doc}/textplan`, DOCUMENT_OBJECT_NAMESPACE),
          object_type: 'textplan',
          op: 'add',
          path: '/situation',
          value: 'Fire on floor 3'
        }
      ],
      TENANT
    );
    await page.getByText(/Someone else made changes/).waitFor({ timeout: 30000 });
    assert.equal(await page.getByRole('button', { name: 'Save' }).isDisabled(), true);
    assert.equal(await editor.textContent(), 'Smoke on floor 2');
  });

  it('at 5000 ms latency the text shows at once without a new history entry', async () => {
    const doc = await seed();
    const page = await device(doc, 'tool=information');
    await page.locator('[data-field="notes"]').waitFor();
    await control(backend, 'faults', { path: '/api/change', delay_ms: 5000, times: 1 });
    await page.locator('[data-field="notes"]').click();
    await page.locator('[data-testid="text-field"] .ProseMirror').click();
    await page.keyboard.type('Key in the box');
    await page.getByRole('button', { name: 'Save' }).click();
    await page.locator('[data-field="notes"]').getByText('Key in the box').waitFor();
    assert.equal(
      await page
        .locator('[data-field="notes"]')
        .getByRole('button', { name: /History/ })
        .count(),
      0
    );
  });

  it('one channel filled writes the three default rows', async () => {
    const doc = await seed();
    const page = await device(doc, 'tool=information');
    await page.locator('[data-field="comms"]').click();
    await page.getByPlaceholder('Channel...').nth(1).fill('FIRE-12');
    await page.getByRole('button', { name: 'Save' }).click();
    await until(async () => (await changes(doc)).length === 2, 20000, 'the commit');
    const [, saved] = await changes(doc);
    assert.deepEqual(saved.patches[0].value, [
      { name: 'BAPS', value: '' },
      { name: 'Work channel', value: 'FIRE-12' },
      { name: 'SCBA', value: '' }
    ]);
  });
});

describe('incident organisation', () => {
  // Until the mission's scope is known the page is read-only, and it is shown afresh once
  // the scope comes: a dialog opened before then closes with it.
  const orgPage = async (doc: string, query = '') => {
    const page = await device(doc, `tool=els${query}`);
    await writable(page);
    return page;
  };
  const users = [
    {
      id: 'u1',
      name: 'Kari Nordmann',
      phone: '4721234567',
      email: 'kari@oslo.test',
      tenant_name: 'Oslo'
    },
    { id: 'u2', name: 'Per Hansen', phone: '', email: '', tenant_name: 'Bergen' }
  ];
  const nodePatches = (change: Json) =>
    change.patches.map((p: Json) => `${p.op} ${p.path} ${JSON.stringify(p.value ?? null)}`);

  it('the commander from the directory; an untouched formatted phone keeps the stored number; copy', async () => {
    const doc = await seed();
    await control(backend, 'feed/directory', { document_id: doc, users });
    const page = await orgPage(doc, '&country=NO');
    await sessions.at(-1)!.context.grantPermissions(['clipboard-read', 'clipboard-write']);
    await page.locator('.root-box').click();
    const select = page.locator('#els-leader');
    await until(async () => (await select.locator('option').count()) > 3, 20000, 'the directory');
    assert.deepEqual(
      await select.locator('optgroup').evaluateAll((g) => g.map((e) => e.getAttribute('label'))),
      ['Oslo', 'Bergen']
    );
    await select.selectOption({ label: 'Kari Nordmann' });
    await page.getByRole('button', { name: 'Save' }).click();
    await until(async () => (await changes(doc)).length === 2, 20000, 'the delegation');
    const [, delegated] = await changes(doc);
    assert.deepEqual(nodePatches(delegated), [
      'add /role "incident-commander"',
      'add /leader "Kari Nordmann"',
      'add /leaderTenant "Oslo"',
      'add /phone "+4721234567"',
      'add /email "kari@oslo.test"'
    ]);

    await page.locator('.root-box').click();
    const phone = page.locator('input[type="tel"]');
    assert.equal(await phone.inputValue(), '21 23 45 67');
    await page.locator('input[type="tel"] + button').click();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), '+4721234567');
    await page.locator('input[inputmode="email"]').fill('kari@x.test');
    await page.getByRole('button', { name: 'Save' }).click();
    await until(async () => (await changes(doc)).length === 3, 20000, 'the contact');
    assert.deepEqual(nodePatches((await changes(doc))[2]), ['add /email "kari@x.test"']);
  });

  it("new leader '  kari  ' is added trimmed, then 'KARI' is refused", async () => {
    const doc = await seed();
    const page = await orgPage(doc);
    for (const [role, typed] of [
      ['safety', '  kari  '],
      ['ict', 'KARI']
    ] as const) {
      await page.locator(`.functions [data-role="${role}"]`).click();
      const select = page.locator('#els-leader');
      await until(async () => !(await select.isDisabled()), 20000, 'the picker');
      await select.selectOption({ label: 'New leader…' });
      await page.getByTestId('new-leader-name').fill(typed);
      await page.getByRole('button', { name: 'Delegate' }).click();
      if (role === 'safety')
        await until(async () => (await changes(doc)).length === 2, 20000, 'the delegation');
    }
    await page.getByText('There is already a leader with that name.').waitFor();
    const [, first] = await changes(doc);
    const leader = first.patches.find((p: Json) => p.object_type === 'orgleader');
    assert.deepEqual(leader.value, { name: 'kari' });
    assert.equal((await changes(doc)).length, 2);
  });

  it('delegating operations moves the sectors under it', async () => {
    const sector = randomUUID();
    const doc = await seed('rw', [
      {
        object_id: sector,
        object_type: 'mapobject',
        op: 'add',
        path: '',
        value: { canvasId: 'els', type: 'zone', caption: 'Nord', leader: 'Ola', comment: '' }
      }
    ]);
    const page = await orgPage(doc);
    await page.locator(`.delegated > [data-sector="${sector}"]`).waitFor();
    await page.locator('.functions [data-role="operations"]').click();
    const select = page.locator('#els-leader');
    await until(async () => !(await select.isDisabled()), 20000, 'the picker');
    await select.selectOption({ label: 'New leader…' });
    await page.getByTestId('new-leader-name').fill('Siri');
    await page.getByRole('button', { name: 'Delegate' }).click();
    await page.locator(`[data-role="operations"] + .children [data-sector="${sector}"]`).waitFor();
    assert.equal(await page.locator(`.delegated > [data-sector="${sector}"]`).count(), 0);
  });

  it('a directory failure shows the error and "Try again" loads; a foreign change shows the conflict', async () => {
    const doc = await seed();
    await control(backend, 'feed/directory', { document_id: doc, users });
    await control(backend, 'faults', {
      path: `/api/documents/${doc}/directory`,
      status: 500,
      times: 1
    });
    const page = await orgPage(doc);
    await page.locator('.root-box').click();
    await page.getByText('Could not load the leaders').waitFor();
    await page.getByRole('button', { name: 'Try again' }).click();
    const select = page.locator('#els-leader');
    await until(async () => (await select.locator('option').count()) > 3, 20000, 'the directory');

    // Another client delegates the commander while the dialog is open (no node at the
    // start: adopted once), then changes the phone: a conflict with its override box.
    const nodeId = uuidv5(`${doc}/orgnode:incident-commander`, DOCUMENT_OBJECT_NAMESPACE);
    const foreign = async (path: string, value: string) =>
      commitPatches(
        backend,
        doc,
        [{ object_id: nodeId, object_type: 'orgnode', op: 'add', path, value }],
        TENANT
      );
    await foreign('/role', 'incident-commander');
    await foreign('/leader', 'Ola');
    await new Promise((r) => setTimeout(r, 4000));
    assert.equal(await page.getByText("Save anyway and overwrite others' changes").count(), 0);
    await foreign('/phone', '+4799999999');
    await page.getByText("Save anyway and overwrite others' changes").waitFor({ timeout: 30000 });
    await page.getByText(/Someone else made changes/).waitFor();
  });
});

describe('hazard editor', () => {
  const hazardSeed = async () => {
    const id = randomUUID();
    const doc = await seed('rw', [
      {
        object_id: id,
        object_type: 'mapobject',
        op: 'add',
        path: '',
        value: {
          canvasId: 'm',
          type: 'cbrne',
          position: { x: 1188000, y: 8386000 },
          radius: 300,
          comment: ''
        }
      }
    ]);
    return { doc, id };
  };

  it('2-3-small, then HOT 2500: stored downwind 2500, upwind 50, with the description in one change', async () => {
    const { doc, id } = await hazardSeed();
    const page = await device(doc, `hazard=${id}`);
    // the bed opens the editor at once; the map's card opens it only on a writable mission
    await writable(page);
    await page.locator('[data-condition="2-3-small"]').click();
    await page.getByTestId('distance-red').fill('2500');
    await page.locator('[data-testid="text-field"] .ProseMirror').click();
    await page.keyboard.type('Chlorine leak');
    await page.getByRole('button', { name: 'Save' }).click();
    await until(async () => (await changes(doc)).length === 2, 20000, 'the commit');
    const [, saved] = await changes(doc);
    const byPath = Object.fromEntries(saved.patches.map((p: Json) => [p.path, p.value]));
    assert.equal(byPath['/radius'], 2500);
    assert.equal(byPath['/comment'], 'Chlorine leak');
    assert.deepEqual(
      {
        dangerId: byPath['/dangerInfo'].dangerId,
        radius: byPath['/dangerInfo'].radius,
        radiusWithWind: byPath['/dangerInfo'].radiusWithWind,
        radiusAgainstWind: byPath['/dangerInfo'].radiusAgainstWind,
        dangerIcon: byPath['/dangerInfo'].dangerIcon
      },
      {
        dangerId: '2-3-small',
        radius: 2500,
        radiusWithWind: 2500,
        radiusAgainstWind: 50,
        dangerIcon: '2.3'
      }
    );
  });

  it('a distance of 0 shows the error, keeps confirm off and stores nothing', async () => {
    const { doc, id } = await hazardSeed();
    const page = await device(doc, `hazard=${id}`);
    await page.getByRole('button', { name: 'Custom', exact: true }).click();
    await page.getByTestId('distance-red').fill('0');
    await page.getByText('Must be a positive number').waitFor();
    assert.equal(await page.getByRole('button', { name: 'Save' }).isDisabled(), true);
    await new Promise((r) => setTimeout(r, 1500));
    assert.equal((await changes(doc)).length, 1);
  });

  it('on a touch screen at 390 px: two phases, confirm off in the list, cancel returns to the form', async () => {
    const { doc, id } = await hazardSeed();
    const page = await device(doc, `hazard=${id}`, {
      viewport: { width: 390, height: 800 },
      touch: true
    });
    const phase = () => page.locator('[data-phase]').getAttribute('data-phase');
    await until(async () => (await phase()) === 'templates', 20000, 'the list first');
    const save = page.getByRole('button', { name: 'Save' });
    assert.equal(await save.isDisabled(), true);
    await page.locator('[data-condition="3"]').click();
    assert.equal(await phase(), 'details');
    assert.equal(await save.isDisabled(), false);
    await page.getByTestId('handbook-selector').click();
    assert.equal(await phase(), 'templates');
    assert.equal(await save.isDisabled(), true);
    await page.getByRole('button', { name: 'Cancel' }).click();
    assert.equal(await phase(), 'details');
  });
});
