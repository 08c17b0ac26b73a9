// Pages left while they start, in Chromium with its back/forward cache on (as in a
// user's browser): a left page is kept frozen, and must leave no database work that the
// next page waits on. A fresh profile leaves the login page the moment it opens the
// configuration database for the first time and opens the sign-in page; a signed-in
// device leaves a mission while it loads and opens the mission list. Every load answers
// within the start's limit: neither the splash for ever nor the start screen's message.
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, afterEach, before, describe, it } from 'node:test';
import { chromium, type Page } from 'playwright-core';
import { startServer } from '../../tools/serve.ts';
import {
  type Backend,
  commitPatches,
  control,
  resetToTenant,
  selfSignedTls,
  settingsPatch,
  startBackend,
  talkTo
} from './double.ts';
import { MAPPED_HOST, openSession, type Session, WEB_ROOT } from './harness.ts';

const BOT_CHECK_HOST = 'bot-check.quorbel-test.example';
const TENANT = 'tenant-1';
const BOUNDS = { north: 59.92, south: 59.9, east: 10.76, west: 10.72 };
/** The start's limit, and the slack of a busy machine after it. */
const ANSWER_MS = 10_000 + 5_000;
const LOOPS = 20;
/**
 * A loop's time when each of its loads takes the limit, with what a busy machine spends
 * around them (a browser launched and closed, a sign-in's pages): so that the loops end
 * on the tally of what did not answer, not on the test's timeout, however slow they are.
 */
const loopsMs = (loadsPerLoop: number, aroundMs: number) =>
  LOOPS * (loadsPerLoop * ANSWER_MS + aroundMs);

let backend: Backend;
let s: Session | undefined;

before(async () => {
  backend = await startBackend({ tls: await selfSignedTls('127.0.0.1') });
});
after(async () => {
  await backend?.close();
});
afterEach(async () => {
  await s?.close();
  s = undefined;
});

async function session(): Promise<Session> {
  s = await openSession({
    backForwardCache: true,
    ignoreHTTPSErrors: true,
    hostRules: [`MAP ${BOT_CHECK_HOST} 127.0.0.1:${backend.port}`]
  });
  await talkTo(s, backend);
  return s;
}

type Outcome = 'answered' | 'message' | 'stuck';

/** Within the limit and its slack: what the page was waiting for, the start screen's message, or neither. */
async function outcome(
  page: Page,
  answered: { selector: string; text?: string }
): Promise<Outcome> {
  const seen = await page
    .waitForFunction(
      ({ selector, text }) =>
        [...document.querySelectorAll(selector)].some((e) => e.textContent?.includes(text ?? ''))
          ? 'answered'
          : document.querySelector('[data-testid="start-failure"]')
            ? 'message'
            : false,
      answered,
      { timeout: ANSWER_MS, polling: 100 }
    )
    .then((handle) => handle.jsonValue() as Promise<Outcome>)
    .catch(() => 'stuck' as const);
  return seen;
}

/**
 * Each load's outcome; the loop fails with the list should any load not answer: one
 * that ended on the start's message is stuck as well, only no longer silent.
 */
function tally(outcomes: Outcome[]): void {
  const failed = outcomes.flatMap((o, i) => (o === 'answered' ? [] : [`${i + 1}: ${o}`]));
  assert.deepEqual(failed, [], `loads of ${outcomes.length} that did not answer`);
}

describe('pages left while they start, with the back/forward cache', () => {
  it(
    `a fresh profile leaving the login page as it opens its storage, ${LOOPS} times`,
    { timeout: loopsMs(1, 15_000) },
    async () => {
      const server = await startServer({ root: WEB_ROOT });
      const outcomes: Outcome[] = [];
      try {
        for (let i = 0; i < LOOPS; i++) {
          // A profile on disk, as a user's: its first open (an upgrade from nothing) takes
          // the while that the login page is left in.
          const dir = mkdtempSync(join(tmpdir(), 'quorbel-profile-'));
          const context = await chromium.launchPersistentContext(dir, {
            executablePath: '/usr/bin/chromium',
            headless: true,
            ignoreDefaultArgs: ['--disable-back-forward-cache'],
            args: [
              '--no-sandbox',
              '--disable-gpu',
              `--host-resolver-rules=MAP ${MAPPED_HOST} 127.0.0.1`
            ]
          });
          try {
            await context.addInitScript((origin) => {
              (window as unknown as Record<string, unknown>).__QUORBEL_API_ORIGIN__ = origin;
            }, backend.origin);
            // The user goes on to the sign-in page the moment the login page asks for its
            // configuration database, before any answer.
            await context.addInitScript(() => {
              if (location.pathname !== '/enrollment/login') return;
              const open = IDBFactory.prototype.open;
              IDBFactory.prototype.open = function (this: IDBFactory, ...args: [string, number?]) {
                const request = open.apply(this, args);
                if (args[0] === 'quorbel-config') location.assign('/enrollment/sign-in');
                return request;
              } as typeof open;
            });
            const page = context.pages()[0] ?? (await context.newPage());
            await page.goto(`${server.url}/enrollment/login`, { waitUntil: 'commit' });
            await page.waitForURL(/\/enrollment\/sign-in$/);
            outcomes.push(await outcome(page, { selector: 'button', text: 'Access code' }));
          } finally {
            await context.close();
            rmSync(dir, { recursive: true, force: true });
          }
        }
      } finally {
        await server.close();
      }
      tally(outcomes);
    }
  );

  it(
    `a device leaving a mission while it loads for the mission list, ${LOOPS} times`,
    { timeout: loopsMs(2, 5_000) },
    async () => {
      await resetToTenant(backend, TENANT, BOUNDS);
      const doc = randomUUID();
      const settings = {
        name: 'Harbour fire',
        kind: 'other',
        start_at: new Date().toISOString(),
        bounds: BOUNDS,
        labels: []
      };
      await commitPatches(backend, doc, [settingsPatch(doc, settings)], TENANT);
      await control(backend, 'invites', {
        code: 'LEAV4242',
        tenant_id: TENANT,
        tenant_name: 'Brann',
        device_name: 'Tanker 3'
      });
      const started = await session();
      const page = await started.context.newPage();
      await page.goto(`${started.server.url}/enrollment/sign-in`);
      await page.getByRole('button', { name: /Access code/ }).click();
      await page.getByRole('textbox').fill('LEAV4242');
      await page.getByRole('button', { name: 'Activate device' }).click();
      await page.waitForURL((u) => u.pathname === '/missions');
      const outcomes: Outcome[] = [];
      for (let i = 0; i < LOOPS; i++) {
        await page.goto(`${started.server.url}/missions`, { waitUntil: 'load' });
        const listed = await outcome(page, { selector: `[data-document-id="${doc}"]` });
        outcomes.push(listed);
        if (listed !== 'answered') continue;
        await page.goto(`${started.server.url}/missions/${doc}/outline`, { waitUntil: 'load' });
        // Left as soon as the mission shows that it loads, or that it has loaded.
        await page
          .waitForFunction(
            () =>
              document.body.innerText.includes('Loading mission') ||
              !!document.querySelector('nav[aria-label="pages"]'),
            undefined,
            { timeout: ANSWER_MS, polling: 20 }
          )
          .catch(() => {});
      }
      tally(outcomes);
      // Back to the mission last left while it loaded: shown again, it opens its storage
      // anew (or starts again) and loads.
      await page.goto(`${started.server.url}/missions`, { waitUntil: 'load' });
      await page.goBack({ waitUntil: 'commit' });
      await page.locator('nav[aria-label="pages"]').waitFor({ timeout: ANSWER_MS });
    }
  );
});
