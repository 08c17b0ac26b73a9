// Accessibility of every sign-in page on a 390 px wide screen, checked by axe-core.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { AxeBuilder } from '@axe-core/playwright';
import type { Page } from 'playwright-core';
import { type Backend, control, selfSignedTls, startBackend, talkTo } from './double.ts';
import { openSession, type Session } from './harness.ts';

const BOT_CHECK_HOST = 'bot-check.quorbel-test.example';

async function violations(page: Page): Promise<string[]> {
  const result = await new AxeBuilder({ page }).include('#wizard').analyze();
  return result.violations.map(
    (v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`
  );
}

describe('sign-in pages at 390 px', () => {
  let backend: Backend;
  let s: Session;
  before(async () => {
    backend = await startBackend({ tls: await selfSignedTls('127.0.0.1') });
    await control(backend, 'invites', {
      code: 'AXE12345',
      tenant_id: 'tenant-demo',
      tenant_name: 'Demo Fire Brigade',
      device_name: 'Tablet'
    });
    s = await openSession({
      viewport: { width: 390, height: 844 },
      hostRules: [`MAP ${BOT_CHECK_HOST} 127.0.0.1:${backend.port}`],
      ignoreHTTPSErrors: true
    });
    await talkTo(s, backend);
  });
  after(async () => {
    await s?.close();
    await backend?.close();
  });

  // Path, then the text that shows the page is drawn.
  const pages: [string, string | RegExp][] = [
    ['/enrollment/login', 'Welcome to Quorbel!'],
    ['/enrollment/sign-in', 'How would you like to sign in?'],
    // Before the e-mail page, whose bot check registers the device.
    ['/enrollment/sign-in?turnstile=fail', 'How would you like to sign in?'],
    ['/enrollment/email', 'Sign in with email'],
    ['/enrollment/email?from=registration', 'Sign in with email'],
    ['/enrollment/email/verify', 'Verify email'],
    ['/enrollment/email/profile', "What's your name?"],
    ['/enrollment/email-waiting', 'Could not check approval status.'],
    ['/enrollment/device-name', 'Enter name'],
    ['/enrollment/invite-confirm', 'Activate device'],
    ['/enrollment/register', 'Registration failed. Try again.'],
    ['/enrollment/waiting', 'Could not check approval status.'],
    ['/enrollment/feuer/callback?error=access_denied', 'The FeuerSoftware sign-in was cancelled.']
  ];

  // Each page's check waits at most the context's 20 s for its page, and axe takes a few
  // seconds of a busy machine's: the test may take that for every page (and the code page's two).
  it('finds nothing on any page', { timeout: (pages.length + 2) * 30_000 }, async () => {
    const page = await s.context.newPage();
    const found: string[] = [];
    for (const [path, text] of pages) {
      await page.goto(`${s.server.url}${path}`);
      await page.getByText(text).first().waitFor();
      if (path.endsWith('turnstile=fail')) {
        await page.getByRole('button', { name: /Email address/ }).click();
        await page.getByText('Bot verification failed. Try again.').waitFor();
      }
      found.push(...(await violations(page)).map((v) => `${path} ${v}`));
    }
    // The code page, reached by a device that has signed in without a tenant.
    await page.goto(`${s.server.url}/enrollment/sign-in`);
    await page.getByRole('button', { name: /Access code/ }).click();
    await page.waitForURL(/\/enrollment\/code-input$/);
    await page.getByText('Enter 8-digit code').waitFor();
    found.push(...(await violations(page)).map((v) => `code-input ${v}`));
    await page.getByRole('textbox').fill('NOPE1234');
    await page.getByText('Network error. Please try again.').waitFor();
    found.push(...(await violations(page)).map((v) => `code-input refused ${v}`));
    assert.deepEqual(found, []);
  });
});
