// The tour's rig for one screen size: a backend double (over https, so that it also
// serves the bot-check script), the map services' stand-ins, and a browser session of
// a fresh profile for each flow, with a DevTools session for the font check.
import type { CDPSession, Page } from 'playwright-core';
import {
  type Backend,
  control,
  type Json,
  selfSignedTls,
  startBackend,
  talkTo
} from '../browser/double.ts';
import { openSession, type Pointer, type Session } from '../browser/harness.ts';
import {
  GOOGLE_SCRIPT_URL,
  googleStandIn,
  type MapStandIns,
  startMapStandIns
} from '../browser/mapStandIns.ts';
import { settle } from './checks.ts';
import { say, type Tour, type TourLocale } from './screens.ts';

const BOT_CHECK_HOST = 'bot-check.quorbel-test.example';

export interface TourRig {
  backend: Backend;
  newTour(size: string, locale: TourLocale): Promise<Tour>;
  close(): Promise<void>;
}

export async function startTourRig(screen: {
  width: number;
  height: number;
  pointer: Pointer;
  touch: boolean;
}): Promise<TourRig> {
  const viewport = { width: screen.width, height: screen.height };
  const backend = await startBackend({ tls: await selfSignedTls('127.0.0.1') });
  const maps: MapStandIns = await startMapStandIns();
  return {
    backend,
    async newTour(size, locale) {
      await control(backend, 'reset', {});
      const s: Session = await openSession({
        viewport,
        pointer: screen.pointer,
        touch: screen.touch,
        ignoreHTTPSErrors: true,
        hostRules: [...maps.hostRules(), `MAP ${BOT_CHECK_HOST} 127.0.0.1:${backend.port}`],
        // One browser per size: the sizes run side by side.
        args: [`--window-size=${viewport.width},${viewport.height}`]
      });
      await talkTo(s, backend);
      await s.context.addInitScript(() => {
        (window as Json).__QUORBEL_E2E__ = { mapsPending: 0 };
      });
      await s.context.route(GOOGLE_SCRIPT_URL, (route) =>
        route.fulfill({ contentType: 'text/javascript', body: googleStandIn() })
      );
      const page: Page = await s.context.newPage();
      const cdp: CDPSession = await s.context.newCDPSession(page);
      await cdp.send('DOM.enable');
      await cdp.send('CSS.enable');
      return {
        page,
        cdp,
        size,
        locale,
        say: (key: string) => say(locale, key),
        session: s,
        url: (path: string) => `${s.server.url}${path}`,
        control: (path: string, body?: unknown) => control(backend, path, body),
        async quiet() {
          await settle(page);
          await page
            .waitForFunction(
              () => ((window as Json).__QUORBEL_E2E__?.mapsPending ?? 0) === 0,
              null,
              {
                timeout: 15000
              }
            )
            .catch(() => {});
          // The maps' tiles may have started a fade or put elements back: settled again,
          // which also leaves two frames for what the last change laid out to be painted.
          await settle(page);
        },
        close: () => s.close()
      };
    },
    async close() {
      await backend.close();
      await maps.close();
    }
  };
}
