// Mission document sync in Chromium: several tabs of one browser context against
// the backend double's change feed, every request signed in the page by the device's
// login and verified by the double.
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { after, before, beforeEach, describe, it } from 'node:test';
import type { Page } from 'playwright-core';
import { spawn, type ChildProcess } from 'node:child_process';
import { join } from 'node:path';
import { openSession, type Session, until } from './harness.ts';

type Hooks = {
  edit(objectId: string, path: string, value: unknown): void;
  objects(): Record<string, { properties: Record<string, unknown> }>;
  pending(): Promise<number>;
  state(): Promise<{ isSynced: boolean; lastSeq: number }>;
  revoked(): boolean;
  writesFailing(): boolean;
};
declare const window: { __missionSync: Hooks };

const OBJ = 'aaaaaaaa-0000-4000-8000-000000000001';

type Backend = { origin: string; close(): Promise<void> };

/** The backend double in a child process on a port the OS chose. */
async function startBackend(): Promise<Backend> {
  const main = join(import.meta.dirname, '..', '..', '..', 'testing', 'backend', 'main.ts');
  const child: ChildProcess = spawn(
    process.execPath,
    [main, '--port', '0', '--exit-on-stdin-close'],
    {
      stdio: ['pipe', 'pipe', 'inherit']
    }
  );
  const origin = await new Promise<string>((resolve, reject) => {
    let out = '';
    child.stdout!.on('data', (chunk: Buffer) => {
      out += chunk.toString('utf8');
      const m = /backend ready (\S+)/.exec(out);
      if (m) resolve(m[1]!);
    });
    child.once('exit', (code) => reject(new Error(`backend double exited with ${code}`)));
  });
  return {
    origin,
    close: () =>
      new Promise<void>((resolve) => {
        child.once('exit', () => resolve());
        child.kill('SIGTERM');
      })
  };
}

