// Debian's Chromium driven headless by playwright-core, a fresh browser context per
// session, against the built web root served on loopback by the test itself.
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  type Browser,
  type BrowserContext,
  chromium,
  type Locator,
  type Page
} from 'playwright-core';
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

export type Pointer = 'mouse' | 'touch';

/** The pointer a screen of this size has: phones are touch screens, wider ones have a mouse. */
export const pointerOf = (viewport: { width: number }): Pointer =>
  viewport.width < PHONE_MAX_WIDTH ? 'touch' : 'mouse';
const PHONE_MAX_WIDTH = 600;

// Headless Chromium has no pointing device of its own, and whether it then reports a
// mouse or none depends on the machine: every browser is told it has a mouse (hover,
// fine), and a touch context's emulation turns that into a touch screen (no hover,
// coarse, touch events) for its pages alone.
const MOUSE =
  '--blink-settings=primaryHoverType=2,availableHoverTypes=2,primaryPointerType=4,availablePointerTypes=4';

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
    /**
     * The size's real pointer: a mouse (hover, fine) or a touch screen (no hover, coarse,
     * touch events). A viewport narrower than a tablet is a phone, so touch by default.
     */
    pointer?: Pointer;
    /**
     * A browser of the session's own, closed with it: for tests whose map work keeps a
     * shared browser's GPU process busy after their context has closed, which on a small
     * machine starves the next session's frames, and for the offline worker's tests, whose
     * worker updates were seen to stall once in a shared browser on 2 cores.
     */
    ownBrowser?: boolean;
    /** A touch screen of a mobile device (touch events, coarse pointer, mobile viewport). */
    touch?: boolean;
    /**
     * Chromium's back/forward cache, which the automation turns off by default: a left
     * page is kept frozen, as in a user's browser.
     */
    backForwardCache?: boolean;
  } = {}
): Promise<Session> {
  const server = await startServer({
    root: options.root ?? WEB_ROOT,
    fallbackPage: options.fallbackPage
  });
  const shared = await browserFor(
    [
      `--host-resolver-rules=${[
        ...(options.hostRules ?? []),
        `MAP ${MAPPED_HOST} 127.0.0.1`,
        `MAP ${LOCALHOST_NAME} 127.0.0.1`
      ].join(', ')}`,
      ...(options.args ?? [])
    ],
    options.ownBrowser ?? false,
    options.backForwardCache ?? false
  );
  const viewport = options.viewport ?? { width: 1280, height: 800 };
  let context: BrowserContext;
  try {
    context = await shared.browser.newContext({
      locale: options.locale ?? 'en-US',
      viewport,
      hasTouch: options.touch || (options.pointer ?? pointerOf(viewport)) === 'touch',
      isMobile: options.touch ?? false,
      ignoreHTTPSErrors: options.ignoreHTTPSErrors ?? false
    });
  } catch (error) {
    await shared.release();
    await server.close();
    throw error;
  }
  context.setDefaultTimeout(20000);
  const lines: string[] = [];
  const watch = (page: Page) => page.on('console', (m) => lines.push(m.text()));
  context.on('page', watch);
  return {
    server,
    context,
    console: lines,
    async close() {
      try {
        // A context whose close hangs takes its browser down, so that the file can end.
        let timer: NodeJS.Timeout | undefined;
        const closed = await Promise.race([
          context.close().then(() => true),
          new Promise<boolean>((resolve) => {
            timer = setTimeout(() => resolve(false), CONTEXT_CLOSE_MS);
          })
        ]);
        clearTimeout(timer);
        if (!closed) await shared.discard();
        await server.close();
      } finally {
        await shared.release();
      }
    }
  };
}

// A browser start costs seconds of processor time, so the sessions of a test file
// share one Chromium per set of switches; each session is a fresh context of its own
// (its own storage, cookies and workers). A browser that no session uses is closed
// after a short while, so that a file's process can end.
const IDLE_CLOSE_MS = 500;
const CONTEXT_CLOSE_MS = 30000;

