import { describe, expect, it } from 'vitest';
import {
  ALWAYS_ASKS_KEY,
  ALWAYS_FAILS_KEY,
  ALWAYS_PASSES_KEY,
  botCheckSiteKey
} from '../../src/lib/botcheck/siteKey';

const PRODUCTION = 'PRODKEY0PRODKEY0PRODKEY0';

describe('botCheckSiteKey', () => {
  // query, test build, desktop program, host → key
  const cases: [string, boolean, boolean, string, string][] = [
    ['?turnstile=fail', false, false, 'app.quorbel.example', ALWAYS_FAILS_KEY],
    ['?turnstile=fail', true, true, 'localhost', ALWAYS_FAILS_KEY],
    ['?turnstile=challenge', false, false, 'app.quorbel.example', ALWAYS_ASKS_KEY],
    ['?turnstile=challenge', true, false, '127.0.0.1', ALWAYS_ASKS_KEY],
    ['?turnstile=other', false, false, 'app.quorbel.example', PRODUCTION],
    ['', true, false, 'app.quorbel.example', ALWAYS_PASSES_KEY],
    ['', true, true, 'app.localhost', ALWAYS_PASSES_KEY],
    ['', false, false, 'localhost', ALWAYS_PASSES_KEY],
    ['', false, false, 'web.localhost', ALWAYS_PASSES_KEY],
    ['', false, false, '127.0.0.1', ALWAYS_PASSES_KEY],
    ['', false, false, '[::1]', ALWAYS_PASSES_KEY],
    ['', false, true, 'app.localhost', PRODUCTION],
    ['', false, true, 'localhost', PRODUCTION],
    ['', false, false, 'localhost.example', PRODUCTION],
    ['', false, false, '127.0.0.2', PRODUCTION],
    ['', false, false, 'app.quorbel.example', PRODUCTION]
  ];
  it.each(cases)('%s test=%s desktop=%s on %s', (search, testBuild, desktop, hostname, key) => {
    expect(
      botCheckSiteKey({ search, hostname }, { testBuild, desktop, productionKey: PRODUCTION })
    ).toBe(key);
  });
});
