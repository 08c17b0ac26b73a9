// The offline worker in Chromium on "http://app.localhost": what it precaches, what it
// never stores or answers, a start with the servers gone, the update to a second
// version and a failed one, and a loopback page on which it stores nothing. No page
// registers the worker: the tests do.
import assert from 'node:assert/strict';
import { cpSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, relative, sep } from 'node:path';
import { after, afterEach, before, beforeEach, describe, it } from 'node:test';
import type { Page } from 'playwright-core';
import type { StaticServer } from '../../tools/serve.ts';
import { workerSource } from '../../tools/serviceWorker.ts';
import { type Backend, type Json, startBackend } from './double.ts';
import { openSession, type Session, WEB_ROOT } from './harness.ts';

/** The test's own listing: the immutable build files and the static files, less the four. */
function expectedEntries(root: string): string[] {
  const skip = new Set(['/index.html', '/404.html', '/_app/version.json', '/service-worker.js']);
  return readdirSync(root, { recursive: true, withFileTypes: true })
    .filter((e) => e.isFile())
    .map((e) => '/' + relative(root, join(e.parentPath, e.name)).split(sep).join('/'))
    .filter((p) => !skip.has(p) && (p.startsWith('/_app/immutable/') || !p.startsWith('/_app/')))
    .sort();
}

const register = (page: Page) =>
  page.evaluate(async () => {
    await navigator.serviceWorker.register('/service-worker.js');
    await navigator.serviceWorker.ready;
  });

const controlled = (page: Page) =>
  page.waitForFunction(() => navigator.serviceWorker.controller !== null);

