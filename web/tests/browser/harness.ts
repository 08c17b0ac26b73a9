// Debian's Chromium driven headless by playwright-core, in a throw-away profile, against
// the built web root served on loopback by the test itself.
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { type BrowserContext, chromium, type Page } from 'playwright-core';
import { type StaticServer, startServer } from '../../tools/serve.ts';

/** The release build's web root (tools/build-test.ts). */
export const RELEASE_WEB_ROOT = join(import.meta.dirname, '..', '..', 'build-release');

export const WEB_ROOT = join(
  import.meta.dirname,
  '..',
  '..',
  process.env.QUORBEL_WEB_OUT ?? 'build-test'
);

/** Host names that the browser resolves to 127.0.0.1. */
export const MAPPED_HOST = 'app.quorbel-test.example';
export const LOCALHOST_NAME = 'web.localhost';

export interface Session {
  server: StaticServer;
  context: BrowserContext;
  /** Console lines of every page of the context, in order. */
  console: string[];
  close(): Promise<void>;
}

export async function openSession(
  options: {
    locale?: string;
    viewport?: { width: number; height: number };
    /** More host-resolver rules ("MAP host 127.0.0.1:PORT"). */
    hostRules?: string[];
    /** Accept the test's self-signed certificates. */
    ignoreHTTPSErrors?: boolean;
    /** The web root to serve (the test build's by default). */
    root?: string;
    /** The page that answers paths without a file (the static host's "404.html" by default). */
    fallbackPage?: string;
    /** More Chromium switches. */
    args?: string[];
  } = {}
): Promise<Session> {
  const dir = mkdtempSync(join(tmpdir(), 'quorbel-browser-'));
  for (const sub of ['home', 'tmp', 'config', 'cache', 'data', 'profile'])
    mkdirSync(join(dir, sub), { recursive: true });
  const server = await startServer({
    root: options.root ?? WEB_ROOT,
    fallbackPage: options.fallbackPage
  });
  const context = await chromium.launchPersistentContext(join(dir, 'profile'), {
    executablePath: '/usr/bin/chromium',
    headless: true,
    locale: options.locale ?? 'en-US',
    viewport: options.viewport ?? { width: 1280, height: 800 },
    timeout: 30000,
    ignoreHTTPSErrors: options.ignoreHTTPSErrors ?? false,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
      '--disable-features=HttpsUpgrades,HttpsFirstBalancedModeAutoEnable',
      `--host-resolver-rules=${[
        ...(options.hostRules ?? []),
        `MAP ${MAPPED_HOST} 127.0.0.1`,
        `MAP ${LOCALHOST_NAME} 127.0.0.1`
      ].join(', ')}`,
      ...(options.args ?? [])
    ],
    env: {
      PATH: process.env.PATH ?? '/usr/bin:/bin',
      HOME: join(dir, 'home'),
      TMPDIR: join(dir, 'tmp'),
      XDG_CONFIG_HOME: join(dir, 'config'),
      XDG_CACHE_HOME: join(dir, 'cache'),
      XDG_DATA_HOME: join(dir, 'data')
    }
  });
  context.setDefaultTimeout(20000);
  const lines: string[] = [];
  const watch = (page: Page) => page.on('console', (m) => lines.push(m.text()));
  context.pages().forEach(watch);
  context.on('page', watch);
  return {
    server,
    context,
    console: lines,
    async close() {
      await context.close();
      await server.close();
      rmSync(dir, { recursive: true, force: true });
    }
  };
}

/** Resolves once the root layout has mounted (it writes the layout lines). */
export async function layoutMounted(page: Page): Promise<void> {
  await page.waitForFunction(
    () => document.documentElement.style.getPropertyValue('--gl-viewport-right') !== ''
  );
}

export async function splashGone(page: Page): Promise<void> {
  await page.waitForFunction(() => document.getElementById('initial-loader') === null);
}

/** Polls `check` every 100 ms until it holds; throws "<what> not met in time" after `timeout`. */
export const until = async (check: () => Promise<boolean>, timeout = 30000, what = 'condition') => {
  const end = Date.now() + timeout;
  while (!(await check())) {
    if (Date.now() > end) throw new Error(`${what} not met in time`);
    await new Promise((r) => setTimeout(r, 100));
  }
};
