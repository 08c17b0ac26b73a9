// Built ahead of time as an empty static shell; the page renders in the browser.
// Outside demo mode the page sends the device on; in demo mode it starts a demo run.
import { redirect } from '@sveltejs/kit';
import { preloadCode } from '$app/navigation';
import { isDemoMode } from '#lib/app/apiOrigin';
import { isDeviceActivated } from '#lib/auth/device';
import { showsPwaInstallStep } from '#lib/app/Market';
import { startRouteIds, type StartTarget } from '#lib/open/startRoutes';
import { is_desktop_app } from '#lib/platform/bridge';
import { pageStartStep } from '#lib/ui/startScreen';
import type { PageLoad } from './$types';

export const prerender = true;

export const load: PageLoad = async ({ url }) => {
  if (isDemoMode()) return { areaId: url.searchParams.get('area') ?? undefined };
  if (await pageStartStep(isDeviceActivated())) redirect(307, '/missions');
  const target: StartTarget = showsPwaInstallStep() ? '/enrollment/pwa' : '/enrollment/login';
  // Fetched while the root load still runs; a failure shows on the navigation itself.
  for (const id of startRouteIds(target, is_desktop_app())) preloadCode(id).catch(() => {});
  redirect(307, target);
};
