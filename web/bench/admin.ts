// Prints how fast the tenant administration page draws a large tenant against an empty
// one in the same run (500 users, 200 devices, 100 invitations, 400 resources in 40
// stations), and the main-thread time of a list refresh that changes nothing.
// Goals: navigation under 1 s; the refresh under 20 ms of main thread. Figures, not a test.
// ADMIN_BENCH_ROUNDS sets the number of rounds (5); the median and the least of each figure
// are printed, then each round.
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
  ]) {
    await control(backend, 'tenants', { tenant_id, display_name: name, country: 'NO' });
    // With an area set, the area editor does not cover the tenant page.
    const bounds = { west: 10, south: 59, east: 11, north: 60 };
    await control(backend, 'admin/bounds', { tenant_id, bounds });
  }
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
  const metric = async (name: string) =>
    (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === name)!.value;
  const taskSeconds = () => metric('TaskDuration');
  // The main thread's processor time: on a shared machine it varies far less than the
  // wall time with what else runs.
  const threadSeconds = () => metric('ThreadTime');

  // Wall time until all sections are drawn, and the main thread's processor time meanwhile.
  async function navigate(tenant: string, filled: boolean): Promise<[number, number]> {
    await page.goto(`${s.server.url}/internal`);
    const before = await threadSeconds();
    const start = Date.now();
    await page.goto(`${s.server.url}/admin/${tenant}`);
    const ready = filled
      ? ['users-table', 'devices-table', 'resources-table'].map((id) => page.getByTestId(id))
      : [page.getByText('No devices'), page.getByText('No resources set up yet.')];
    for (const locator of ready) await locator.waitFor({ timeout: 60_000 });
    const wall = Date.now() - start;
    const after = await threadSeconds();
    // A new document may start the count again.
    return [wall, (after >= before ? after - before : after) * 1000];
  }

  // Main-thread time from just before a refresh's requests until its answers are drawn.
  async function refreshCost(p: Page): Promise<number> {
    const sent = p.waitForRequest((r) => r.url().includes('/admin-api/users?'), {
      timeout: 10_000
    });
    // The answer's wait starts with the request's: it may come while the count is read.
    const answered = p.waitForResponse((r) => r.url().includes('/admin-api/users?'), {
      timeout: 10_000
    });
    await sent;
    const before = await taskSeconds();
    await answered;
    await p.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 50))));
    return ((await taskSeconds()) - before) * 1000;
  }

  // The machine may be shared: several rounds, empty and large tenant alternating, and
  // the median of each figure with the load average beside it.
  const rounds = Math.max(1, Number(process.env.ADMIN_BENCH_ROUNDS ?? 5));
  const figures: Record<string, number[]> = {};
  const add = (name: string, value: number) => (figures[name] ??= []).push(value);
  for (let round = 0; round < rounds; round++) {
    const [emptyWall, emptyMain] = await navigate(EMPTY, false);
    add('empty', emptyWall);
    add('emptyMain', emptyMain);
    add('emptyRefresh', await refreshCost(page));
    const [bigWall, bigMain] = await navigate(BIG, true);
    add('big', bigWall);
    add('bigMain', bigMain);
    add('bigRefresh', await refreshCost(page));
  }
  const median = (values: number[]) => {
    const sorted = [...values].sort((a, b) => a - b);
    const mid = sorted.length >> 1;
    return sorted.length % 2 ? sorted[mid]! : (sorted[mid - 1]! + sorted[mid]!) / 2;
  };
  const all = (values: number[]) => values.map((v) => v.toFixed(0)).join(' ');
  const line = (label: string, name: string, goal = '') =>
    console.log(
      `${label}: ${median(figures[name]!).toFixed(1)} ms${goal}; least ` +
        `${Math.min(...figures[name]!).toFixed(1)} ms (${all(figures[name]!)})`
    );
  console.log(
    `rounds: ${rounds}; load average: ${loadavg()
      .map((l) => l.toFixed(2))
      .join(' ')}`
  );
  line('navigation, empty tenant', 'empty');
  line('navigation, large tenant', 'big', ' (goal < 1000 ms)');
  line('navigation main-thread CPU, empty tenant', 'emptyMain');
  line('navigation main-thread CPU, large tenant', 'bigMain');
  line('refresh main thread, empty tenant', 'emptyRefresh');
  line('refresh main thread, large tenant', 'bigRefresh', ' (goal < 20 ms)');
} finally {
  await s.close();
  await backend.close();
}
