import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import {
  layoutMounted,
  LOCALHOST_NAME,
  MAPPED_HOST,
  openSession,
  type Session,
  splashGone
} from './harness.ts';

describe('the web frame in a browser', () => {
  let s: Session;
  before(async () => {
    s = await openSession();
  });
  after(async () => {
    await s?.close();
  });

  it('shows the 404 page for an unknown path', async () => {
    const page = await s.context.newPage();
    await page.goto(`${s.server.url}/nope`);
    await splashGone(page);
    assert.equal(await page.locator('h1').textContent(), '404');
    assert.equal(await page.locator('main p').first().textContent(), 'Not Found');
    assert.equal(await page.title(), 'Quorbel');
    await page.close();
  });

  it('resolves the loopback backend and logs the build', async () => {
    const page = await s.context.newPage();
    await page.goto(`${s.server.url}/internal`);
    await splashGone(page);
    assert.ok(
      s.console.includes('[apiOrigin] http://127.0.0.1:8080 (web-host)'),
      s.console.join('\n')
    );
    assert.ok(s.console.some((l) => /^\[Quorbel\] commit [0-9a-f]{7}$/.test(l)));
    assert.equal(await page.locator('link[rel=manifest]').getAttribute('href'), '/manifest.json');
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'en');
    await page.close();
  });

  it('removes the splash only once a layout marks the page ready', async () => {
    const page = await s.context.newPage();
    await page.goto(`${s.server.url}/draw-test`);
    await layoutMounted(page);
    // Two frames after the layouts mounted nothing has marked the page ready.
    await page.evaluate(
      () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))
    );
    assert.equal(await page.locator('#initial-loader').count(), 1);
    await page.goto(`${s.server.url}/frame-test`);
    await layoutMounted(page);
    assert.equal(await page.locator('#initial-loader').count(), 1);
    await page.evaluate(() => document.getElementById('ready')?.click());
    await splashGone(page);
    await page.close();
  });

  it('keeps ?locale= as the override until another value clears it', async () => {
    const page = await s.context.newPage();
    const lang = async (path: string) => {
      await page.goto(`${s.server.url}${path}`);
      await splashGone(page);
      return page.evaluate(() => document.documentElement.lang);
    };
    assert.equal(await lang('/internal?locale=DA'), 'da');
    assert.equal(await lang('/internal'), 'da');
    assert.equal(await lang('/enrollment/unsupported-browser?locale=nb'), 'nb');
    assert.equal(await page.locator('#wizard h2').textContent(), 'Nettleseren er for gammel');
    assert.equal(await lang('/internal?locale=no'), 'en');
    assert.equal(await lang('/internal'), 'en');
    await page.close();
  });

  it('redirects plain HTTP to HTTPS on a mapped host, replacing the entry', async () => {
    const page = await s.context.newPage();
    const target = `http://${MAPPED_HOST}:${s.server.port}/enrollment/login?x=1#f`;
    await page.route(`https://${MAPPED_HOST}:${s.server.port}/**`, (route) =>
      route.fulfill({ contentType: 'text/html', body: '<p>secure</p>' })
    );
    await page.goto(target);
    await page.waitForURL(`https://${MAPPED_HOST}:${s.server.port}/enrollment/login?x=1#f`);
    // about:blank and the page: the redirect replaced the entry instead of adding one.
    assert.equal(await page.evaluate(() => history.length), 2);
    await page.close();
  });

  it('stays on plain HTTP on loopback and ".localhost" hosts', async () => {
    for (const host of ['127.0.0.1', LOCALHOST_NAME]) {
      const page = await s.context.newPage();
      await page.goto(`http://${host}:${s.server.port}/internal`);
      await splashGone(page);
      assert.equal(new URL(page.url()).protocol, 'http:', host);
      await page.close();
    }
  });

  it('a browser host without a backend shows the error template', async () => {
    const page = await s.context.newPage();
    const errors: string[] = [];
    page.on('pageerror', (e) => errors.push(e.message));
    page.on('console', (m) => m.type() === 'error' && errors.push(m.text()));
    await page.goto(`http://${LOCALHOST_NAME}:${s.server.port}/internal`);
    await page.waitForFunction(() => document.querySelector('.status')?.textContent === '500');
    assert.equal(await page.locator('h1').textContent(), 'Internal Error');
    assert.ok(
      errors.some((e) =>
        e.includes(
          `No API origin for ${LOCALHOST_NAME}:${s.server.port} \u2014 host not in the host table.`
        )
      ),
      errors.join('\n')
    );
    await page.close();
  });

  it('reloads a tab when another tab deletes the configuration database', async () => {
    const first = await s.context.newPage();
    await first.goto(`${s.server.url}/internal`);
    await splashGone(first);
    const reloaded = first.waitForEvent('load');
    const second = await s.context.newPage();
    await second.goto(`${s.server.url}/logo.svg`);
    await second.evaluate(
      () =>
        new Promise((done) => {
          const req = indexedDB.deleteDatabase('quorbel-config');
          req.onsuccess = req.onerror = req.onblocked = () => done(null);
        })
    );
    await reloaded;
    assert.ok(
      s.console.includes('[Config] Database version changed by another tab, reloading page')
    );
    await second.close();
    await first.close();
  });

  it('the logout landing page speaks the browser language and deletes both databases', async () => {
    const page = await s.context.newPage();
    await page.goto(`${s.server.url}/internal`);
    await splashGone(page);
    await page.goto(`${s.server.url}/confirmed-logout?next=admin`);
    assert.equal(await page.locator('h1').textContent(), 'Logged out');
    assert.equal(await page.title(), 'Logged out');
    await page.waitForFunction(async () => {
      const names = (await indexedDB.databases()).map((d) => d.name);
      return !names.includes('quorbel-config') && !names.includes('quorbel-data');
    });
    await page.close();
  });

  it('publishes the layout lines, the keyboard height and the debug overlay', async () => {
    const page = await s.context.newPage();
    await page.goto(`${s.server.url}/internal?gl-debug=1`);
    await splashGone(page);
    const line = (name: string) =>
      page.evaluate((n) => document.documentElement.style.getPropertyValue(n), name);
    assert.equal(await line('--gl-viewport-right'), '1280px');
    assert.equal(await line('--gl-inset-bottom'), '800px');
    assert.equal(await line('--gl-corner-se-y'), '800px');
    assert.equal(await page.locator('[data-testid=gridlines-overlay] > div').count(), 20);
    await page.setViewportSize({ width: 1000, height: 700 });
    await page.waitForFunction(
      () => document.documentElement.style.getPropertyValue('--gl-viewport-right') === '1000px'
    );
    assert.equal(await line('--keyboard-height'), '');
    await page.evaluate(() =>
      window.dispatchEvent(new CustomEvent('keyboardWillShow', { detail: { height: 300 } }))
    );
    assert.equal(await line('--keyboard-height'), '300px');
    await page.evaluate(() => window.dispatchEvent(new Event('keyboardWillHide')));
    assert.equal(await line('--keyboard-height'), '0px');
    await page.goto(`${s.server.url}/internal?gl-debug=0`);
    await splashGone(page);
    assert.equal(await page.locator('[data-testid=gridlines-overlay]').count(), 0);
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.close();
  });

  it('answers the dialog by keys and buttons', async () => {
    const page = await s.context.newPage();
    await page.goto(`${s.server.url}/frame-test`);
    await layoutMounted(page);
    await page.evaluate(() => document.getElementById('ready')?.click());
    await splashGone(page);
    const answer = page.locator('#answer');
    await page.click('#destructive');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.getElementById('answer')?.textContent === 'false');
    await page.click('#confirm');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.getElementById('answer')?.textContent === 'true');
    await page.click('#confirm');
    await page.getByRole('button', { name: 'Cancel' }).click();
    await page.waitForFunction(() => document.getElementById('answer')?.textContent === 'false');
    await page.click('#alert');
    assert.equal(await page.getByRole('button', { name: 'Cancel' }).count(), 0);
    await page.getByRole('button', { name: 'OK' }).click();
    assert.equal(await answer.textContent(), 'alert closed');
    await page.close();
  });
});

