// The root layout's load: runs before any page can show.
import { initApiOrigin } from '#lib/apiOrigin';
import { initLocale } from '#lib/i18n';
import { initMarket } from '#lib/Market';
import { watchNativeFullscreen } from '#lib/platform/fullscreen';
import { BUILD_COMMIT } from '#lib/settings';
import { initTenantFlags } from '#lib/tenantFlags.svelte';
import type { LayoutLoad } from './$types';

export const ssr = false;
export const prerender = false;

console.log(`[Quorbel] commit ${BUILD_COMMIT}`);

export const load: LayoutLoad = async ({ url }) => {
  await initApiOrigin();
  try {
    await watchNativeFullscreen();
  } catch (error) {
    console.warn('[layout] watching the window fullscreen failed:', error);
  }
  // Reads only the `locale` query key, so only a change of it runs this load again.
  await initLocale(url);
  await initMarket();
  await initTenantFlags();
};
