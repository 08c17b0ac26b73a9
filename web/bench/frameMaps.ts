// Prints, at 1280 x 800 on SwiftShader: the area editor from opening to an idle map; a
// 7-day trail of 10,080 points from its answer to an idle map; and the main-thread time
// of a tracker poll that changes nothing. Goals: 1.5 s, 1 s, 10 ms. Figures, not a test.
// The two openings run BENCH_ROUNDS times (5), tiles fetched anew each time; medians.
import { loadavg } from 'node:os';
import { control, hook, hooksReady, startBackend, type Json } from '../tests/browser/double.ts';
import { LOCALHOST_NAME, openSession } from '../tests/browser/harness.ts';
import { startMapStandIns } from '../tests/browser/mapStandIns.ts';

const A = '11111111-1111-4111-8111-111111111111';
const backend = await startBackend();
const maps = await startMapStandIns();
const s = await openSession({
  hostRules: maps.hostRules(),
  viewport: { width: 1280, height: 800 }
});
await s.context.addInitScript((origin) => {
  (window as Json).__QUORBEL_API_ORIGIN__ = origin;
  (window as Json).__QUORBEL_E2E__ = { mapsPending: 0 };
  // Counts the animation frames the page runs (the maps draw in them).
  const w = window as Json;
  w.__benchFrames = 0;
  const raf = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (run) =>
    raf((t) => {
      w.__benchFrames++;
      run(t);
    });
}, backend.origin);
const origin = s.server.url.replace('127.0.0.1', LOCALHOST_NAME);

try {
  await control(backend, 'tenants', { tenant_id: A, display_name: 'Alpha', country: 'NO' });
  const { person_id } = await control(backend, 'admin/persons', {
    email: 'bench@seed.test',
    tenants: { [A]: { scopes: ['read', 'write', 'admin'] } }
  });
  const page = await s.context.newPage();
  await page.goto(`${origin}/internal`);
  await hooksReady(page);
  await control(backend, 'invites', { code: 'BENCH', tenant_id: A, tenant_name: 'Alpha' });
  const login = await hook(page, 'inviteLogin', 'BENCH');
  await control(backend, 'admin/bind', { credential_id: login.credential_id, person_id });

  // Main-thread time, animation frames and tile requests of one phase.
  const cdp = await s.context.newCDPSession(page);
  await cdp.send('Performance.enable');
  const metric = async (name: string) =>
    (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === name)!.value;
  // Wall time of the main thread's tasks, and the CPU time it spent.
  const task = () => metric('TaskDuration');
  const cpu = () => metric('ThreadTime');
  const frames = (): Promise<number> => page.evaluate(() => (window as Json).__benchFrames);
  const mark = async () => ({
    cpu: await cpu(),
    frames: await frames(),
    tiles: maps.requests.length
  });
  const cost = async (since: { cpu: number; frames: number; tiles: number }) =>
    `main-thread CPU ${Math.round(((await cpu()) - since.cpu) * 1000)} ms, ` +
    `${(await frames()) - since.frames} frames, ${maps.requests.length - since.tiles} tile requests`;

  // Tiles are fetched anew in every round, as on a first opening.
  const dropTiles = () => page.evaluate(async () => void (await caches.delete('kartverket-tiles')));
  const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[xs.length >> 1]!;
  const rounds = Number(process.env.BENCH_ROUNDS ?? 5);

  // The editor: a tenant without an area gets it at opening.
  const openEditor = async () => {
    await dropTiles();
    const start = Date.now();
    // The opening is a browser navigation: the page starts in a new renderer, counters at 0.
    const from = { ...(await mark()), frames: 0, cpu: 0 };
    await page.goto(`${origin}/admin/${A}`);
    await page.getByTestId('edit-map-bounds').waitFor();
    await page.waitForFunction(() => (window as Json).__QUORBEL_E2E__.mapIdle === true, null, {
      timeout: 60_000
    });
    return { ms: Date.now() - start, cost: await cost(from) };
  };

  // A 7-day trail, one point a minute.
  const now = Date.now();
  const points = Array.from({ length: 10_080 }, (_, i) => ({
    at: new Date(now - (10_079 - i) * 60_000).toISOString(),
    latitude: 59.9 + Math.sin(i / 500) * 0.05,
    longitude: 10.7 + Math.cos(i / 700) * 0.08,
    satellites: i % 12
  }));
  const last = points[points.length - 1]!;
  await control(backend, 'admin/gps', {
    tenant_id: A,
    trackers: [
      {
        shortcode: 'T1',
        hardware: 'FMB920',
        last_sample: { at: last.at, satellites: 9 },
        last_fix: last
      }
    ],
    trails: { T1: points }
  });
  const openTrail = async () => {
    await page.goto(`${origin}/internal`);
    await dropTiles();
    const answered = page.waitForResponse((r) => r.url().includes('/trail?'), { timeout: 60_000 });
    await page.goto(`${origin}/admin/${A}/gps?tracker=T1&range=7d`);
    await answered;
    const start = Date.now();
    const from = await mark();
    await page.getByText(/\d positions in this period/).waitFor({ timeout: 60_000 });
    await page.waitForFunction(() => (window as Json).__QUORBEL_E2E__.mapsPending === 0, null, {
      timeout: 60_000
    });
    return { ms: Date.now() - start, cost: await cost(from) };
  };

  // Rounds alternate the two paths; the first round's figures are also printed alone
  // (nothing of the pages in the browser's caches yet).
  const editors: { ms: number; cost: string }[] = [];
  const trails: { ms: number; cost: string }[] = [];
  for (let r = 0; r < rounds; r++) {
    editors.push(await openEditor());
    trails.push(await openTrail());
    console.log(
      `  round ${r + 1}: editor ${editors[r]!.ms} ms (${editors[r]!.cost}); trail ${trails[r]!.ms} ms (${trails[r]!.cost})`
    );
  }

  // Quiet polls: main-thread time per poll over ten seconds.
  const before = await task();
  await page.waitForTimeout(10_000);
  const pollMs = ((await task()) - before) * 100;

  const line = (xs: { ms: number }[]) =>
    `${median(xs.map((x) => x.ms))} ms median of ${xs.length} (first ${xs[0]!.ms} ms)`;
  console.log(
    `load average at the end: ${loadavg()
      .map((l) => l.toFixed(2))
      .join(' ')}`
  );
  console.log(`editor opening to idle map: ${line(editors)} (goal 1500)`);
  console.log(`7-day trail, answer to idle map: ${line(trails)} (goal 1000)`);
  console.log(`quiet poll, main thread: ${pollMs.toFixed(1)} ms per poll (goal 10)`);
} finally {
  await s.close();
  await maps.close();
  await backend.close();
}
