// The root layout's load: runs before any page can show.
import { initApiOrigin, isDemoMode, wellKnownOrigins } from '#lib/app/apiOrigin';
import { startStep } from '#lib/app/startLimit';
import { followDeviceLoginOnce, purgeDemoResidue } from '#lib/auth/deviceLogin';
import { initLocale } from '#lib/i18n';
import { initMarket } from '#lib/app/Market';
import { pageLeaving } from '#lib/requests/leaving';
import { watchNativeFullscreen } from '#lib/platform/fullscreen';
import { nativeAuthAvailability } from '#lib/platform/native';
import { BUILD_COMMIT } from '#lib/app/settings';
import { initTenantFlags } from '#lib/app/tenantFlags.svelte';
import { pageStartEnvironment, storageStep as storage } from '#lib/ui/startScreen';
import type { LayoutLoad } from './$types';

export const ssr = false;
export const prerender = false;

console.log(`[Quorbel] commit ${BUILD_COMMIT}`);

export const load: LayoutLoad = async ({ url }) => {
  const env = pageStartEnvironment();
  // Test builds only: the constant is false in release builds, so the module is left out.
  // Its code is fetched while the steps before its installation run.
  const testHooks = __QUORBEL_TEST_SEAMS__ ? import('#lib/testing/testHooks') : undefined;
  testHooks?.catch(() => {});
  // Asked once per page load and never fails; the answer comes while the database is read.
  void nativeAuthAvailability();
  await startStep(purgeDemoResidue(isDemoMode(), wellKnownOrigins.demo), storage, env);
  try {
    await startStep(followDeviceLoginOnce(), 'desktop', env);
  } catch (error) {
    console.warn('[layout] following the device login failed:', error);
  }
  await startStep(initApiOrigin(), storage, env);
  try {
    await startStep(watchNativeFullscreen(), 'desktop', env);
  } catch (error) {
    console.warn('[layout] watching the window fullscreen failed:', error);
  }
  if (testHooks) {
    // A page left during its start stops fetching its code (a TypeError): a page that
    // goes has no hooks to install, and its leaving is no failure of the start.
    const hooks = await startStep(testHooks, 'code', env).catch((failure: unknown) => {
      if (pageLeaving.isAbort(failure)) return undefined;
      throw failure;
    });
    hooks?.installTestHooks();
  }
  // Reads only the `locale` query key, so only a change of it runs this load again.
  await startStep(initLocale(url), storage, env);
  await startStep(initMarket(), storage, env);
  await startStep(initTenantFlags(), storage, env);
};
