// Tests of the backend double's change feed (unsigned test mode).
import { after, before, beforeEach, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { startBackend } from './server.ts';
import type { Backend } from './server.ts';
import { callControl } from './test-control.ts';

let backend: Backend;
const DOC = '11111111-2222-4333-8444-555555555555';

const control = (path: string, body?: unknown) => callControl(backend.origin, path, body);

const patch = (path: string, value: unknown, object_type = 'mapobject') => ({
  object_id: 'o1',
  object_type,
  op: 'add',
  path,
  value
});
const post = (changes: unknown[], tenant?: string) =>
  fetch(`${backend.origin}/api/change`, {
    method: 'POST',
    headers: {
      'Content-Type': 'application/json',
      ...(tenant ? { 'Quorbel-Test-Tenant': tenant } : {})
    },
    body: JSON.stringify({ document_id: DOC, changes })
  });
const get = (lastSeq: number, limit = 100, tenant?: string) =>
  fetch(`${backend.origin}/api/change?document_id=${DOC}&last_seq=${lastSeq}&limit=${limit}`, {
    headers: tenant ? { 'Quorbel-Test-Tenant': tenant } : {}
  });
const lines = async (r: Response) => (await r.text()).split('\n').filter((l) => l !== '');

before(async () => {
  backend = await startBackend();
});
after(async () => {
  await backend.close();
});
beforeEach(async () => {
  await control('reset', {});
  await control('feed/unsigned', { on: true });
});

describe('the change feed', () => {
  it("creates an unknown document for the caller's tenant and numbers changes strictly", async () => {
    assert.equal(
      (
        await post([
          { request_id: 'a', patches: [patch('/x', 1)] },
          { request_id: 'b', patches: [] }
        ])
      ).status,
      200
    );
    const again = await post([
      { request_id: 'a', patches: [patch('/x', 2)] },
      { request_id: 'c', patches: [patch('/y', 1)] }
    ]);
    assert.deepEqual(await again.json(), { ok: true });
    const response = await get(0);
    assert.equal(response.headers.get('quorbel-document-scope'), 'rw');
    const changes = (await lines(response)).map((l) => JSON.parse(l));
    assert.deepEqual(
      changes.map((c) => [c.seq, c.request_id]),
      [
        [1, 'a'],
        [2, 'b'],
        [3, 'c']
      ]
    );
    assert.deepEqual(changes[0].patches, [patch('/x', 1)]);
    assert.ok(!Number.isNaN(Date.parse(changes[0].change_at)));
    assert.deepEqual(
      (await lines(await get(1, 1))).map((l) => JSON.parse(l).seq),
      [2]
    );
    const counters = (await control('feed/counters'))[DOC];
    assert.equal(counters.committed, 3);
    assert.equal(counters.duplicates, 1);
  });

  it('refuses other tenants, read-only writers and unknown documents', async () => {
    assert.equal((await get(0)).status, 403);
    await post([{ request_id: 'a', patches: [] }]);
    assert.equal((await get(0, 100, 'tenant-2')).status, 403);
    await control('feed/access', { document_id: DOC, tenant: 'tenant-2', scope: 'r' });
    const read = await get(0, 100, 'tenant-2');
    assert.equal(read.headers.get('quorbel-document-scope'), 'r');
    assert.equal((await post([{ request_id: 'b', patches: [] }], 'tenant-2')).status, 403);
  });

  it('lists missions flat from their mapsettings, patches applied below the top level', async () => {
    await post([
      {
        request_id: 'a',
        patches: [
          patch('', { name: 'Fire', bounds: { north: 1, south: 0 }, labels: ['a'] }, 'mapsettings')
        ]
      },
      {
        request_id: 'b',
        patches: [
          patch('/name', 'Fire 2', 'mapsettings'),
          patch('/bounds/north', 2, 'mapsettings'),
          patch('/labels/-', 'b', 'mapsettings'),
          patch('/missing/deep', 1, 'mapsettings'),
          patch('/x', 1)
        ]
      }
    ]);
    const rows = (await lines(await fetch(`${backend.origin}/api/missions`))).map((l) =>
      JSON.parse(l)
    );
    assert.deepEqual(rows, [
      {
        document_id: DOC,
        mapsettings_id: 'o1',
        name: 'Fire 2',
        description: '',
        bounds: { north: 2, south: 0 },
        labels: ['a', 'b'],
        status: 'active',
        owner_tenant_name: '',
        scope: 'rw'
      }
    ]);
  });

  it('answers the tracker query as a test scripts it, and records its queries', async () => {
    const positions = [{ resource_id: 'r1', callsign: 'A-1' }];
    await control('feed/gps', { document_id: DOC, positions });
    const gps = await (
      await fetch(`${backend.origin}/api/documents/${DOC}/gps?north=1&south=0&east=1&west=0`)
    ).json();
    assert.deepEqual(gps.positions, positions);
    await control('feed/gps', { status: 503 });
    assert.equal((await fetch(`${backend.origin}/api/documents/${DOC}/gps`)).status, 503);
    const { queries } = await control('feed/gps-queries');
    assert.equal(queries[0].query, '?north=1&south=0&east=1&west=0');
  });

  it('scripts faults: split chunks, a bad line, repeated and low seqs, no scope, statuses, commit-then-drop', async () => {
    await post([
      { request_id: 'a', patches: [patch('/t', 'Røykdykker ✓')] },
      { request_id: 'b', patches: [] }
    ]);
    await control('feed/faults', { route: 'GET', split: 3 });
    assert.equal(JSON.parse((await lines(await get(0)))[0]).patches[0].value, 'Røykdykker ✓');
    await control('feed/faults', { route: 'GET', bad_line: true });
    assert.equal((await lines(await get(0)))[1], '{this is not json');
    await control('feed/faults', { route: 'GET', repeat_seq: true });
    assert.deepEqual(
      (await lines(await get(0))).map((l) => JSON.parse(l).seq),
      [1, 1, 2]
    );
    await control('feed/faults', { route: 'GET', low_seq: true });
    assert.equal(JSON.parse((await lines(await get(1)))[0]).seq, 1);
    await control('feed/faults', { route: 'GET', no_scope: true });
    assert.equal((await get(0)).headers.get('quorbel-document-scope'), null);
    await control('feed/faults', { route: 'POST', status: 413, times: 2 });
    assert.equal((await post([])).status, 413);
    assert.equal((await post([])).status, 413);
    await control('feed/faults', { route: 'POST', commit_then_drop: true });
    await assert.rejects(post([{ request_id: 'c', patches: [] }]));
    assert.deepEqual(
      (await lines(await get(2))).map((l) => JSON.parse(l).request_id),
      ['c']
    );
  });

  it('goes silent mid-stream and refuses connections while down', async () => {
    await post([
      { request_id: 'a', patches: [] },
      { request_id: 'b', patches: [] }
    ]);
    await control('feed/faults', { route: 'GET', silence_ms: 200 });
    const started = Date.now();
    const response = await get(0);
    assert.equal((await lines(response)).length, 2);
    assert.ok(Date.now() - started >= 190);
    await control('feed/down', { on: true });
    await assert.rejects(get(0));
    await control('feed/down', { on: false });
    assert.equal((await get(0)).status, 200);
  });

  it('stores blobs behind signed addresses', async () => {
    const { uploadUrl } = await (
      await fetch(`${backend.origin}/api/blob/upload-url`, {
        method: 'POST',
        body: JSON.stringify({ objectKey: 'p/1', contentType: 'image/png' })
      })
    ).json();
    assert.equal(
      (await fetch(uploadUrl.replace(/sig=[^&]+/, 'sig=bad'), { method: 'PUT', body: 'x' })).status,
      403
    );
    assert.equal(
      (
        await fetch(uploadUrl, {
          method: 'PUT',
          headers: { 'Content-Type': 'image/png' },
          body: 'png!'
        })
      ).status,
      200
    );
    const { downloadUrl } = await (
      await fetch(`${backend.origin}/api/blob/download-url`, {
        method: 'POST',
        body: JSON.stringify({ objectKey: 'p/1' })
      })
    ).json();
    const blob = await fetch(downloadUrl);
    assert.equal(blob.headers.get('content-type'), 'image/png');
    assert.equal(await blob.text(), 'png!');
  });

  it('verifies signatures on the mission routes outside the unsigned mode', async () => {
    await control('feed/unsigned', { on: false });
    const response = await get(0);
    assert.equal(response.status, 401);
    assert.equal(response.headers.get('x-auth-error'), 'authorization_missing');
  });

  it('records account deletions', async () => {
    const deleted = await fetch(`${backend.origin}/api/user/delete`, { method: 'POST' });
    assert.equal(deleted.status, 200);
    assert.deepEqual((await control('feed/deleted-users')).deleted, ['tenant-1']);
  });
});
