// Prints how fast the tenant administration page draws a large tenant against an empty
// one in the same run (500 users, 200 devices, 100 invitations, 400 resources in 40
// stations), and the main-thread time of a list refresh that changes nothing.
// Goals: navigation under 1 s; the refresh under 20 ms of main thread. Figures, not a test.
// ADMIN_BENCH_ROUNDS sets the number of rounds (5); medians are printed, then each round.
import { loadavg } from 'node:os';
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

  // The machine may be shared: several rounds, empty and large tenant alternating, and
  // the median of each figure with the load average beside it.
  const rounds = Math.max(1, Number(process.env.ADMIN_BENCH_ROUNDS ?? 5));
  const figures: Record<'empty' | 'big' | 'emptyRefresh' | 'bigRefresh', number[]> = {
    empty: [],
    big: [],
    emptyRefresh: [],
    bigRefresh: []
  };
  for (let round = 0; round < rounds; round++) {
    figures.empty.push(await navigate(EMPTY, false));
    figures.emptyRefresh.push(await refreshCost(page));
    figures.big.push(await navigate(BIG, true));
    figures.bigRefresh.push(await refreshCost(page));
  }
  const median = (values: number[]) => {
    const sorted = [...values].sort((a, b) => a - b);
    const mid = sorted.length >> 1;
    return sorted.length % 2 ? sorted[mid]! : (sorted[mid - 1]! + sorted[mid]!) / 2;
  };
  const all = (values: number[]) => values.map((v) => v.toFixed(0)).join(' ');
  console.log(
    `rounds: ${rounds}; load average: ${loadavg()
      .map((l) => l.toFixed(2))
      .join(' ')}`
  );
  console.log(
    `navigation, empty tenant: ${median(figures.empty).toFixed(0)} ms (${all(figures.empty)})`
  );
  console.log(
    `navigation, large tenant: ${median(figures.big).toFixed(0)} ms (goal < 1000 ms) (${all(figures.big)})`
  );
  console.log(
    `refresh main thread, empty tenant: ${median(figures.emptyRefresh).toFixed(1)} ms (${all(figures.emptyRefresh)})`
  );
  console.log(
    `refresh main thread, large tenant: ${median(figures.bigRefresh).toFixed(1)} ms (goal < 20 ms) (${all(figures.bigRefresh)})`
  );
} finally {
  await s.close();
  await backend.close();
}
