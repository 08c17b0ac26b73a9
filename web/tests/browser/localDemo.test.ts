// The local run's demo organisation in Chromium, against the double as the run starts
// it (the demo data, with its bot-check stand-in over https): the administrator signs
// in by e-mailed code, finds the stations with the vehicles the missions show and a
// tracker to give them, and sees the machine's invitation turn into its device once
// the window claimed it.
import assert from 'node:assert/strict';
import { generateKeyPairSync } from 'node:crypto';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { type Backend, control, type Json, selfSignedTls, startBackend, talkTo } from './double.ts';
import { lookAt, openSession, type Session } from './harness.ts';

const BOT_CHECK_HOST = 'bot-check.quorbel-test.example';
const DEMO_TENANT = 'tenant-demo';

let backend: Backend & { demoInvite(): { code: string } | null };
let s: Session;
let folder: string;

before(async () => {
  folder = mkdtempSync(join(tmpdir(), 'local-demo-'));
  backend = (await startBackend({
    tls: await selfSignedTls('127.0.0.1'),
    local: { stateFile: join(folder, 'backend.state') }
  })) as typeof backend;
  s = await openSession({
    ignoreHTTPSErrors: true,
    hostRules: [`MAP ${BOT_CHECK_HOST} 127.0.0.1:${backend.port}`]
  });
  await talkTo(s, backend);
});
after(async () => {
  await s?.close();
  await backend?.close();
  rmSync(folder, { recursive: true, force: true });
});

describe('the demo organisation', () => {
  it('lists its vehicles and a tracker; a claimed invitation becomes its named device', async () => {
    const page = await s.context.newPage();
    await page.goto(`${s.server.url}/enrollment/email?next=admin`);
    await page.getByRole('textbox').fill('admin@demo.invalid');
    await page.getByRole('button', { name: 'Send code' }).click();
    await page.waitForURL(/\/enrollment\/email\/verify$/);
    const { messages } = await control(backend, 'mailbox');
    await page
      .getByRole('textbox')
      .fill(messages.findLast((m: Json) => m.to === 'admin@demo.invalid').code);
    await page.waitForURL((u) => u.pathname.startsWith('/admin'));
    await page.goto(`${s.server.url}/admin/${DEMO_TENANT}`);

    const resources = page.getByTestId('resources-table');
    for (const callsign of ['M-1.1', 'H-1.1'])
      await resources.getByRole('row', { name: new RegExp(callsign) }).waitFor();
    const people = page.locator('table', { hasText: 'Duty room PC' });
    await people.getByText(backend.demoInvite()!.code).waitFor();
    await page.getByRole('button', { name: 'Add resource to Central station' }).click();
    const dialog = page.getByRole('dialog');
    await dialog.getByLabel('GPS tracker').waitFor();
    await lookAt(page, 'demo-resource-dialog');
    await dialog.getByRole('button', { name: 'Cancel' }).click();

    // The window claims the invitation with its key.
    const pair = generateKeyPairSync('ec', { namedCurve: 'P-256' });
    const claim = await s.context.request.post(`${backend.origin}/open/auth/invite/claim`, {
      data: {
        code: backend.demoInvite()!.code,
        pubkey_jwk: pair.publicKey.export({ format: 'jwk' })
      }
    });
    assert.equal(claim.status(), 200, await claim.text());
    await page.reload();
    await resources.waitFor();
    const device = page.getByRole('row', { name: /Duty room PC/ });
    await device.waitFor();
    assert.equal(await page.getByText(backend.demoInvite()!.code).count(), 0);
    await lookAt(page, 'demo-claimed-invitation');
  });
});
