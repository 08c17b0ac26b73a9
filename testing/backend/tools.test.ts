// Tests of the double's mission-tool answers: a directory per document and scripted
// failures of it (unsigned test mode).
import { after, before, beforeEach, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { startBackend } from './server.ts';
import type { Backend } from './server.ts';
import { callControl } from './test-control.ts';

let backend: Backend;
const DOC_A = '11111111-2222-4333-8444-555555555501';
const DOC_B = '11111111-2222-4333-8444-555555555502';
const control = (path: string, body?: unknown) => callControl(backend.origin, path, body);
const directory = (doc: string) => fetch(`${backend.origin}/api/documents/${doc}/directory`);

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

describe('document directories', () => {
  it('answers each document its own users, of several organisations', async () => {
    const users = [
      { id: 'u1', name: 'Kari Nordmann', phone: '4791234567', email: 'k@x', tenant_name: 'Oslo' },
      { id: 'u2', name: 'Per Hansen', phone: '', email: '', tenant_name: 'Bergen' }
    ];
    await control('feed/directory', { document_id: DOC_A, users });
    assert.deepEqual(await (await directory(DOC_A)).json(), { users });
    assert.deepEqual(await (await directory(DOC_B)).json(), { users: [] });
    await control('reset', {});
    await control('feed/unsigned', { on: true });
    assert.deepEqual(await (await directory(DOC_A)).json(), { users: [] });
  });

  it('refuses a directory without users and fails when a fault is scripted', async () => {
    const refused = await fetch(`${backend.origin}/_test/feed/directory`, {
      method: 'POST',
      body: JSON.stringify({ document_id: DOC_A })
    });
    assert.equal(refused.status, 400);
    await control('faults', { path: `/api/documents/${DOC_A}/directory`, status: 500, times: 1 });
    assert.equal((await directory(DOC_A)).status, 500);
    assert.equal((await directory(DOC_A)).status, 200);
  });
});
