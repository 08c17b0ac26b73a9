// Screenshots of the frame's pages at a phone's and a desktop's size, for looking at
// by eye: `node tools/screenshots.ts [folder]` (default /tmp/quorbel-screens). Needs the
// test build (node tools/build-test.ts).
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { layoutMounted, openSession, splashGone } from '../tests/browser/harness.ts';

const out = process.argv[2] ?? '/tmp/quorbel-screens';
mkdirSync(out, { recursive: true });

const sizes = [
  { name: 'phone', width: 390, height: 844 },
  { name: 'desktop', width: 1280, height: 800 }
];

for (const size of sizes) {
  const s = await openSession({ viewport: { width: size.width, height: size.height } });
  try {
    const page = await s.context.newPage();
    const shot = (name: string) => page.screenshot({ path: join(out, `${name}-${size.name}.png`) });

    // "/" sends a device without a login to the sign-in page, in the wizard frame.
    await page.goto(`${s.server.url}/`);
    await page.waitForURL(/\/enrollment\/login$/);
    await splashGone(page);
    await shot('index-to-login');

    await page.goto(`${s.server.url}/enrollment/unsupported-browser`);
    await page.locator('[data-testid=browser-info]').waitFor();
    await shot('unsupported-browser');

    await page.goto(`${s.server.url}/enrollment/unsupported-browser?locale=nb&gl-debug=1`);
    await page.locator('[data-testid=browser-info]').waitFor();
    await shot('unsupported-browser-nb-gridlines');
    await page.goto(`${s.server.url}/internal?locale=en`);
    await splashGone(page);

    // A demo run whose backend cannot be reached shows the diagnostic block.
    const demo = await s.context.newPage();
    await demo.addInitScript(() => {
      (window as unknown as Record<string, unknown>).__QUORBEL_APP_MODE__ = 'demo';
    });
    await demo.goto(`${s.server.url}/?area=oslo`);
    await demo.locator('[data-testid=demo-diagnostics]').waitFor();
    await splashGone(demo);
    await demo.screenshot({ path: join(out, `demo-failed-${size.name}.png`) });
    await demo.close();

    await page.goto(`${s.server.url}/nope`);
    await splashGone(page);
    await shot('not-found');

    await page.goto(`${s.server.url}/draw-test`);
    await layoutMounted(page);
    await page.waitForTimeout(2200); // the splash's ring and text appear after 2000 ms
    await shot('splash');

    await page.goto(`${s.server.url}/frame-test`);
    await layoutMounted(page);
    await page.evaluate(() => document.getElementById('ready')?.click());
    await splashGone(page);
    await page.click('#spin');
    await page.waitForTimeout(2400);
    await shot('spinner');
    await page.click('#destructive');
    await shot('dialog');
    await page.keyboard.press('Escape');

    await page.goto(`${s.server.url}/confirmed-logout`);
    await shot('logout');
  } finally {
    await s.close();
  }
}
console.log(`screenshots in ${out}`);
