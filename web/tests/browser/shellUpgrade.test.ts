// The app's offline worker in Chromium on "http://app.localhost": no page registers it;
// where a registration exists (made here by the test, as an earlier install would have),
// its first install takes the page over without a reload, a new version that waits puts
// the dot on the mission menu, and "Reload app" and the mission list tell it to take over.
import assert from 'node:assert/strict';
import { cpSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import type { Page } from 'playwright-core';
import { precacheList, workerSource } from '../../tools/serviceWorker.ts';
import type { Json } from './double.ts';
import { WEB_ROOT } from './harness.ts';
import { originOf, plainMission, seed, shellRig, signedIn, until } from './shellSession.ts';

const rig = shellRig();
const HOST = 'app.localhost';

let root: string;
before(() => {
  root = mkdtempSync(join(tmpdir(), 'quorbel-upgrade-root-'));
  cpSync(WEB_ROOT, root, { recursive: true });
});
after(() => rmSync(root, { recursive: true, force: true }));

const version = () => JSON.parse(readFileSync(join(root, '_app/version.json'), 'utf8')).version;

/** Serves a new build of the worker, and has the page's registration look for it. */
async function serveWorker(page: Page, v: string): Promise<void> {
  writeFileSync(join(root, 'service-worker.js'), workerSource(v, precacheList(root)));
  await page.evaluate(async () => (await navigator.serviceWorker.getRegistration())!.update());
}

/** Serves a new build of the worker and waits until it waits. */
async function newWorker(page: Page, v: string): Promise<void> {
  await serveWorker(page, v);
  await until(
    () =>
      page.evaluate(
        async () =>
          (await navigator.serviceWorker.getRegistration())?.waiting?.state === 'installed'
      ),
    20000,
    `worker ${v} waiting`
  );
}

/** The worker's caches (the map views keep caches of their own). */
const caches = (page: Page): Promise<string[]> =>
  page.evaluate(async () => (await globalThis.caches.keys()).filter((n) => n.startsWith('cache-')));
const count = (lines: string[], text: string) => lines.filter((l) => l.includes(text)).length;

/**
 * The signed-in page on a mission, controlled by the worker's first install from a
 * registration made in the page, then loaded again so that the app finds it at start.
 */
async function firstInstall(): Promise<{ page: Page; app: string; doc: string }> {
  writeFileSync(
    join(root, 'service-worker.js'),
    readFileSync(join(WEB_ROOT, 'service-worker.js'), 'utf8')
  );
  const page = await signedIn(rig, { root, host: HOST, ownBrowser: true });
  const app = originOf(rig.s, HOST);
  const doc = await seed(rig, plainMission('Upgrade'));
  await page.goto(`${app}/missions/${doc}/outline`);
  await page.getByRole('button', { name: 'Menu' }).waitFor();
  // The test's own request routing would also hold the worker's requests.
  await rig.s.context.unrouteAll();
  await page.evaluate(() => ((window as Json).__sameLoad = true));
  await page.evaluate(async () => {
    await navigator.serviceWorker.register('/service-worker.js', { scope: '/' });
  });
  await page.waitForFunction(() => navigator.serviceWorker.controller !== null, null, {
    timeout: 30000
  });
  return { page, app, doc };
}

/** The page loaded again, now under the worker, with the app following its registration. */
async function reloaded(page: Page): Promise<void> {
  await page.reload();
  await page.getByRole('button', { name: 'Menu' }).waitFor();
  await until(
    () => page.evaluate(() => navigator.serviceWorker.controller !== null),
    10000,
    'the worker in control'
  );
}

/** Waits until the waiting worker was told to take over. */
const toldToSkipWaiting = () =>
  until(
    async () => count(rig.s.console, '[SW] Calling skipWaiting()') === 1,
    20000,
    'the handover'
  );

// The handover itself (the old version's cache gone, one reload) is the worker's own
// test; here the page's side ends at the message the worker receives.
describe('offline worker in the app', () => {
  it('a first install takes over without a reload; a waiting version shows the dot at once and on a new page; "Reload app" tells it to take over', async () => {
    const { page, app, doc } = await firstInstall();
    // The first install takes the page over; that is no upgrade and no reload.
    assert.deepEqual(await caches(page), [`cache-${version()}`]);
    await page.waitForTimeout(300);
    assert.equal(await page.evaluate(() => (window as Json).__sameLoad), true);
    assert.equal(await page.getByTestId('update-dot').count(), 0);
    assert.equal(count(rig.s.console, '[SW] Controller changed, reloading page'), 0);
    await reloaded(page);

    await newWorker(page, '2000000000002');
    await page.getByTestId('update-dot').waitFor();
    const second = await rig.s.context.newPage();
    await second.goto(`${app}/missions/${doc}/outline`);
    await second.getByTestId('update-dot').waitFor();
    await second.close();

    await page.getByRole('button', { name: 'Menu' }).click();
    await page.getByRole('menuitem', { name: 'Reload app' }).click();
    await toldToSkipWaiting();
    assert.equal(
      count(rig.s.console, '[UpgradeState] Triggering upgrade - sending SKIP_WAITING'),
      1
    );
  });

  it('the mission list takes a version that comes to wait while it shows', async () => {
    const { page, app } = await firstInstall();
    await reloaded(page);
    await page.goto(`${app}/missions`);
    await page.getByTestId('new-mission').waitFor();
    await newWorker(page, '2000000000002').catch(() => {});
    await toldToSkipWaiting();
    assert.equal(
      count(rig.s.console, '[MissionList] Upgrade available, auto-triggering reload'),
      1
    );
  });

  it('no page registers the worker; the demo does not look for one', async () => {
    const page = await signedIn(rig, { root, host: HOST, ownBrowser: true });
    const doc = await seed(rig, plainMission('Without'));
    await page.goto(`${originOf(rig.s, HOST)}/missions/${doc}/outline`);
    await page.getByRole('button', { name: 'Menu' }).waitFor();
    await until(
      async () => count(rig.s.console, '[SW] No registration found') > 0,
      10000,
      'the lookup'
    );
    await page.waitForTimeout(1500);
    assert.equal(
      await page.evaluate(async () => (await navigator.serviceWorker.getRegistration()) ?? null),
      null
    );
    await rig.s.close();
    const demo = await signedIn(rig, { root, host: HOST, ownBrowser: true, mode: 'demo' });
    await demo.waitForTimeout(1500);
    assert.equal(
      await demo.evaluate(async () => (await navigator.serviceWorker.getRegistration()) ?? null),
      null
    );
    assert.equal(count(rig.s.console, '[SW]'), 0);
  });
});
