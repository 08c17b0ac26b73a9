// The workspace shell in demo mode in Chromium against the double: the list's address
// leads to the start page, the menu button's 5000 ms hold, the local-write notice of the
// diagnostic switch, the start-up render check reaching the backend log, and the
// tutorial's two bubbles.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import type { Page } from 'playwright-core';
import { control, type Json } from './double.ts';
import { joinedMission, openShellSession, plainMission, shellRig, until } from './shellSession.ts';

const rig = shellRig();
const OSLO = { north: 59.92327, south: 59.90604, east: 10.76745, west: 10.71664 };

const pageNow = (page: Page): Promise<number> => page.evaluate(() => Date.now());

describe('demo mode', () => {
  it('"/missions" lands on the start page', async () => {
    const s = await openShellSession(rig, { mode: 'demo' });
    // The start page's demo start is held back, so the address stays on "/".
    await control(rig.backend, 'faults', { path: '/open/start-demo', delay_ms: 10000, times: 1 });
    const page = await s.context.newPage();
    await page.goto(`${s.server.url}/missions`);
    await page.waitForURL((url) => url.pathname === '/');
    await until(async () =>
      (await control(rig.backend, 'log')).requests.some((r: Json) => r.path === '/open/start-demo')
    );
  });

  it('a demo mission: the render check passes at /api/echo, a 4999 ms hold opens the menu and 5000 ms does not, failing writes raise the notice after 10 s', async () => {
    const s = await openShellSession(rig, { mode: 'demo' });
    await s.context.clock.install();
    const page = await s.context.newPage();
    await page.goto(`${s.server.url}/?area=oslo`);
    await joinedMission(rig, page, { ...plainMission('Demo'), bounds: OSLO });

    // The start-up check, judged by the browser's own compositing.
    await until(async () =>
      (await control(rig.backend, 'echoes')).echoes.some(
        (e: Json) => e.body?.event === 'startup.rendercompat'
      )
    );
    const [check] = (await control(rig.backend, 'echoes')).echoes.filter(
      (e: Json) => e.body?.event === 'startup.rendercompat'
    );
    assert.equal(check.body.log_payload, true);
    assert.equal(check.body.payload.passedBlendTest, true, JSON.stringify(check.body.payload));
    assert.deepEqual(
      check.body.payload.blendTest.map((r: Json) => r.name),
      ['multiply', 'screen', 'normal', 'multiply_screen', 'multiply_normal', 'screen_normal', 'all']
    );

    // The menu button's hold, on the page clock.
    const menuButton = page.getByRole('button', { name: 'Menu' });
    const menu = page.getByTestId('mission-menu');
    const box = (await menuButton.boundingBox())!;
    const hold = async (ms: number) => {
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.clock.pauseAt((await pageNow(page)) + 5000);
      await page.mouse.down();
      await page.clock.runFor(ms);
      await page.mouse.up();
      await page.clock.resume();
    };
    await hold(4999);
    await menu.waitFor();
    await menuButton.click();
    await menu.waitFor({ state: 'detached' });
    await hold(5000);
    await page.waitForTimeout(500);
    assert.equal(await menu.count(), 0);

    // The diagnostic switch: writes fail from now on, and the last one that went
    // through is 10 s old before the notice shows.
    const writeOnce = () =>
      page.evaluate(() => {
        const opened = (window as Json).__quorbelMission;
        opened.model.setMapSettings({ description: String(Date.now()) });
        opened.model.commit();
      });
    await writeOnce();
    await until(() =>
      page.evaluate(() => (window as Json).__quorbelMission.replica.getLastCommitTime() > 0)
    );
    const lastWritten: number = await page.evaluate(() =>
      (window as Json).__quorbelMission.replica.getLastCommitTime()
    );
    await page.evaluate(() => localStorage.setItem('quorbel-debug-fail-writes', '1'));
    await writeOnce();
    const notice = page.getByTestId('notice');
    await until(async () => (await pageNow(page)) > lastWritten + 8500, 15000);
    assert.equal(await notice.count(), 0, 'a notice before 10 s');
    await notice.waitFor({ timeout: 5000 });
    assert.ok((await pageNow(page)) >= lastWritten + 10000);
    assert.equal(await notice.textContent(), 'Cannot save on this device');
    assert.equal(await notice.getAttribute('data-source'), 'local-write');
  });

  it('the tutorial: two bubbles, each closed by its button or its target, then never again', async () => {
    const s = await openShellSession(rig, { mode: 'demo' });
    const page = await s.context.newPage();
    await page.goto(`${s.server.url}/?area=oslo`);
    await joinedMission(rig, page, { ...plainMission('Demo'), bounds: OSLO });
    const seenRecord = () =>
      page.evaluate(
        () =>
          new Promise<unknown>((resolve, reject) => {
            const open = indexedDB.open('quorbel-config');
            open.onerror = () => reject(open.error);
            open.onsuccess = () => {
              const get = open.result
                .transaction('config')
                .objectStore('config')
                .get('demo-tutorial-seen');
              get.onsuccess = () => {
                open.result.close();
                resolve(get.result ?? null);
              };
            };
          })
      );
    const toolbarBubble = page.getByTestId('demo-tutorial-toolbar');
    const menuBubble = page.getByTestId('demo-tutorial-menu');
    await toolbarBubble.waitFor();
    await menuBubble.waitFor();
    assert.equal(await toolbarBubble.locator('p').textContent(), 'Draw on the map or add photos.');
    assert.equal(
      await menuBubble.locator('p').textContent(),
      'Invite others. Changes are shared live.'
    );

    // The toolbar's bubble by its button; the menu's by a click on the menu button,
    // which still opens the menu.
    await toolbarBubble.getByRole('button', { name: 'Got it' }).click();
    await toolbarBubble.waitFor({ state: 'detached' });
    assert.equal(await seenRecord(), null, 'marked with one bubble still open');
    await page.getByRole('button', { name: 'Menu' }).click();
    await menuBubble.waitFor({ state: 'detached' });
    await page.getByTestId('mission-menu').waitFor();
    await until(async () => (await seenRecord()) !== null);
    const seen = (await seenRecord()) as Json;
    assert.equal(typeof seen.seenAt, 'number');

    await page.reload();
    await page.getByRole('button', { name: 'Menu' }).waitFor();
    await page.waitForTimeout(1000);
    assert.equal((await toolbarBubble.count()) + (await menuBubble.count()), 0);
  });
});
