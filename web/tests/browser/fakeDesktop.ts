// A stand-in for the desktop program's bridge, for the browser tests that run pages
// inside the desktop program.
import type { BrowserContext } from 'playwright-core';
import type { Json } from './double.ts';

/** What a test's own init script finds in window.__FAKE_DESKTOP__ to script the bridge. */
export interface FakeDesktop {
  answers: Record<string, (args: Json) => unknown>;
  /** Called with every command before it is answered. */
  onCall?: (command: string, args: Json) => void;
}

// Runs in the page before its own scripts: answers the commands every page asks, as
// the program on a 1000×700 window; a test's init script added after it adds the rest.
const fakeBridge = ({ origin, platform }: { origin: string; platform?: string }) => {
  if (platform) Object.defineProperty(navigator, 'platform', { get: () => platform });
  const w = window as unknown as Record<string, unknown>;
  w.__QUORBEL_API_ORIGIN__ = origin;
  const fake: FakeDesktop = {
    answers: {
      native_auth_available: () => true,
      'plugin:app|version': () => '1.1.2',
      'plugin:window|is_fullscreen': () => false,
      'plugin:event|listen': () => 1,
      get_layout_metrics: () => ({
        viewport: { width: 1000, height: 700 },
        safeAreaInsets: { top: 0, right: 0, bottom: 0, left: 0 },
        homeIndicator: { present: false, height: 0 },
        cornerRadius: 0
      })
    }
  };
  w.__FAKE_DESKTOP__ = fake;
  w.__QUORBEL_IPC__ = {
    windowLabel: 'main',
    invoke: async (command: string, args: Json) => {
      fake.onCall?.(command, args);
      const answer = fake.answers[command];
      if (!answer) throw `unknown command ${command}`;
      return answer(args);
    },
    transformCallback: () => 1
  };
};

/** Installs the bridge, then `script`, run in the page, to add its answers. */
export async function installFakeDesktop(
  context: BrowserContext,
  options: { origin: string; platform?: string },
  script: () => void
): Promise<void> {
  await context.addInitScript(fakeBridge, options);
  await context.addInitScript(script);
}