interface SharedBrowser {
  browser: Browser;
  /** Resolves once a browser of the session's own has closed. */
  release(): Promise<void>;
  /** Closes the browser for every session and never hands it out again. */
  discard(): Promise<void>;
}

const browsers = new Map<
  string,
  { started: Promise<Browser>; users: number; idle?: NodeJS.Timeout }
>();

let ownBrowsers = 0;

async function browserFor(
  switches: string[],
  own: boolean,
  backForwardCache: boolean
): Promise<SharedBrowser> {
  const key = own ? `own ${++ownBrowsers}` : JSON.stringify([switches, backForwardCache]);
  let entry = browsers.get(key);
  if (!entry) {
    const dir = mkdtempSync(join(tmpdir(), 'quorbel-browser-'));
    for (const sub of ['home', 'tmp', 'config', 'cache', 'data'])
      mkdirSync(join(dir, sub), { recursive: true });
    const started = chromium.launch({
      executablePath: '/usr/bin/chromium',
      headless: true,
      timeout: 30000,
      ignoreDefaultArgs: backForwardCache ? ['--disable-back-forward-cache'] : [],
      args: [
        '--no-sandbox',
        '--disable-gpu',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
        '--no-first-run',
        // The address bar's popups are browser UI that Chromium loads for every window,
        // each in a renderer of its own (about a second of processor time per context);
        // headless, no page sees them.
        '--disable-features=HttpsUpgrades,HttpsFirstBalancedModeAutoEnable,WebUIOmniboxPopup,WebUIOmniboxAimPopup',
        MOUSE,
        ...switches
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
    const created = { started, users: 0 };
    entry = created;
    browsers.set(key, created);
    // A browser that closed, crashed or failed to start is never handed out again.
    const gone = () => {
      if (browsers.get(key) === created) browsers.delete(key);
      rmSync(dir, { recursive: true, force: true });
    };
    started.then((browser) => browser.on('disconnected', gone), gone);
  }
  const current = entry;
  clearTimeout(current.idle);
  current.users += 1;
  let browser: Browser;
  try {
    browser = await current.started;
  } catch (error) {
    current.users -= 1;
    throw error;
  }
  let released = false;
  return {
    browser,
    async discard() {
      if (browsers.get(key) === current) browsers.delete(key);
      await browser.close().catch(() => {});
    },
    async release() {
      if (released) return;
      released = true;
      current.users -= 1;
      if (current.users > 0) return;
      const close = async () => {
        if (browsers.get(key) !== current || current.users > 0) return;
        browsers.delete(key);
        await browser.close();
      };
      if (own) await close();
      // A browser that fails to close at the end of a file is of no further use to anyone.
      else current.idle = setTimeout(() => void close().catch(() => {}), IDLE_CLOSE_MS);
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

/**
 * Waits until the element and every box around it have ended their running animations
 * (the workspace slides in, the side pane slides open), so that a box read now, or a
 * point the page turns into its own coordinates, is where the pointer lands.
 */
export async function settled(target: Locator): Promise<void> {
  await target.evaluate(async (el) => {
    for (let box: Element | null = el; box; box = box.parentElement)
      await Promise.all(box.getAnimations().map((a) => a.finished.catch(() => undefined)));
  });
}

/** Polls `check` every 100 ms until it holds; throws "<what> not met in time" after `timeout`. */
export const until = async (check: () => Promise<boolean>, timeout = 30000, what = 'condition') => {
  const end = Date.now() + timeout;
  while (!(await check())) {
    if (Date.now() > end) throw new Error(`${what} not met in time`);
    await new Promise((r) => setTimeout(r, 100));
  }
};

/**
 * A screenshot for looking at by eye, written only when QUORBEL_SCREENS names a folder
 * (`QUORBEL_SCREENS=/tmp/screens node --test …`); the whole page, or one element.
 */
export async function lookAt(target: Page | Locator, name: string): Promise<void> {
  const folder = process.env.QUORBEL_SCREENS;
  if (!folder) return;
  mkdirSync(folder, { recursive: true });
  await target.screenshot({ path: join(folder, `${name}.png`) });
}