describe('mission sync across tabs', () => {
  let s: Session;
  let backend: Backend;
  let doc: string;

  const control = async (path: string, body?: unknown) => {
    const r = await fetch(`${backend.origin}/_test/${path}`, {
      method: body === undefined ? 'GET' : 'POST',
      body: body === undefined ? undefined : JSON.stringify(body)
    });
    assert.equal(r.status, 200, await r.clone().text());
    return r.json();
  };
  const counters = async () => (await control('feed/counters'))[doc];
  const changes = async () =>
    (await control(`feed/changes?document_id=${doc}`)).changes as {
      seq: number;
      request_id: string;
      patches: { path: string; value: unknown }[];
    }[];

  async function open(): Promise<Page> {
    const page = await s.context.newPage();
    await page.goto(`${s.server.url}/mission-sync-test?signed=1&doc=${doc}`);
    await page.waitForFunction(() => document.getElementById('status')?.textContent === 'ready');
    return page;
  }
  const edit = (page: Page, path: string, value: unknown) =>
    page.evaluate(
      ([o, p, v]) => window.__missionSync.edit(o as string, p as string, v),
      [OBJ, path, value]
    );
  const shown = (page: Page, path: string) =>
    page.evaluate(
      ([o, p]) => window.__missionSync.objects()[o as string]?.properties[(p as string).slice(1)],
      [OBJ, path]
    );
  const waitShown = (page: Page, path: string, value: unknown, timeout = 15000) =>
    page.waitForFunction(
      ([o, p, v]) =>
        window.__missionSync.objects()[o as string]?.properties[(p as string).slice(1)] === v,
      [OBJ, path, value],
      { timeout }
    );

  let invites = 0;
  /** Signs the browser context in as a new device of tenant-1. */
  async function signIn(): Promise<void> {
    const page = await s.context.newPage();
    await page.goto(`${s.server.url}/internal`);
    await page.waitForFunction(() => (window as unknown as Record<string, unknown>).__quorbelTest);
    const code = `SYNC-${++invites}`;
    await control('invites', { code, tenant_id: 'tenant-1', tenant_name: 'Test Tenant' });
    const login = await page.evaluate(
      (c) =>
        (
          window as unknown as { __quorbelTest: { inviteLogin(c: string): Promise<unknown> } }
        ).__quorbelTest.inviteLogin(c),
      code
    );
    assert.equal((login as { ok: boolean }).ok, true, JSON.stringify(login));
    await page.close();
  }

  before(async () => {
    backend = await startBackend();
    s = await openSession();
    await s.context.addInitScript((origin) => {
      (window as unknown as Record<string, unknown>).__QUORBEL_API_ORIGIN__ = origin;
    }, backend.origin);
  });
  after(async () => {
    await s?.close();
    await backend?.close();
  });
  beforeEach(async () => {
    await control('reset', {});
    doc = randomUUID();
    for (const page of s.context.pages()) await page.close();
    await signIn();
  });

  it('shows an edit of tab A in tab B with one seq per commit and one stream per document', async () => {
    const [a, b, c] = [await open(), await open(), await open()];
    await edit(a, '/caption', 'first');
    await waitShown(b, '/caption', 'first');
    await edit(b, '/caption', 'second');
    await waitShown(c, '/caption', 'second');
    await waitShown(a, '/caption', 'second');
    await until(async () => (await changes()).length === 2);
    const log = await changes();
    assert.deepEqual(
      log.map((x) => x.seq),
      [1, 2]
    );
    assert.deepEqual(
      log.map((x) => x.patches[0]!.value),
      ['first', 'second']
    );
    await until(async () => (await a.evaluate(() => window.__missionSync.pending())) === 0);
    assert.ok((await counters()).max_open_streams <= 1, JSON.stringify(await counters()));
    const requests = (
      (await control('log')).requests as { path: string; verified: boolean }[]
    ).filter((r) => r.path === '/api/change');
    assert.ok(requests.length > 0);
    assert.ok(
      requests.every((r) => r.verified),
      'every change request signed and verified'
    );
  });

  it('lets another tab take over the upload when the lease holder closes; the commit lands once', async () => {
    const a = await open();
    const b = await open();
    await a.evaluate(() => window.__missionSync.state());
    await control('feed/down', { on: true });
    await edit(a, '/caption', 'offline');
    await until(async () => (await b.evaluate(() => window.__missionSync.pending())) === 1);
    await a.close();
    await control('feed/down', { on: false });
    const closedAt = Date.now();
    await until(async () => (await changes()).length === 1, 12000);
    const took = Date.now() - closedAt;
    assert.ok(took < 9000, `took ${took} ms`);
    await waitShown(b, '/caption', 'offline');
    await until(async () => (await b.evaluate(() => window.__missionSync.pending())) === 0);
    assert.equal((await changes()).length, 1);
  });

  it('keeps one seq when the backend commits and then drops the connection', async () => {
    const a = await open();
    await control('feed/faults', { route: 'POST', commit_then_drop: true });
    await edit(a, '/caption', 'once');
    await until(async () => (await counters())?.duplicates >= 1);
    await until(async () => (await a.evaluate(() => window.__missionSync.pending())) === 0);
    const log = await changes();
    assert.equal(log.length, 1);
    assert.equal(await shown(a, '/caption'), 'once');
  });

  it('keeps edits made while the backend is down across a reload and sends them in order', async () => {
    let a = await open();
    await control('feed/down', { on: true });
    for (const value of ['one', 'two', 'three']) await edit(a, '/caption', value);
    await until(async () => (await a.evaluate(() => window.__missionSync.pending())) === 3);
    await a.close();
    a = await open();
    assert.equal(await shown(a, '/caption'), 'three');
    await control('feed/down', { on: false });
    // Commits made during a write join the next one, so three edits make two or three changes.
    const values = async () => (await changes()).flatMap((x) => x.patches.map((p) => p.value));
    await until(async () => (await values()).length === 3);
    assert.deepEqual(await values(), ['one', 'two', 'three']);
    await waitShown(a, '/caption', 'three');
  });

  it('revokes every tab on a 403 after the first sync', async () => {
    const a = await open();
    const b = await open();
    await edit(a, '/caption', 'x');
    await until(async () => (await b.evaluate(() => window.__missionSync.state())).isSynced);
    await control('feed/access', { document_id: doc, tenant: 'tenant-1', scope: 'none' });
    for (const page of [a, b])
      await page.waitForFunction(() => window.__missionSync.revoked(), undefined, {
        timeout: 15000
      });
  });

  it('fails local writes while "quorbel-debug-fail-writes" is set, keeping the edit visible', async () => {
    const a = await open();
    await a.evaluate(() => localStorage.setItem('quorbel-debug-fail-writes', '1'));
    await edit(a, '/caption', 'kept');
    await a.waitForFunction(() => window.__missionSync.writesFailing());
    assert.equal(await a.evaluate(() => window.__missionSync.pending()), 0);
    assert.equal(await shown(a, '/caption'), 'kept');
    await a.evaluate(() => localStorage.removeItem('quorbel-debug-fail-writes'));
    await a.waitForFunction(() => !window.__missionSync.writesFailing(), undefined, {
      timeout: 10000
    });
    await until(async () => (await changes()).length === 1);
  });
});
