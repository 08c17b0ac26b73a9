// The photo and timeline benchmark in Debian's Chromium against the backend double: a
// timeline over 10,000 committed changes (opening, every checkpoint forward and back,
// per settled step, against a replica rebuild from the same rows) and a 12-megapixel
// photo to its three files. Prints figures; expects the test build (tools/build-test.ts).
import { randomUUID } from 'node:crypto';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { openSession } from '../tests/browser/harness.ts';

type Backend = { origin: string; close(): Promise<void> };
const rig = (await import(
  pathToFileURL(join(import.meta.dirname, '..', '..', 'testing', 'backend', 'server.ts')).href
)) as { startBackend(): Promise<Backend> };

const CHANGES = 10000;
const control = async (origin: string, path: string, body?: unknown) => {
  const r = await fetch(`${origin}/_test/${path}`, {
    method: body === undefined ? 'GET' : 'POST',
    body: body === undefined ? undefined : JSON.stringify(body)
  });
  if (!r.ok) throw new Error(`${path}: ${r.status}`);
  return r.json();
};

const backend = await rig.startBackend();
const s = await openSession();
try {
  const doc = randomUUID();
  await control(backend.origin, 'feed/unsigned', { on: true });
  await control(backend.origin, 'feed/access', { document_id: doc, scope: 'rw' });
  const start = Date.UTC(2024, 4, 2, 8);
  const types = ['firetruck', 'laddertruck', 'ambulance', 'policecar'];
  for (let batch = 0; batch < CHANGES / 1000; batch++) {
    const changes = Array.from({ length: 1000 }, (_, k) => {
      const i = batch * 1000 + k;
      const id = `00000000-0000-4000-8000-${String(i % 2000).padStart(12, '0')}`;
      const patch =
        i < 2000
          ? {
              object_id: id,
              object_type: 'mapobject',
              op: 'add',
              path: '',
              value: { canvasId: 'm', type: types[i % 4], position: { x: i, y: i } }
            }
          : {
              object_id: id,
              object_type: 'mapobject',
              op: 'add',
              path: '/position',
              value: { x: i, y: -i }
            };
      // Bursts of activity: a new checkpoint every 25 changes.
      const at = start + Math.floor(i / 25) * 120000 + (i % 25) * 1000;
      return { request_id: `r${i}`, change_at: new Date(at).toISOString(), patches: [patch] };
    });
    await control(backend.origin, 'feed/commit', { document_id: doc, changes });
  }
  const page = await s.context.newPage();
  await page.goto(
    `${s.server.url}/workspace-tools-test?tool=bench&backend=${backend.origin}&doc=${doc}`
  );
  await page.waitForFunction(() => document.getElementById('status')?.textContent === 'ready');
  // Every change downloaded into the page's store before the timeline opens.
  const end = Date.now() + 300000;
  while (
    (await page.evaluate(() =>
      (window as never as { __tools: { committed(): Promise<number> } }).__tools.committed()
    )) < CHANGES
  ) {
    if (Date.now() > end) throw new Error('the changes did not arrive in time');
    await new Promise((r) => setTimeout(r, 500));
  }
  const timeline = (await page.evaluate(async () =>
    (
      await (
        window as never as { __photosBench(): Promise<{ timeline(): Promise<unknown> }> }
      ).__photosBench()
    ).timeline()
  )) as Record<string, never>;
  const photo = (await page.evaluate(async () =>
    (
      await (
        window as never as { __photosBench(): Promise<{ photo(): Promise<unknown> }> }
      ).__photosBench()
    ).photo()
  )) as { ms: number; sizes: number[] };
  const t = timeline as unknown as {
    rows: number;
    checkpoints: number;
    openMs: number;
    forward: { p50: number; p95: number };
    back: { p50: number; p95: number };
    rebuildMs: number;
  };
  console.log(
    `[bench] timeline: ${t.rows} rows, ${t.checkpoints} checkpoints; open ${t.openMs.toFixed(0)} ms (goal 1000)`
  );
  console.log(
    `[bench] timeline forward: p50 ${t.forward.p50.toFixed(1)} ms, p95 ${t.forward.p95.toFixed(1)} ms (goal p95 16)`
  );
  console.log(
    `[bench] timeline back: p50 ${t.back.p50.toFixed(1)} ms, p95 ${t.back.p95.toFixed(1)} ms; rebuild ${t.rebuildMs.toFixed(1)} ms (goal back ≤ 1.25 × rebuild: ${(t.back.p95 / Math.max(t.rebuildMs, 0.001)).toFixed(2)} ×)`
  );
  console.log(
    `[bench] photo 4000 × 3000: three files in ${photo.ms.toFixed(0)} ms (goal 1500); bytes ${photo.sizes.join(', ')}`
  );
} finally {
  await s.close();
  await backend.close();
}
