// The root layout's load: runs before any page can show.
import { initApiOrigin, isDemoMode, wellKnownOrigins } from '#lib/app/apiOrigin';
import { followDeviceLoginOnce, purgeDemoResidue } from '#lib/auth/deviceLogin';
import { initLocale } from '#lib/i18n';
import { initMarket } from '#lib/app/Market';
import { watchNativeFullscreen } from '#lib/platform/fullscreen';
import { BUILD_COMMIT } from '#lib/app/settings';
import { initTenantFlags } from '#lib/app/tenantFlags.svelte';
import type { LayoutLoad } from './$types';

export const ssr = false;
export const prerender = false;

console.log(`[Quorbel] commit ${BUILD_COMMIT}`);

export const load: LayoutLoad = async ({ url }) => {
  await purgeDemoResidue(isDemoMode(), wellKnownOrigins.demo);
  try {
    await followDeviceLoginOnce();
  } catch (error) {
    console.warn('[layout] following the device login failed:', error);
  }
  await initApiOrigin();
  try {
    await watchNativeFullscreen();
  } catch (error) {
    console.warn('[layout] watching the window fullscreen failed:', error);
  }
  // Test builds only: the constant is false in release builds, so the module is left out.
  if (__QUORBEL_TEST_SEAMS__) (await import('#lib/testing/testHooks')).installTestHooks();
  // Reads only the `locale` query key, so only a change of it runs this load again.
  await initLocale(url);
  await initMarket();
  await initTenantFlags();
};
