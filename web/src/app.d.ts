import type { Settings } from '#lib/app/settings-types';

declare global {
  const __QUORBEL_SETTINGS__: Settings;
  const __QUORBEL_BUILD_COMMIT__: string;
  const __QUORBEL_TEST_SEAMS__: boolean;

  interface Window {
    __QUORBEL_APP_MODE__?: unknown;
    __QUORBEL_API_ORIGIN__?: unknown;
    __QUORBEL_APP_ORIGIN__?: unknown;
    __QUORBEL_LOCALE__?: unknown;
    __QUORBEL_BUILD_LOCALE__?: unknown;
    __QUORBEL_SPLASH_SHOWN_AT__?: number;
    /** Test builds: the time limit of each start step, in ms. */
    __QUORBEL_START_LIMIT_MS__?: unknown;
    __pwaInstallState?: { prompt: Event | null; loadedAt: number };
    plausible?: ((event: string, options?: { u?: string }) => void) & { q?: unknown[] };
  }
  namespace App {}
}

export {};
