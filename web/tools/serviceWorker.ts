// Writes "/service-worker.js" from the finished web root: the build version, and the
// precache list of every build file under "/_app/immutable/" and the static files.
import { readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join, relative, sep } from 'node:path';
import { isLoopbackHost, workerAnswers, workerBasePath } from '../src/lib/offline/workerRules.ts';

export const WORKER_FILE = 'service-worker.js';

/** Files of the web root the worker never precaches ("/" is no file). */
export const NOT_PRECACHED = ['/index.html', '/404.html', '/_app/version.json', `/${WORKER_FILE}`];

function filesUnder(dir: string): string[] {
  return readdirSync(dir, { recursive: true, withFileTypes: true })
    .filter((entry) => entry.isFile())
    .map((entry) => '/' + relative(dir, join(entry.parentPath, entry.name)).split(sep).join('/'));
}

// Code-point order, except that names beginning with "_" (the host's own files) go last.
const staticOrder = (a: string, b: string) => {
  const ua = a.startsWith('/_');
  const ub = b.startsWith('/_');
  if (ua !== ub) return ua ? 1 : -1;
  return a < b ? -1 : a > b ? 1 : 0;
};

/** The precache list: the immutable build files, then the static files, in that order. */
export function precacheList(webRoot: string): string[] {
  const all = filesUnder(webRoot);
  const immutable = all.filter((p) => p.startsWith('/_app/immutable/')).sort();
  const statics = all
    .filter((p) => !p.startsWith('/_app/') && !NOT_PRECACHED.includes(p))
    .sort(staticOrder);
  return [...immutable, ...statics];
}

export function buildVersion(webRoot: string): string {
  const version = JSON.parse(readFileSync(join(webRoot, '_app/version.json'), 'utf8')).version;
  if (typeof version !== 'string' || version === '')
    throw new Error('postbuild: _app/version.json has no version');
  return version;
}

// A rule's source as the worker runs it (the blanks left where types stood go).
const source = (rule: (...args: never[]) => unknown) =>
  rule.toString().replace(/[ \t]+(?=[,)\n])/g, '');

/** The worker's source for a version and a precache list. */
export function workerSource(version: string, entries: readonly string[]): string {
  return `// The offline worker of build ${version}, written after the build.
'use strict';
const VERSION = ${JSON.stringify(version)};
const CACHE = 'cache-' + VERSION;
const ENTRIES = ${JSON.stringify(entries)};
const workerAnswers = ${source(workerAnswers)};
const isLoopbackHost = ${source(isLoopbackHost)};
const workerBasePath = ${source(workerBasePath)};
const BASE = workerBasePath(self.location.pathname);
const PRECACHED = new Set(ENTRIES.map((p) => BASE + p));

self.addEventListener('install', (event) => {
  console.log('[SW] Installing service worker version:', VERSION);
  event.waitUntil(
    (async () => {
      const cache = await caches.open(CACHE);
      console.log('[SW] Caching', ENTRIES.length, 'assets...');
      // One step, all or nothing: a single failing entry fails the installation, and
      // the failed version leaves no cache behind.
      try {
        await cache.addAll(ENTRIES.map((p) => BASE + p));
      } catch (failure) {
        console.log('[SW] Installation failed:', String(failure));
        await caches.delete(CACHE);
        throw failure;
      }
      console.log('[SW] All assets cached successfully');
    })()
  );
});

self.addEventListener('activate', (event) => {
  console.log('[SW] Activating service worker...');
  event.waitUntil(
    (async () => {
      for (const name of await caches.keys()) {
        if (name === CACHE) continue;
        console.log('[SW] Deleting old cache:', name);
        await caches.delete(name);
      }
      console.log('[SW] Old caches deleted');
      await self.clients.claim();
      console.log('[SW] Claimed all clients');
      const pages = await self.clients.matchAll({ type: 'window' });
      console.log('[SW] Notifying', pages.length, 'clients');
    })()
  );
});

self.addEventListener('message', (event) => {
  console.log('[SW] Received message:', event.data);
  if (event.data === 'SKIP_WAITING') {
    console.log('[SW] Calling skipWaiting()');
    self.skipWaiting();
  }
});

async function answer(request) {
  const url = new URL(request.url);
  if (isLoopbackHost(url.hostname)) return fetch(request);
  const cache = await caches.open(CACHE);
  if (PRECACHED.has(url.pathname)) {
    const stored = await cache.match(url.pathname);
    if (stored) return stored;
  }
  let response;
  try {
    response = await fetch(request);
  } catch (failure) {
    const stored = await cache.match(request);
    if (stored) return stored;
    throw failure;
  }
  // Not awaited: a failing store goes unnoticed.
  if (response.status === 200) cache.put(request, response.clone()).catch(() => undefined);
  return response;
}

self.addEventListener('fetch', (event) => {
  if (!workerAnswers(event.request, self.location.origin)) return;
  event.respondWith(answer(event.request));
});
`;
}

/** Writes the worker into the web root; answers the number of precache entries. */
export function writeWorker(webRoot: string): number {
  const entries = precacheList(webRoot);
  writeFileSync(join(webRoot, WORKER_FILE), workerSource(buildVersion(webRoot), entries));
  return entries.length;
}
