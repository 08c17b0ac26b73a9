// One small driver per engine, each with a profile of its own under a temporary folder:
// Firefox ESR over WebDriver BiDi (puppeteer-core), WebKitGTK's MiniBrowser over classic
// WebDriver (WebKitWebDriver, spoken over fetch). Both run on the X display of the suite
// (Firefox draws WebGL only with a display) and go out through the front's proxy.
import { spawn, type ChildProcess } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import puppeteer, { type Browser, type Page } from 'puppeteer-core';

export type Engine = 'firefox' | 'webkit';

export interface PointerStep {
  type: 'move' | 'down' | 'up';
  x: number;
  y: number;
}

export interface Driver {
  engine: Engine;
  goto(url: string): Promise<void>;
  reload(): Promise<void>;
  /** Runs `fn` (a function's source, awaited) in the page with one JSON argument. */
  run<T>(fn: string, arg?: unknown): Promise<T>;
  /** Mouse steps in viewport pixels. */
  pointer(steps: PointerStep[]): Promise<void>;
  /** Types into the focused element, key by key. */
  type(text: string): Promise<void>;
  /** Opens a second tab of the same profile on the address, and makes it current. */
  newTab(url: string): Promise<void>;
  /** Makes the tab current: 0 is the first. */
  useTab(index: number): Promise<void>;
  screenshot(file: string): Promise<void>;
  close(): Promise<void>;
}

export const VIEWPORT = { width: 1280, height: 800 };
const MINIBROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';

/** The double's certificate, which the browser accepts for these hosts alone. */
export interface Trusted {
  cert: Buffer;
  hosts: string[];
}

export async function startDriver(
  engine: Engine,
  proxyPort: number,
  trusted: Trusted
): Promise<Driver> {
  return engine === 'firefox' ? startFirefox(proxyPort) : startWebKit(proxyPort, trusted);
}

async function startFirefox(proxyPort: number): Promise<Driver> {
  const dir = mkdtempSync(join(tmpdir(), 'quorbel-firefox-'));
  const browser: Browser = await puppeteer.launch({
    browser: 'firefox',
    executablePath: '/usr/bin/firefox-esr',
    // Headless Firefox has no WebGL; on the suite's display it has, as a user's has.
    headless: false,
    userDataDir: dir,
    acceptInsecureCerts: true,
    defaultViewport: VIEWPORT,
    protocolTimeout: 60000,
    env: { ...process.env, HOME: dir, MOZ_CRASHREPORTER_DISABLE: '1' },
    extraPrefsFirefox: {
      'network.proxy.type': 1,
      'network.proxy.http': '127.0.0.1',
      'network.proxy.http_port': proxyPort,
      'network.proxy.ssl': '127.0.0.1',
      'network.proxy.ssl_port': proxyPort,
      // A desktop's mouse: it hovers and points finely.
      'ui.primaryPointerCapabilities': 6,
      'ui.allPointerCapabilities': 6,
      'webgl.force-enabled': true,
      'dom.disable_open_during_load': false
    }
  });
  const pages: Page[] = [(await browser.pages())[0] ?? (await browser.newPage())];
  let page = pages[0]!;
  await page.setViewport(VIEWPORT);
  return {
    engine: 'firefox',
    async goto(url) {
      await page.goto(url, { waitUntil: 'load', timeout: 60000 });
    },
    async reload() {
      await page.reload({ waitUntil: 'load', timeout: 60000 });
    },
    async run<T>(fn: string, arg?: unknown) {
      return (await page.evaluate(`(${fn})(${JSON.stringify(arg ?? null)})`)) as T;
    },
    async pointer(steps) {
      for (const st of steps) {
        await page.mouse.move(st.x, st.y);
        if (st.type === 'down') await page.mouse.down();
        if (st.type === 'up') await page.mouse.up();
      }
    },
    async type(text) {
      await page.keyboard.type(text);
    },
    async newTab(url) {
      page = await browser.newPage();
      await page.setViewport(VIEWPORT);
      pages.push(page);
      await page.goto(url, { waitUntil: 'load', timeout: 60000 });
    },
    async useTab(index) {
      page = pages[index]!;
      await page.bringToFront();
    },
    async screenshot(file) {
      await page.screenshot({ path: file as `${string}.png` });
    },
    async close() {
      await browser.close().catch(() => {});
      rmSync(dir, { recursive: true, force: true });
    }
  };
}

async function freePort(): Promise<number> {
  const server = createServer();
  await new Promise<void>((done) => server.listen(0, '127.0.0.1', done));
  const { port } = server.address() as { port: number };
  await new Promise((done) => server.close(done));
  return port;
}

