// The page's start in Chromium: fresh profiles started many times beside a CPU load end on
// the sign-in page, and a browser storage that never answers, or an older version that
// another tab keeps open, ends on the start screen's message instead of a spinner.
import assert from 'node:assert/strict';
import { type ChildProcess, spawn } from 'node:child_process';
import { after, afterEach, before, describe, it } from 'node:test';
import type { Page } from 'playwright-core';
import { type Backend, startBackend, talkTo } from './double.ts';
import { lookAt, openSession, type Session } from './harness.ts';

let backend: Backend;
let s: Session | undefined;

before(async () => {
  backend = await startBackend();
});
after(async () => {
  await backend?.close();
});
afterEach(async () => {
  await s?.close();
  s = undefined;
});

/** A fresh profile whose pages talk to the double, with the start's limit shortened. */
async function session(limitMs?: number): Promise<Session> {
  s = await openSession();
  await talkTo(s, backend);
  if (limitMs !== undefined)
    await s.context.addInitScript((ms) => {
      (window as unknown as { __QUORBEL_START_LIMIT_MS__: number }).__QUORBEL_START_LIMIT_MS__ = ms;
    }, limitMs);
  return s;
}

const signInShown = (page: Page) =>
  page.getByRole('button', { name: /Access code/ }).waitFor({ timeout: 20000 });

/** Busy processes beside the browser, for as long as the test runs. */
function cpuLoad(count: number): () => void {
  const busy: ChildProcess[] = Array.from({ length: count }, () =>
    spawn(process.execPath, ['-e', 'for (;;);'], { stdio: 'ignore' })
  );
  return () => {
    for (const child of busy) child.kill();
  };
}

describe('the start', () => {
  it('20 starts of a fresh profile beside a CPU load each end on the sign-in page', async () => {
    const stop = cpuLoad(2);
    try {
      for (let i = 0; i < 20; i++) {
        const started = await session();
        const page = await started.context.newPage();
        await page.goto(`${started.server.url}/enrollment/sign-in`);
        await signInShown(page);
        assert.equal(await page.getByTestId('start-failure').count(), 0, `start ${i}`);
        await started.close();
        s = undefined;
      }
    } finally {
      stop();
    }
  });

  it('a browser storage that never answers ends on what failed and what to do', async () => {
    const started = await session(1500);
    // Every open of the page's databases stays pending, as in a stuck browser storage.
    await started.context.addInitScript(() => {
      IDBFactory.prototype.open = function () {
        return {} as IDBOpenDBRequest;
      };
    });
    const page = await started.context.newPage();
    await page.goto(`${started.server.url}/enrollment/sign-in`);
    const failure = page.getByTestId('start-failure');
    await failure.waitFor();
    assert.equal(await failure.getAttribute('data-step'), 'storage');
    assert.match(
      await failure.innerText(),
      /Quorbel could not start\s+The browser's storage for this site did not answer within 2 seconds\.\s+Close the other tabs and windows of Quorbel and try again\./
    );
    assert.equal(await page.locator('.ql-spinner').isVisible(), false);
    await lookAt(page, 'start-failure-storage');
    // The wait starts before the click: the reload it causes may end before the click returns.
    await Promise.all([
      page.waitForEvent('load'),
      page.getByRole('button', { name: 'Try again' }).click()
    ]);
    await failure.waitFor();
  });

  it('an older version kept open by another tab says so, and the start goes on once it closes', async () => {
    const started = await session(1500);
    // The other tab: the configuration database at version 1, not closed on a version change.
    const other = await started.context.newPage();
    // A file of the site that is not the app, so that only the test's script opens it.
    await other.goto(`${started.server.url}/logo.svg`);
    await other.evaluate(
      () =>
        new Promise<void>((resolve, reject) => {
          const open = indexedDB.open('quorbel-config', 1);
          open.onupgradeneeded = () => open.result.createObjectStore('config', { keyPath: 'id' });
          open.onsuccess = () => {
            (window as unknown as { held: IDBDatabase }).held = open.result;
            resolve();
          };
          open.onerror = () => reject(open.error);
        })
    );
    const page = await started.context.newPage();
    let loads = 0;
    page.on('load', () => loads++);
    await page.goto(`${started.server.url}/enrollment/sign-in`);
    const failure = page.getByTestId('start-failure');
    await failure.waitFor();
    assert.equal(await failure.getAttribute('data-step'), 'storage-blocked');
    assert.match(
      await failure.innerText(),
      /Another tab or window of Quorbel keeps an older version of this site's storage open\.\s+Close or reload the other tabs/
    );
    await lookAt(page, 'start-failure-blocked');
    // The page waits; it does not reload itself over and over.
    await page.waitForTimeout(1000);
    assert.equal(loads, 1);
    await other.evaluate(() => (window as unknown as { held: IDBDatabase }).held.close());
    await signInShown(page);
    assert.equal(await failure.count(), 0);
  });
});
