// Prints how fast the tenant administration page draws a large tenant against an empty
// one in the same run (500 users, 200 devices, 100 invitations, 400 resources in 40
// stations), and the main-thread time of a list refresh that changes nothing.
// Goals: navigation under 1 s; the refresh under 20 ms of main thread. Figures, not a test.
import type { Page } from 'playwright-core';
import { control, hook, hooksReady, startBackend, type Json } from '../tests/browser/double.ts';
import { openSession } from '../tests/browser/harness.ts';

const BIG = '44444444-4444-4444-8444-444444444444';
const EMPTY = '55555555-5555-4555-8555-555555555555';

const backend = await startBackend();
const s = await openSession();
await s.context.addInitScript((origin) => {
  (window as Json).__QUORBEL_API_ORIGIN__ = origin;
}, backend.origin);

try {
  for (const [tenant_id, name] of [
    [BIG, 'Big'],
    [EMPTY, 'Empty']
  ])
    await control(backend, 'tenants', { tenant_id, display_name: name, country: 'NO' });
  await control(backend, 'admin/seed', {
    tenant_id: BIG,
    users: 500,
    devices: 200,
    invites: 100,
    stations: 40,
    resources: 400
  });
  const admin = { scopes: ['read', 'write', 'admin'] };
  const { person_id } = await control(backend, 'admin/persons', {
    email: 'bench@seed.test',
    tenants: { [BIG]: admin, [EMPTY]: admin }
  });
  const page = await s.context.newPage();
  await page.goto(`${s.server.url}/internal`);
  await hooksReady(page);
  await control(backend, 'invites', { code: 'BENCH', tenant_id: BIG, tenant_name: 'Big' });
  const login = await hook(page, 'inviteLogin', 'BENCH');
  await control(backend, 'admin/bind', { credential_id: login.credential_id, person_id });

  const cdp = await s.context.newCDPSession(page);
  await cdp.send('Performance.enable');
  const taskSeconds = async () =>
    (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'TaskDuration')!
      .value;

  async function navigate(tenant: string, filled: boolean): Promise<number> {
    await page.goto(`${s.server.url}/internal`);
    const start = Date.now();
    await page.goto(`${s.server.url}/admin/${tenant}`);
    const ready = filled
      ? ['users-table', 'devices-table', 'resources-table'].map((id) => page.getByTestId(id))
      : [page.getByText('No devices'), page.getByText('No resources set up yet.')];
    for (const locator of ready) await locator.waitFor({ timeout: 60_000 });
    return Date.now() - start;
  }

  // Main-thread time from just before a refresh's requests until its answers are drawn.
  async function refreshCost(p: Page): Promise<number> {
    const sent = p.waitForRequest((r) => r.url().includes('/admin-api/users?'), {
      timeout: 10_000
    });
    await sent;
    const before = await taskSeconds();
    await p.waitForResponse((r) => r.url().includes('/admin-api/users?'), { timeout: 10_000 });
    await p.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 50))));
    return ((await taskSeconds()) - before) * 1000;
  }

  const emptyMs = await navigate(EMPTY, false);
  const emptyRefresh = await refreshCost(page);
  const bigMs = await navigate(BIG, true);
  const bigRefresh = await refreshCost(page);
  console.log(`navigation, empty tenant: ${emptyMs} ms`);
  console.log(`navigation, large tenant: ${bigMs} ms (goal < 1000 ms)`);
  console.log(`refresh main thread, empty tenant: ${emptyRefresh.toFixed(1)} ms`);
  console.log(`refresh main thread, large tenant: ${bigRefresh.toFixed(1)} ms (goal < 20 ms)`);
} finally {
  await s.close();
  await backend.close();
}
