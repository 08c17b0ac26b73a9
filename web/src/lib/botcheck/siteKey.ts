// Which bot-check site key a page uses: the vendor's published test keys that fail or
// ask on request, the always-passing one only in test builds (by the build's constant,
// never by anything the page is given at run time), else the production key.
import { settings, TEST_SEAMS } from '../app/settings';

export const ALWAYS_PASSES_KEY = '1x00000000000000000000AA';
export const ALWAYS_FAILS_KEY = '2x00000000000000000000AB';
export const ALWAYS_ASKS_KEY = '3x00000000000000000000FF';

export interface SiteKeyContext {
  /** A test build (the test seams compiled in). */
  testBuild: boolean;
  /** The production site key of the build. */
  productionKey: string;
}

const pageContext = (): SiteKeyContext => ({
  testBuild: TEST_SEAMS,
  productionKey: settings.botCheckSiteKey
});

export function botCheckSiteKey(
  location: Pick<Location, 'search'>,
  context: SiteKeyContext = pageContext()
): string {
  const asked = new URLSearchParams(location.search).get('turnstile');
  if (asked === 'fail') return ALWAYS_FAILS_KEY;
  if (asked === 'challenge') return ALWAYS_ASKS_KEY;
  if (context.testBuild) return ALWAYS_PASSES_KEY;
  return context.productionKey;
}
