import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { matchesPattern, parseHeaders, startServer, type StaticServer } from '../../tools/serve';

describe('the "/_headers" reader', () => {
  it('reads path blocks with their headers and skips comments', () => {
    expect(
      parseHeaders('# note\n/_app/*\n  Cache-Control: public, max-age=1\n\n/\n  A: b: c\n')
    ).toEqual([
      { pattern: '/_app/*', headers: [['Cache-Control', 'public, max-age=1']] },
      { pattern: '/', headers: [['A', 'b: c']] }
    ]);
  });

  it.each([
    ['/_app/*', '/_app/immutable/x.js', true],
    ['/_app/*', '/_apps', false],
    ['/', '/', true],
    ['/', '/index.html', false],
    ['/a.b', '/aXb', false]
  ])('%s matches %s: %s', (pattern, path, match) => {
    expect(matchesPattern(pattern, path)).toBe(match);
  });
});

describe('the static server', () => {
  let dir: string;
  let server: StaticServer;
  beforeAll(async () => {
    dir = mkdtempSync(join(tmpdir(), 'quorbel-serve-'));
    mkdirSync(join(dir, 'root', '_app'), { recursive: true });
    writeFileSync(join(dir, 'secret.txt'), 'outside');
    writeFileSync(join(dir, 'root', 'index.html'), 'shell');
    writeFileSync(join(dir, 'root', '404.html'), 'fallback');
    writeFileSync(join(dir, 'root', 'confirmed-logout.html'), 'bye');
    writeFileSync(join(dir, 'root', '_app', 'a.js'), 'code');
    writeFileSync(
      join(dir, 'root', '_headers'),
      '/confirmed-logout\n  Clear-Site-Data: "cookies", "storage"\n/_app/*\n  Cache-Control: immutable\n'
    );
    server = await startServer({ root: join(dir, 'root') });
  });
  afterAll(async () => {
    await server.close();
    rmSync(dir, { recursive: true, force: true });
  });

  const get = async (path: string) => {
    const r = await fetch(server.url + path);
    return { status: r.status, body: await r.text(), headers: r.headers };
  };

  it('listens on loopback only', () => {
    expect(server.url).toMatch(/^http:\/\/127\.0\.0\.1:\d+$/);
  });

  it('serves files, ".html" names and the single-page fallback', async () => {
    expect((await get('/')).body).toBe('shell');
    const logout = await get('/confirmed-logout');
    expect(logout.body).toBe('bye');
    expect(logout.headers.get('clear-site-data')).toBe('"cookies", "storage"');
    const code = await get('/_app/a.js');
    expect([code.body, code.headers.get('cache-control')]).toEqual(['code', 'immutable']);
    expect(code.headers.get('content-type')).toMatch(/^text\/javascript/);
    const route = await get('/missions/123');
    expect([route.status, route.body]).toEqual([200, 'fallback']);
  });

  it('answers with the shell page instead, as the desktop program does, when asked', async () => {
    const shell = await startServer({ root: join(dir, 'root'), fallbackPage: 'index.html' });
    try {
      const r = await fetch(`${shell.url}/enrollment/_app/a.js`);
      expect([r.status, await r.text()]).toEqual([200, 'shell']);
    } finally {
      await shell.close();
    }
    await expect(
      startServer({ root: join(dir, 'root'), fallbackPage: '../secret.txt' })
    ).rejects.toThrow('the fallback page must lie inside the web root');
  });

  it('never serves a file outside the web root', async () => {
    for (const path of ['/../secret.txt', '/%2e%2e/secret.txt', '/..%2fsecret.txt']) {
      const r = await get(path);
      expect(r.body).not.toBe('outside');
    }
  });
});