describe('a Norwegian browser', () => {
  let s: Session;
  before(async () => {
    s = await openSession({ locale: 'nb-NO' });
  });
  after(async () => {
    await s?.close();
  });

  it('sees the splash in Norwegian', async () => {
    const page = await s.context.newPage();
    await page.goto(`${s.server.url}/draw-test`);
    assert.equal(await page.locator('#initial-loader-message').textContent(), 'Laster inn...');
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'nb');
    await page.goto(`${s.server.url}/draw-test?demo=1`);
    assert.equal(
      await page.locator('#initial-loader-message').textContent(),
      'Blir med på kartet...'
    );
    await page.close();
  });
});

describe('a server that answers every path with the shell page', () => {
  // The desktop program's file table answers a path without a file with "index.html",
  // so the shell page's asset paths must not depend on the route it was loaded for.
  let s: Session;
  before(async () => {
    s = await openSession({ fallbackPage: 'index.html' });
  });
  after(async () => {
    await s?.close();
  });

  for (const [path, shows] of [
    ['/enrollment/login', '#wizard'],
    ['/enrollment/unsupported-browser', '#wizard'],
    ['/enrollment/login/x/y', 'main h1']
  ] as const) {
    it(`starts on a full load of ${path}`, async () => {
      const page = await s.context.newPage();
      const misplaced: string[] = [];
      page.on('request', (r) => {
        const at = new URL(r.url()).pathname;
        if (at.includes('/_app/') && !at.startsWith('/_app/')) misplaced.push(at);
      });
      await page.goto(`${s.server.url}${path}`);
      await splashGone(page);
      await page.locator(shows).first().waitFor();
      assert.deepEqual(misplaced, []);
      if (path.endsWith('/x/y')) assert.equal(await page.locator('main h1').textContent(), '404');
      // The wizard frame draws the built-in logo, without a request of its own.
      else
        assert.match(
          (await page.locator('#wizard .wizard-logo').getAttribute('src')) ?? '',
          /^data:image\/svg\+xml,%3Csvg /
        );
      await page.close();
    });
  }
});

