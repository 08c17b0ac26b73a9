// The offline worker's start in Debian's Chromium: the first page shown (the start-up
// splash gone) when "/" comes from the worker's cache with no server at all, against a
// start without worker from a server that delays each answer by 200 ms. Goals: under
// 1 s, and under half the delayed start. Prints figures; expects the test build in
// build-test/ (tools/build-test.ts).
import { createServer, request, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import type { Page } from 'playwright-core';
import { openSession, type Session } from '../tests/browser/harness.ts';
import { figureLine } from './figure.ts';

const ROUNDS = 5;
const DELAY_MS = 200;
const GOAL_MS = 1000;
// No request reaches a backend before the first page shows; the origin only has to parse.
const API_ORIGIN = 'http://127.0.0.1:9';

/** A server in front of `port` that holds back every answer by DELAY_MS. */
async function delayingProxy(port: number): Promise<{ port: number; close(): Promise<void> }> {
  const server: Server = createServer((req, res) => {
    setTimeout(() => {
      const upstream = request(
        { host: '127.0.0.1', port, path: req.url, method: req.method, headers: req.headers },
        (answer) => {
          res.writeHead(answer.statusCode ?? 502, answer.headers);
          answer.pipe(res);
        }
      );
      upstream.on('error', () => res.writeHead(502).end());
      req.pipe(upstream);
    }, DELAY_MS);
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    port: (server.address() as AddressInfo).port,
    close: () =>
      new Promise<void>((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      })
  };
}

async function session(): Promise<Session> {
  const s = await openSession();
  await s.context.addInitScript((origin) => {
    (window as unknown as { __QUORBEL_API_ORIGIN__: string }).__QUORBEL_API_ORIGIN__ = origin;
  }, API_ORIGIN);
  return s;
}

/** Milliseconds from navigation start until the splash is gone. */
async function firstPageMs(page: Page, url: string): Promise<number> {
  await page.goto(url, { waitUntil: 'commit' });
  await page.waitForFunction(() => document.getElementById('initial-loader') === null, null, {
    polling: 10,
    timeout: 30000
  });
  return page.evaluate(() => performance.now());
}

const median = (values: number[]) => [...values].sort((a, b) => a - b)[values.length >> 1]!;

const delayed: number[] = [];
for (let round = 0; round < ROUNDS; round++) {
  const s = await session();
  const proxy = await delayingProxy(s.server.port);
  const page = await s.context.newPage();
  delayed.push(await firstPageMs(page, `http://127.0.0.1:${proxy.port}/`));
  await proxy.close();
  await s.close();
}

const cached: number[] = [];
for (let round = 0; round < ROUNDS; round++) {
  const s = await session();
  const app = `http://app.localhost:${s.server.port}`;
  const page = await s.context.newPage();
  await page.goto(`${app}/`);
  await page.evaluate(async () => {
    await navigator.serviceWorker.register('/service-worker.js');
    await navigator.serviceWorker.ready;
  });
  await page.waitForFunction(() => navigator.serviceWorker.controller !== null);
  await page.goto(`${app}/`); // "/" through the worker, so that it is stored
  await page.close();
  await s.server.close();
  const offline = await s.context.newPage();
  cached.push(await firstPageMs(offline, `${app}/`));
  await s.close();
}

const fmt = (ms: number) => `${ms.toFixed(0)} ms`;
const fromCache = median(cached);
const fromDelayed = median(delayed);
console.log(
  `[bench] first page, no worker, ${DELAY_MS} ms per answer: median ${fmt(fromDelayed)} (${delayed.map(fmt).join(', ')})`
);
console.log(
  `[bench] first page from the worker's cache, no server: median ${fmt(fromCache)} (${cached.map(fmt).join(', ')})`
);
console.log(`[bench] goal: under ${GOAL_MS} ms ${fromCache < GOAL_MS ? 'met' : 'MISSED'}`);
console.log(figureLine('offline-first-page', fromCache / fromDelayed, 0.5));
