import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { isLoopbackHost, workerAnswers, workerBasePath } from '../../src/lib/offline/workerRules';
import { precacheList, workerSource } from '../../tools/serviceWorker';

const ORIGIN = 'https://app.example.no';
const get = (url: string, headers: Record<string, string> = {}, method = 'GET') =>
  new Request(url, { method, headers });

describe('the worker answers', () => {
  it.each([
    ['a page of its own origin', get(`${ORIGIN}/missions`), true],
    ['a build file', get(`${ORIGIN}/_app/immutable/nodes/6.3mMEPVlQ.js`), true],
    ['the version file', get(`${ORIGIN}/_app/version.json`), true],
    ['a POST', get(`${ORIGIN}/missions`, {}, 'POST'), false],
    ['a signed GET', get(`${ORIGIN}/missions`, { Signature: 'sig1=:x:' }), false],
    ['an "/api/" path', get(`${ORIGIN}/api/missions`), false],
    ['an "/admin-api/" path', get(`${ORIGIN}/admin-api/tenants`), false],
    ['"/open/" anywhere', get(`${ORIGIN}/x?next=/open/auth`), false],
    ['the backend origin', get('https://api.example.no/device'), false],
    ['a foreign "/logo.svg"', get('https://other.example/logo.svg'), false],
    ['a map tile of another provider', get('https://tiles.example/1/2/3.png'), false]
  ])('%s: %s', (_what, request, answers) => {
    expect(workerAnswers(request, ORIGIN)).toBe(answers);
  });

  it.each([
    ['localhost', true],
    ['127.0.0.1', true],
    ['app.localhost', false],
    ['localhost.example', false]
  ])('loopback host %s: %s', (host, loopback) => {
    expect(isLoopbackHost(host)).toBe(loopback);
  });

  it.each([
    ['/service-worker.js', ''],
    ['/app/service-worker.js', '/app']
  ])('base path of %s is %j', (path, base) => {
    expect(workerBasePath(path)).toBe(base);
  });
});

describe('precache list', () => {
  const root = mkdtempSync(join(tmpdir(), 'quorbel-webroot-'));
  afterAll(() => rmSync(root, { recursive: true, force: true }));
  const files = [
    'index.html',
    '404.html',
    'service-worker.js',
    '_app/version.json',
    '_app/immutable/nodes/1.b.js',
    '_app/immutable/assets/0.a.css',
    '_headers',
    '_routes.json',
    'confirmed-logout.html',
    'logo.svg',
    'fonts/Sansation-Bold.woff2',
    'apple-touch-icon.png'
  ];
  for (const f of files) {
    mkdirSync(dirname(join(root, f)), { recursive: true });
    writeFileSync(join(root, f), f);
  }

  it('lists the immutable files, then the static ones, without the four and "/"', () => {
    expect(precacheList(root)).toEqual([
      '/_app/immutable/assets/0.a.css',
      '/_app/immutable/nodes/1.b.js',
      '/apple-touch-icon.png',
      '/confirmed-logout.html',
      '/fonts/Sansation-Bold.woff2',
      '/logo.svg',
      '/_headers',
      '/_routes.json'
    ]);
  });

  it('writes the version and the list into a script that parses', () => {
    const text = workerSource('1793378214557', precacheList(root));
    expect(text).toContain(`const VERSION = "1793378214557";`);
    expect(text).toContain('"/_routes.json"]');
    expect(() => new Function(text)).not.toThrow();
  });
});
