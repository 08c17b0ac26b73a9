// Every administration page: an unenrolled device goes to the sign-in (307), and the
// web map API loader gets its options before any page may ask for a library.
import { redirect } from '@sveltejs/kit';
import { isDeviceActivated } from '#lib/auth/device';
import { signInTarget } from '#lib/admin/layout';
import { configureMapsLoader } from '#lib/admin/mapsLoader';
import { pageStartStep } from '#lib/ui/startScreen';
import type { LayoutLoad } from './$types';

export const load: LayoutLoad = async ({ url }) => {
  if (!(await pageStartStep(isDeviceActivated()))) redirect(307, signInTarget(url.pathname));
  configureMapsLoader();
};