async function startWebKit(proxyPort: number, trusted: Trusted): Promise<Driver> {
  const dir = mkdtempSync(join(tmpdir(), 'quorbel-webkit-'));
  const certificateFile = join(dir, 'double.pem');
  writeFileSync(certificateFile, trusted.cert);
  for (const sub of ['home', 'cache', 'data', 'config']) mkdirSync(join(dir, sub));
  const port = await freePort();
  const child: ChildProcess = spawn('WebKitWebDriver', [`--port=${port}`], {
    stdio: ['ignore', 'ignore', 'pipe'],
    env: {
      ...process.env,
      HOME: join(dir, 'home'),
      XDG_CACHE_HOME: join(dir, 'cache'),
      XDG_DATA_HOME: join(dir, 'data'),
      XDG_CONFIG_HOME: join(dir, 'config'),
      // The driver's proxy capability makes WebKit speak TLS to the proxy for https, which
      // then needs a trusted certificate: the environment's proxy (read by GIO's libproxy
      // resolver) tunnels https through the plain proxy instead.
      GIO_USE_PROXY_RESOLVER: 'libproxy',
      http_proxy: `http://127.0.0.1:${proxyPort}`,
      https_proxy: `http://127.0.0.1:${proxyPort}`,
      no_proxy: '127.0.0.1,localhost'
    }
  });
  let stderr = '';
  child.stderr!.on('data', (c: Buffer) => (stderr = (stderr + c.toString()).slice(-4000)));
  const base = `http://127.0.0.1:${port}`;
  const call = async (method: string, path: string, body?: unknown): Promise<any> => {
    const answer = await fetch(`${base}${path}`, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(90000)
    });
    const json = (await answer.json()) as { value: any };
    if (json.value && typeof json.value === 'object' && 'error' in json.value)
      throw new Error(`WebDriver ${path}: ${json.value.error}: ${json.value.message}`);
    return json.value;
  };
  for (let i = 0; ; i++) {
    try {
      await call('GET', '/status');
      break;
    } catch (error) {
      if (i > 100) throw new Error(`WebKitWebDriver did not start: ${stderr || error}`);
      await new Promise((r) => setTimeout(r, 100));
    }
  }
  const session = await call('POST', '/session', {
    capabilities: {
      alwaysMatch: {
        acceptInsecureCerts: true,
        // The driver's own form of trusting a test certificate: it ignores acceptInsecureCerts.
        'webkitgtk:browserOptions': {
          binary: MINIBROWSER,
          args: ['--automation'],
          certificates: trusted.hosts.map((host) => ({ host, certificateFile }))
        }
      }
    }
  });
  const s = `/session/${session.sessionId}`;
  await call('POST', `${s}/window/rect`, { x: 0, y: 0, ...VIEWPORT });
  const tabs: string[] = [await call('GET', `${s}/window`)];
  // The window's outer size holds its frame: the page is given the size asked for.
  const inner = await call('POST', `${s}/execute/sync`, {
    script: 'return [innerWidth, innerHeight]',
    args: []
  });
  const outer = { width: VIEWPORT.width * 2 - inner[0], height: VIEWPORT.height * 2 - inner[1] };
  await call('POST', `${s}/window/rect`, outer);
  const actions = (source: object) => call('POST', `${s}/actions`, { actions: [source] });
  // The driver's viewport origin was seen to lie off the page's (by the window's own bars):
  // a click at a known point tells by how much, and every pointer step is moved by that.
  await call('POST', `${s}/url`, {
    url: 'data:text/html,<body style="margin:0;height:100vh"></body>'
  });
  await call('POST', `${s}/execute/sync`, {
    script: `window.__at = null; addEventListener('pointerdown', (e) => (window.__at = [e.clientX, e.clientY]));`,
    args: []
  });
  const probe = { x: 200, y: 200 };
  await actions({
    type: 'pointer',
    id: 'mouse',
    parameters: { pointerType: 'mouse' },
    actions: [
      { type: 'pointerMove', ...probe, origin: 'viewport', duration: 0 },
      { type: 'pointerDown', button: 0 },
      { type: 'pointerUp', button: 0 }
    ]
  });
  const landed: [number, number] | null = await call('POST', `${s}/execute/sync`, {
    script: 'return window.__at',
    args: []
  });
  if (!landed) throw new Error('WebKit: the calibration click did not reach the page');
  const shift = { x: probe.x - landed[0], y: probe.y - landed[1] };
  return {
    engine: 'webkit',
    async goto(url) {
      await call('POST', `${s}/url`, { url });
    },
    async reload() {
      await call('POST', `${s}/refresh`, {});
    },
    async run<T>(fn: string, arg?: unknown) {
      const answer = await call('POST', `${s}/execute/async`, {
        script: `const done = arguments[arguments.length - 1];
          Promise.resolve().then(() => (${fn})(arguments[0])).then(
            (value) => done({ value: value === undefined ? null : value }),
            (error) => done({ error: String(error && error.stack || error) }));`,
        args: [arg ?? null]
      });
      if (answer.error) throw new Error(answer.error);
      return answer.value as T;
    },
    async pointer(steps) {
      await actions({
        type: 'pointer',
        id: 'mouse',
        parameters: { pointerType: 'mouse' },
        actions: steps.flatMap((st) => [
          {
            type: 'pointerMove',
            x: Math.round(st.x + shift.x),
            y: Math.round(st.y + shift.y),
            origin: 'viewport',
            duration: 16
          },
          ...(st.type === 'down' ? [{ type: 'pointerDown', button: 0 }] : []),
          ...(st.type === 'up' ? [{ type: 'pointerUp', button: 0 }] : [])
        ])
      });
    },
    async type(text) {
      await actions({
        type: 'key',
        id: 'keyboard',
        actions: [...text].flatMap((ch) => [
          { type: 'keyDown', value: ch },
          { type: 'keyUp', value: ch }
        ])
      });
    },
    async newTab(url) {
      // A window of its own: MiniBrowser's new tab would lie hidden behind the first.
      const made = await call('POST', `${s}/window/new`, { type: 'window' });
      tabs.push(made.handle);
      await call('POST', `${s}/window`, { handle: made.handle });
      // A new window comes at a size of its own.
      await call('POST', `${s}/window/rect`, { x: 0, y: 0, ...outer });
      await call('POST', `${s}/url`, { url });
    },
    async useTab(index) {
      await call('POST', `${s}/window`, { handle: tabs[index] });
    },
    async screenshot(file) {
      writeFileSync(file, Buffer.from(await call('GET', `${s}/screenshot`), 'base64'));
    },
    async close() {
      await call('DELETE', s).catch(() => {});
      child.kill('SIGTERM');
      await new Promise((r) => child.once('exit', r));
      rmSync(dir, { recursive: true, force: true });
    }
  };
}
