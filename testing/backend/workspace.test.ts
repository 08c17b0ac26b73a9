// Tests of the double's sharing, naming and blob-storage areas (unsigned test mode).
import { after, before, beforeEach, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { startBackend } from './server.ts';
import type { Backend } from './server.ts';
import { callControl } from './test-control.ts';

let backend: Backend;
const DOC = '11111111-2222-4333-8444-666666666666';
const control = (path: string, body?: unknown) => callControl(backend.origin, path, body);
const api = (method: string, path: string, body?: unknown, tenant?: string) =>
  fetch(`${backend.origin}/api${path}`, {
    method,
    headers: {
      'Content-Type': 'application/json',
      ...(tenant ? { 'Quorbel-Test-Tenant': tenant } : {})
    },
    body: body === undefined ? undefined : JSON.stringify(body)
  });

before(async () => {
  backend = await startBackend();
});
after(async () => {
  await backend.close();
});
beforeEach(async () => {
  await control('reset', {});
  await control('feed/unsigned', { on: true });
  await control('feed/access', { document_id: DOC, tenant: 'tenant-1', scope: 'rw' });
  await control('feed/access', { document_id: DOC, tenant: 'reader', scope: 'r' });
});

describe('access and sharing', () => {
  it('edits access only with write access, else 403', async () => {
    assert.equal(
      (await api('PATCH', `/documents/${DOC}/access/u1`, { scopes: ['read', 'write'] })).status,
      200
    );
    assert.equal(
      (await api('PUT', `/documents/${DOC}/tenants/t2/scope`, { scope: 'read' }, 'reader')).status,
      403
    );
    assert.equal(
      (await api('PUT', `/documents/${DOC}/tenants/t2/scope`, { scope: 'read' })).status,
      200
    );
    const access = await (await api('GET', `/documents/${DOC}/access`)).json();
    assert.deepEqual(access.grants, [{ user_id: 'u1', name: '', scope: 'write' }]);
    assert.deepEqual(access.tenant_grants, [
      { tenant_id: 't2', display_name: 't2', scope: 'read' }
    ]);
    // The granted organisation can now read the mission.
    assert.equal(
      (await api('GET', `/change?document_id=${DOC}&last_seq=0`, undefined, 't2')).status,
      200
    );
  });

  it('claims only the links it made, granting read access', async () => {
    const { link_token } = await (
      await api('POST', '/share-links', { document_id: DOC, scopes: ['read'] })
    ).json();
    assert.match(link_token, /^[A-Za-z0-9_-]{24}$/);
    assert.equal(
      (await api('POST', '/share-links/claim', { link_token: 'nope' }, 'guest')).status,
      404
    );
    const claim = await api('POST', '/share-links/claim', { link_token }, 'guest');
    assert.deepEqual(await claim.json(), { document_id: DOC });
    const read = await api('GET', `/change?document_id=${DOC}&last_seq=0`, undefined, 'guest');
    assert.equal(read.headers.get('quorbel-document-scope'), 'r');
    assert.equal((await api('POST', '/share-links', { document_id: DOC }, 'guest')).status, 403);
  });

  it('keeps data sharing per tenant', async () => {
    const asked = {
      asked: true,
      can_answer: true,
      answered: false,
      share_gps: false,
      tenant_name: 'Fire'
    };
    await control('feed/sharing', { document_id: DOC, tenant: 'tenant-1', data_sharing: asked });
    assert.equal(
      (await api('PUT', `/documents/${DOC}/data-sharing`, { share_gps: true })).status,
      200
    );
    assert.deepEqual(await (await api('GET', `/documents/${DOC}/data-sharing`)).json(), {
      ...asked,
      answered: true,
      share_gps: true
    });
    const other = await (
      await api('GET', `/documents/${DOC}/data-sharing`, undefined, 'reader')
    ).json();
    assert.equal(other.asked, false);
  });
});

describe('object names, resources and seeded histories', () => {
  it('remembers tracked names and forgets deleted ones', async () => {
    await control('feed/names', { suggestions: { firetruck: ['A'] }, resources: [] });
    await api('POST', '/object-names/track', { objectType: 'firetruck', caption: 'B' });
    await api('POST', '/object-names/delete', { objectType: 'firetruck', caption: 'A' });
    const answer = await (await api('GET', '/object-names/suggestions')).json();
    assert.deepEqual(answer, { suggestions: [{ type: 'firetruck', captions: ['B'] }] });
    assert.deepEqual(await (await api('GET', '/resources')).json(), { resources: [] });
  });

  it('keeps the change_at a seeded change names', async () => {
    await control('feed/commit', {
      document_id: DOC,
      changes: [{ request_id: 'r1', change_at: '2024-01-31T10:00:00.000Z', patches: [] }]
    });
    const { changes } = await control('feed/changes?document_id=' + DOC);
    assert.equal(changes[0].change_at, '2024-01-31T10:00:00.000Z');
  });
});

describe('blob storage faults and log', () => {
  const upload = async (key: string) => {
    const { uploadUrl } = await (await api('POST', '/blob/upload-url', { objectKey: key })).json();
    return fetch(uploadUrl, {
      method: 'PUT',
      headers: { 'Content-Type': 'image/jpeg' },
      body: 'xyz'
    });
  };

  it('answers scripted statuses, then stores, and logs every storage request', async () => {
    await control('feed/blob-faults', { method: 'PUT', status: 500, times: 2 });
    await control('feed/blob-faults', { method: 'PUT', prefix: 'photo/thumb-', status: 403 });
    assert.equal((await upload('photo/a')).status, 500);
    assert.equal((await upload('photo/a')).status, 500);
    assert.equal((await upload('photo/thumb-a')).status, 403);
    assert.equal((await upload('photo/a')).status, 200);
    const { log, stored } = await control('feed/blobs');
    assert.deepEqual(
      log.map((l: { status: number; key: string }) => [l.key, l.status]),
      [
        ['photo/a', 500],
        ['photo/a', 500],
        ['photo/thumb-a', 403],
        ['photo/a', 200]
      ]
    );
    assert.deepEqual(stored, [{ key: 'photo/a', type: 'image/jpeg', size: 3 }]);
  });

  it('drops connections when told', async () => {
    await control('feed/blob-faults', { drop: true, times: 1 });
    await assert.rejects(upload('photo/b'));
    assert.equal((await upload('photo/b')).status, 200);
  });
});
