import { describe, expect, it } from 'vitest';
import {
  appOriginFor,
  decodeTextBase64Url,
  encodeTextBase64Url,
  hostTableOrigin,
  readAppMode,
  resolveApiOrigin
} from '../../src/lib/app/apiOrigin';
import type { Settings } from '../../src/lib/app/settings-types';
import { defaultSettings } from '../../tools/settings';

const s: Settings = {
  ...defaultSettings,
  wellKnownOrigins: { default: 'https://api.app.main.test', demo: 'https://api.demo.main.test' },
  mainDomains: { no: 'main-no.test', intl: 'main.test' },
  backOfficeHost: 'office.main.test',
  betaBackOfficeHost: 'office-beta.main.test',
  devAppHost: 'app.dev.test',
  devBackOfficeHost: 'office.dev.test',
  devBackendOrigin: 'https://api.dev.test',
  secondDevHost: 'two.dev.test',
  secondDevBackendOrigin: 'https://api-two.dev.test',
  previewDomain: 'preview.test',
  previewDeploymentDomain: 'pages.test',
  norwegianBetaBackendOrigin: 'https://api.beta.main-no.test',
  demoPreviewDeploymentDomain: 'demo-pages.test'
};

describe('host table', () => {
  it.each([
    ['localhost', 'http://localhost:8080'],
    ['127.0.0.1', 'http://127.0.0.1:8080'],
    ['app.main.test', 'https://api.app.main.test'],
    ['beta.main-no.test', 'https://api.beta.main-no.test'],
    ['demo.main.test', 'https://api.demo.main.test'],
    ['www.main.test', undefined],
    ['office.main.test', 'https://api.app.main.test'],
    ['office-beta.main.test', 'https://api.beta.main.test'],
    ['app.dev.test', 'https://api.dev.test'],
    ['office.dev.test', 'https://api.dev.test'],
    ['pr-12.preview.test', 'https://pr-12-api.preview.test'],
    ['a.b.preview.test', undefined],
    ['two.dev.test', 'https://api-two.dev.test'],
    ['x1.pages.test', 'https://api.beta.main-no.test'],
    ['x1.demo-pages.test', 'https://api.demo.main.test'],
    ['appXmain.test', undefined],
    ['elsewhere.example', undefined]
  ])('%s', (host, origin) => {
    expect(hostTableOrigin(host, s)).toBe(origin);
  });

  it('gives loopback pages the configured port of the backend', () => {
    const local = { ...s, loopbackBackendPort: 18580 };
    expect(hostTableOrigin('127.0.0.1', local)).toBe('http://127.0.0.1:18580');
    expect(hostTableOrigin('localhost', local)).toBe('http://localhost:18580');
  });
});

describe('app-origin table', () => {
  it.each([
    ['https://api.app.main.test', 'https://app.main.test'],
    ['https://api.beta.main-no.test', 'https://beta.main-no.test'],
    ['https://pr-12-api.preview.test', 'https://pr-12.preview.test'],
    ['https://api.dev.test', 'https://app.dev.test'],
    ['https://api-two.dev.test', 'https://two.dev.test'],
    ['https://api.app.main.test/', undefined],
    ['http://api.app.main.test', undefined],
    ['https://api.www.main.test', undefined]
  ])('%s', (origin, web) => {
    expect(appOriginFor(origin, s)).toBe(web);
  });
});

describe('app mode', () => {
  it.each([
    ['demo', 'demo'],
    ['app', 'app'],
    ['Demo', 'app'],
    ['1', 'app'],
    [undefined, 'app']
  ])('%s', (value, mode) => {
    expect(readAppMode(value)).toBe(mode);
  });
});

describe('resolveApiOrigin', () => {
  it('takes the first source that yields, and asks no further', async () => {
    const asked: string[] = [];
    const source = (name: string, origin?: string) => ({
      name,
      resolve: () => {
        asked.push(name);
        return origin;
      }
    });
    const got = await resolveApiOrigin(
      [
        source('e2e'),
        source('enrollment', 'https://b.test'),
        source('well-known', 'https://c.test')
      ],
      'x'
    );
    expect(got).toEqual({ origin: 'https://b.test', source: 'enrollment' });
    expect(asked).toEqual(['e2e', 'enrollment']);
  });

  it('a failing source yields nothing; none yields names the host and port', async () => {
    await expect(
      resolveApiOrigin(
        [{ name: 'enrollment', resolve: () => Promise.reject(new Error('db')) }],
        'nowhere.test:8443'
      )
    ).rejects.toThrow('No API origin for nowhere.test:8443 \u2014 host not in the host table.');
  });
});

describe('text in base64url', () => {
  it.each(['', 'a', 'ab', 'abc', 'ola.nordmann@example.no', 'blåbær ØÆÅ ✓', '🚒 112?&='])(
    'round-trips %j and agrees with Node',
    (text) => {
      const encoded = encodeTextBase64Url(text);
      expect(encoded).toBe(Buffer.from(text, 'utf8').toString('base64url'));
      expect(decodeTextBase64Url(encoded)).toBe(text);
    }
  );

  it.each(['***', 'a', '%%%%', '_w', undefined, null])('gives the empty text for %j', (bad) => {
    expect(decodeTextBase64Url(bad)).toBe('');
  });
});
