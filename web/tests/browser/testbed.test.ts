import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import {
  layoutMounted,
  openSession,
  RELEASE_WEB_ROOT,
  type Session,
  splashGone
} from './harness.ts';

const notFound = async (s: Session, path: string) => {
  const page = await s.context.newPage();
  await page.goto(`${s.server.url}${path}`);
  await splashGone(page);
  const shown = {
    status: await page.locator('h1').textContent(),
    message: await page.locator('main p').first().textContent(),
    beds: await page.locator('[data-testbed]').count()
  };
  await page.close();
  return shown;
};

describe('the test pages of a release build', () => {
  let s: Session;
  before(async () => {
    s = await openSession({ root: RELEASE_WEB_ROOT });
  });
  after(async () => {
    await s?.close();
  });

  for (const path of ['/frame-test', '/mission-sync-test?backend=http://127.0.0.1:9&doc=x'])
    it(`answers ${path.split('?')[0]} as not found`, async () => {
      assert.deepEqual(await notFound(s, path), { status: '404', message: 'Not Found', beds: 0 });
    });

  it('keeps the empty test-bed routes of the route table', async () => {
    for (const path of ['/draw-test', '/ipad-test', '/scanbed']) {
      const page = await s.context.newPage();
      await page.goto(`${s.server.url}${path}`);
      // The route renders nothing: the root layout mounts and no error page shows.
      await layoutMounted(page);
      assert.equal(await page.locator('h1').count(), 0, path);
      await page.close();
    }
  });

  it('has no automation hooks', async () => {
    const page = await s.context.newPage();
    await page.goto(`${s.server.url}/internal`);
    await splashGone(page);
    assert.equal(await page.evaluate(() => '__quorbelTest' in window), false);
    await page.close();
  });
});