/** Polls an asynchronous condition in the page (waitForFunction takes no promise). */
async function until(page: Page, condition: () => Promise<boolean>): Promise<void> {
  for (let i = 0; i < 200; i++) {
    if (await page.evaluate(condition)) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error('condition not met within 20 s');
}

const cacheNames = (page: Page): Promise<string[]> => page.evaluate(() => caches.keys());

const cachedPaths = (page: Page, name: string): Promise<string[]> =>
  page.evaluate(async (n) => {
    const cache = await caches.open(n);
    return (await cache.keys()).map((r) => {
      const url = new URL(r.url);
      return url.origin === location.origin ? url.pathname + url.search : r.url;
    });
  }, name);

/** Each probe's outcome: "ok <status>" or "failed". */
const probe = (page: Page, url: string, init: RequestInit = {}) =>
  page.evaluate(
    async ([u, i]) => {
      try {
        const r = await fetch(u as string, i as RequestInit);
        return `ok ${r.status}`;
      } catch {
        return 'failed';
      }
    },
    [url, init] as const
  );

let root: string;
let version: string;
let backend: Backend;
let s: Session;
let server: StaticServer;
let builtWorker: string;

before(() => {
  root = mkdtempSync(join(tmpdir(), 'quorbel-sw-root-'));
  cpSync(WEB_ROOT, root, { recursive: true });
  version = JSON.parse(readFileSync(join(root, '_app/version.json'), 'utf8')).version;
  builtWorker = readFileSync(join(root, 'service-worker.js'), 'utf8');
});
after(() => rmSync(root, { recursive: true, force: true }));

beforeEach(async () => {
  writeFileSync(join(root, 'service-worker.js'), builtWorker);
  backend = await startBackend();
  s = await openSession({ root, ownBrowser: true });
  server = s.server;
  await s.context.addInitScript((origin) => {
    (window as Json).__QUORBEL_API_ORIGIN__ = origin;
    // No install prompt: the install step dismisses itself and "/" ends on the sign-in.
    window.addEventListener('beforeinstallprompt', (e) => e.stopImmediatePropagation(), {
      capture: true
    });
  }, backend.origin);
});
afterEach(async () => {
  await s?.close();
  await backend?.close();
});

describe('offline worker', () => {
  it('precaches exactly the list, stores nothing it must not, and starts with the servers gone', async () => {
    const app = `http://app.localhost:${server.port}`;
    const page = await s.context.newPage();
    await page.goto(`${app}/`);
    await page.waitForURL(/\/enrollment\/login$/);
    await register(page);
    await controlled(page);
    assert.deepEqual(await cacheNames(page), [`cache-${version}`]);
    assert.deepEqual((await cachedPaths(page, `cache-${version}`)).sort(), expectedEntries(root));

    // "/" through the worker, online: stored for later.
    await page.goto(`${app}/`);
    await page.waitForURL(/\/enrollment\/login$/);
    const foreign = `http://127.0.0.1:${server.port}/logo.svg`;
    for (const [url, init] of [
      [`${app}/api/probe`, {}],
      [`${app}/admin-api/probe`, {}],
      [`${app}/signed-probe`, { headers: { Signature: 'sig1=:AA==:' } }],
      [foreign, { mode: 'no-cors' }]
    ] as const)
      assert.match(await probe(page, url, init), /^ok /, url);
    const stored = await cachedPaths(page, `cache-${version}`);
    assert.ok(stored.includes('/'), 'the shell page is stored');
    for (const never of ['/api/probe', '/admin-api/probe', '/signed-probe', foreign])
      assert.ok(!stored.includes(never), `${never} was stored`);

    // Both servers gone: a new load of "/" boots from the cache.
    await server.close();
    await backend.close();
    const offline = await s.context.newPage();
    await offline.goto(`${app}/`);
    await offline.waitForURL(/\/enrollment\/login$/);
    await offline.waitForFunction(() => document.getElementById('initial-loader') === null);
    for (const url of [`${app}/api/probe`, `${app}/admin-api/probe`, foreign])
      assert.equal(await probe(offline, url, url === foreign ? { mode: 'no-cors' } : {}), 'failed');
    assert.equal(
      await probe(offline, `${app}/signed-probe`, { headers: { Signature: 'sig1=:AA==:' } }),
      'failed'
    );
  });

  it('a second version waits until "SKIP_WAITING"; a 404 entry fails the next install', async () => {
    const app = `http://app.localhost:${server.port}`;
    const page = await s.context.newPage();
    await page.goto(`${app}/`);
    await register(page);
    await controlled(page);
    await page.evaluate(async () => {
      await (await caches.open('kartverket-tiles')).put('/tile-probe', new Response('tile'));
    });
    const list = expectedEntries(root);
    writeFileSync(join(root, 'service-worker.js'), workerSource('2000000000002', list));
    await page.evaluate(async () => {
      const registration = await navigator.serviceWorker.getRegistration();
      await registration!.update();
    });
    await until(page, async () => {
      const registration = await navigator.serviceWorker.getRegistration();
      return registration?.waiting?.state === 'installed';
    });
    assert.deepEqual(
      (await cacheNames(page)).sort(),
      ['cache-2000000000002', `cache-${version}`, 'kartverket-tiles'].sort()
    );
    const states = await page.evaluate(async () => {
      const registration = await navigator.serviceWorker.getRegistration();
      const states = [registration?.active?.scriptURL, registration?.waiting?.state];
      registration?.waiting?.postMessage('SKIP_WAITING');
      return states;
    });
    assert.equal(states[1], 'installed', JSON.stringify(states) + s.console.join('\n'));
    await until(
      page,
      async () => JSON.stringify(await caches.keys()) === '["cache-2000000000002"]'
    );

    // One entry answers 404 (the test server serves its fallback page for a missing
    // file, but answers 404 for a path leading out of its root): the installation
    // fails and the active worker stays.
    writeFileSync(
      join(root, 'service-worker.js'),
      workerSource('2000000000003', [...list, '/..%2Fno-such-file.js'])
    );
    const outcome = await page.evaluate(async () => {
      const registration = (await navigator.serviceWorker.getRegistration())!;
      await registration.update().catch(() => undefined);
      const installing = registration.installing;
      if (installing)
        await new Promise<void>((resolve) =>
          installing.addEventListener('statechange', () => {
            if (installing.state === 'redundant' || installing.state === 'installed') resolve();
          })
        );
      return {
        waiting: registration.waiting !== null,
        active: registration.active?.state,
        caches: await caches.keys()
      };
    });
    assert.deepEqual(outcome, {
      waiting: false,
      active: 'activated',
      caches: ['cache-2000000000002']
    });
  });

  it('on "localhost" it only passes requests to the network', async () => {
    const local = `http://localhost:${server.port}`;
    const page = await s.context.newPage();
    await page.goto(`${local}/`);
    await register(page);
    await controlled(page);
    await page.goto(`${local}/`);
    await page.waitForURL(/\/enrollment\/login$/);
    assert.match(await probe(page, `${local}/runtime-probe`), /^ok /);
    const stored = await cachedPaths(page, `cache-${version}`);
    assert.deepEqual(
      stored.filter((p) => p === '/' || p === '/runtime-probe' || p.startsWith('/enrollment')),
      []
    );
    // Offline, a precached file is not answered from the cache either.
    await server.close();
    assert.equal(await probe(page, `${local}/logo.svg`), 'failed');
  });
});
