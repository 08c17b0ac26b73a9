// The page's start in Chromium: fresh profiles started many times beside a CPU load end on
// the sign-in page, and a browser storage that never answers, or an older version that
// another tab keeps open, ends on the start screen's message instead of a spinner.
import assert from 'node:assert/strict';
import { type ChildProcess, spawn } from 'node:child_process';
import { after, afterEach, before, describe, it } from 'node:test';
import type { Page } from 'playwright-core';
import { type Backend, control, startBackend, talkTo } from './double.ts';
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

const SIGN_IN_MS = 20000;
const signInShown = (page: Page) =>
  page.getByRole('button', { name: /Access code/ }).waitFor({ timeout: SIGN_IN_MS });
/**
 * Twenty starts each taking the sign-in's limit, with a fresh profile opened and closed
 * around each on a busy machine: the loop ends on a start that failed, not cut off.
 */
const STARTS_MS = 20 * (SIGN_IN_MS + 10_000);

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
  it(
    '20 starts of a fresh profile beside a CPU load each end on the sign-in page',
    {
      timeout: STARTS_MS
    },
    async () => {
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
    }
  );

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
      /Quorbel could not start\s+The browser's storage for this site did not answer within 2 seconds\.\s+Close the browser completely \(every window of it\) and open it again\./
    );
    assert.equal(await page.locator('.ql-spinner').isVisible(), false);
    // A reload keeps the browser's storage as stuck as it is: nothing offers one.
    assert.equal(await failure.getByRole('button').count(), 0);
    await lookAt(page, 'start-failure-storage');
  });

  it('a write that never finishes after the splash has gone shows the same message over the page', async () => {
    const started = await session(1500);
    const page = await started.context.newPage();
    await page.goto(`${started.server.url}/enrollment/sign-in`);
    await signInShown(page);
    // From now on no transaction of the page's databases finishes, as in a stuck storage.
    await page.evaluate(() =>
      Object.defineProperty(IDBTransaction.prototype, 'oncomplete', {
        configurable: true,
        set() {}
      })
    );
    await page.getByRole('button', { name: /Access code/ }).click();
    const failure = page.getByTestId('start-failure');
    await failure.waitFor();
    assert.equal(await failure.getAttribute('data-step'), 'storage');
    assert.match(await failure.innerText(), /did not answer within 2 seconds/);
    assert.equal(await page.getByTestId('start-failure-screen').isVisible(), true);
    await lookAt(page, 'start-failure-over-page');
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
    // The page goes on by itself once the other tab lets go: nothing to try again.
    assert.equal(await failure.getByRole('button').count(), 0);
    await lookAt(page, 'start-failure-blocked');
    // The page waits; it does not reload itself over and over.
    await page.waitForTimeout(1000);
    assert.equal(loads, 1);
    await other.evaluate(() => (window as unknown as { held: IDBDatabase }).held.close());
    await signInShown(page);
    assert.equal(await failure.count(), 0);
  });

  it('a server slow to answer before the mission list says so, offers to try again, and goes on', async () => {
    await control(backend, 'reset', {});
    const started = await session(1500);
    const setup = await started.context.newPage();
    await setup.goto(`${started.server.url}/internal`);
    await setup.waitForFunction(() => (window as unknown as Record<string, unknown>).__quorbelTest);
    await control(backend, 'invites', {
      code: 'SLOW4242',
      tenant_id: 'tenant-1',
      tenant_name: 'Brann'
    });
    const login = await setup.evaluate(
      (code) =>
        (
          window as unknown as {
            __quorbelTest: { inviteLogin(c: string): Promise<{ ok: boolean }> };
          }
        ).__quorbelTest.inviteLogin(code),
      'SLOW4242'
    );
    assert.equal(login.ok, true, JSON.stringify(login));
    await setup.close();
    await control(backend, 'faults', { path: '/api/tenant', delay_ms: 4000 });
    const page = await started.context.newPage();
    await page.goto(`${started.server.url}/missions`);
    const failure = page.getByTestId('start-failure');
    await failure.waitFor();
    assert.equal(await failure.getAttribute('data-step'), 'backend');
    assert.match(
      await failure.innerText(),
      /The server did not answer within 2 seconds\.\s+Check the connection\./
    );
    assert.equal(await failure.getByRole('button', { name: 'Try again' }).count(), 1);
    await lookAt(page, 'start-failure-backend');
    // The answer comes after all: the message goes, and the list shows.
    await failure.waitFor({ state: 'detached', timeout: 20000 });
    await page.getByText('Loading...').waitFor({ state: 'hidden', timeout: 20000 });
  });
});
