import { describe, expect, it } from 'vitest';
import {
  ALWAYS_ASKS_KEY,
  ALWAYS_FAILS_KEY,
  ALWAYS_PASSES_KEY,
  botCheckSiteKey
} from '../../src/lib/botcheck/siteKey';

const PRODUCTION = 'PRODKEY0PRODKEY0PRODKEY0';

describe('botCheckSiteKey', () => {
  // query, test build, host → key; the host never matters (loopback and the desktop
  // program's ".localhost" pages included), as no run-time value selects the passing key.
  const cases: [string, boolean, string, string][] = [
    ['?turnstile=fail', false, 'app.quorbel.example', ALWAYS_FAILS_KEY],
    ['?turnstile=fail', true, 'localhost', ALWAYS_FAILS_KEY],
    ['?turnstile=challenge', false, 'app.quorbel.example', ALWAYS_ASKS_KEY],
    ['?turnstile=challenge', true, '127.0.0.1', ALWAYS_ASKS_KEY],
    ['?turnstile=other', false, 'app.quorbel.example', PRODUCTION],
    ['?turnstile=pass', false, '127.0.0.1', PRODUCTION],
    ['', true, 'app.quorbel.example', ALWAYS_PASSES_KEY],
    ['', true, 'app.localhost', ALWAYS_PASSES_KEY],
    ['', false, 'localhost', PRODUCTION],
    ['', false, 'web.localhost', PRODUCTION],
    ['', false, '127.0.0.1', PRODUCTION],
    ['', false, '[::1]', PRODUCTION],
    ['', false, 'app.quorbel.example', PRODUCTION]
  ];
  it.each(cases)('%s test=%s on %s', (search, testBuild, hostname, key) => {
    const location = { search, hostname } as Pick<Location, 'search'>;
    expect(botCheckSiteKey(location, { testBuild, productionKey: PRODUCTION })).toBe(key);
  });
});