describe('storage cleared by the browser', () => {
  let s: Session;
  before(async () => {
    s = await openSession();
  });
  after(async () => {
    await s?.close();
  });

  it('reloads a tab whose database connections Clear-Site-Data closed', async () => {
    // The sync test bed holds both databases open; its backend is not needed here.
    const page = await s.context.newPage();
    await page.goto(
      `${s.server.url}/mission-sync-test?backend=${encodeURIComponent('http://127.0.0.1:9')}&doc=11111111-2222-4333-8444-555555555555`
    );
    await page.waitForFunction(() => document.getElementById('status')?.textContent === 'ready');
    const reloaded = page.waitForEvent('load');
    // Another tab reads "/confirmed-logout" without running it: only its header acts.
    const other = await s.context.newPage();
    await other.goto(`${s.server.url}/favicon.svg`);
    await other.evaluate(async () => void (await fetch('/confirmed-logout')).text());
    await reloaded;
    // The browser ends the two connections one after the other, and the first one's
    // handler reloads the page: on a slow machine the other may end only with the old
    // page, so one line is certain (each handler's own reload is a unit test).
    const lines = [
      '[Config] Database connection terminated',
      '[initDB] Database connection terminated, reloading page'
    ];
    assert.ok(
      lines.some((line) => s.console.includes(line)),
      s.console.join('\n')
    );
    await other.close();
    await page.close();
  });
});
