// Which bot-check site key a page uses: the vendor's published test keys on request,
// the always-passing one in test builds and on loopback browsers, else production's.
import { settings, TEST_SEAMS } from '../app/settings';
import { is_desktop_app } from '../platform/bridge';

export const ALWAYS_PASSES_KEY = '1x00000000000000000000AA';
export const ALWAYS_FAILS_KEY = '2x00000000000000000000AB';
export const ALWAYS_ASKS_KEY = '3x00000000000000000000FF';

export interface SiteKeyContext {
  /** A test build (the test seams compiled in). */
  testBuild: boolean;
  /** The page runs in the desktop program. */
  desktop: boolean;
  /** The production site key of the build. */
  productionKey: string;
}

const pageContext = (): SiteKeyContext => ({
  testBuild: TEST_SEAMS,
  desktop: is_desktop_app(),
  productionKey: settings.botCheckSiteKey
});

const isLoopbackHost = (host: string): boolean =>
  host === 'localhost' || host.endsWith('.localhost') || host === '127.0.0.1' || host === '[::1]';

export function botCheckSiteKey(
  location: Pick<Location, 'search' | 'hostname'>,
  context: SiteKeyContext = pageContext()
): string {
  const asked = new URLSearchParams(location.search).get('turnstile');
  if (asked === 'fail') return ALWAYS_FAILS_KEY;
  if (asked === 'challenge') return ALWAYS_ASKS_KEY;
  if (context.testBuild || (!context.desktop && isLoopbackHost(location.hostname)))
    return ALWAYS_PASSES_KEY;
  return context.productionKey;
}
