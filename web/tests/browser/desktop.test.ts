import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { layoutMounted, openSession, type Session, splashGone } from './harness.ts';

// A stand-in for the desktop program's bridge, injected before the page's own scripts,
// with the globals the desktop program sets. Every call is recorded on the window.
const fakeDesktop = () => {
  const calls: [string, unknown][] = [];
  const answers: Record<string, unknown> = {
    native_auth_available: true,
    'plugin:app|version': '1.1.2',
    'plugin:window|is_fullscreen': false,
    'plugin:event|listen': 1,
    get_layout_metrics: {
      viewport: { width: 1000, height: 700 },
      safeAreaInsets: { top: 0, right: 0, bottom: 0, left: 0 },
      homeIndicator: { present: false, height: 0 },
      cornerRadius: 0
    }
  };
  Object.defineProperty(navigator, 'platform', { get: () => 'Win32' });
  (window as unknown as Record<string, unknown>).__QUORBEL_BUILD_LOCALE__ = 'nb-NO';
  (window as unknown as Record<string, unknown>).__desktopCalls = calls;
  (window as unknown as Record<string, unknown>).__QUORBEL_IPC__ = {
    windowLabel: 'main',
    invoke: async (command: string, args: unknown) => {
      calls.push([command, args]);
      if (command in answers) return answers[command];
      throw `unknown command ${command}`;
    },
    transformCallback: () => 1
  };
};

describe('inside the desktop program', () => {
  let s: Session;
  before(async () => {
    s = await openSession();
    await s.context.addInitScript(fakeDesktop);
  });
  after(async () => {
    await s?.close();
  });

  it('takes the desktop paths', async () => {
    const page = await s.context.newPage();
    await page.goto(`${s.server.url}/internal`);
    await layoutMounted(page);
    await splashGone(page);
    // The origin comes from the production default, not from the host name.
    assert.ok(
      s.console.includes('[apiOrigin] https://api.app.quorbel.invalid (well-known)'),
      s.console.join('\n')
    );
    // The build language of the desktop program makes the page Norwegian.
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'nb');
    // The layout lines come from the desktop program, not from the browser window.
    await page.waitForFunction(
      () => document.documentElement.style.getPropertyValue('--gl-viewport-right') === '1000px'
    );
    const calls = await page.evaluate(
      () => (window as unknown as { __desktopCalls: [string, unknown][] }).__desktopCalls
    );
    const names = calls.map(([c]) => c);
    assert.ok(names.includes('get_layout_metrics'));
    assert.deepEqual(
      calls.find(([c]) => c === 'plugin:window|is_fullscreen'),
      ['plugin:window|is_fullscreen', { label: 'main' }]
    );
    assert.ok(names.includes('plugin:event|listen'));
    // No analytics and no browser-only manifest choice inside the desktop program.
    assert.equal(await page.locator('script[data-testid=analytics-script]').count(), 0);
    await page.close();
  });

  it('runs a demo against the demo backend when opened with ?demo=1', async () => {
    const page = await s.context.newPage();
    await page.goto(`${s.server.url}/internal?demo=1`);
    await splashGone(page);
    assert.equal(
      await page.evaluate(
        () => (window as unknown as Record<string, unknown>).__QUORBEL_APP_MODE__
      ),
      'demo'
    );
    assert.ok(
      s.console.includes('[apiOrigin] https://api.demo.quorbel.invalid (e2e)'),
      s.console.join('\n')
    );
    assert.equal(
      await page.locator('link[rel=manifest]').getAttribute('href'),
      '/manifest.demo.json'
    );
    await page.close();
  });
});
