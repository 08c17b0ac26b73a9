// Built ahead of time as an empty static shell; the page renders in the browser.
// Outside demo mode the page sends the device on; in demo mode it starts a demo run.
import { redirect } from '@sveltejs/kit';
import { isDemoMode } from '#lib/app/apiOrigin';
import { isDeviceActivated } from '#lib/auth/device';
import { showsPwaInstallStep } from '#lib/app/Market';
import type { PageLoad } from './$types';

export const prerender = true;

export const load: PageLoad = async ({ url }) => {
  if (isDemoMode()) return { areaId: url.searchParams.get('area') ?? undefined };
  if (await isDeviceActivated()) redirect(307, '/missions');
  redirect(307, showsPwaInstallStep() ? '/enrollment/pwa' : '/enrollment/login');
};
