// The sign-up form: the place search of its area editor needs the maps loader; the
// query decides kiosk mode.
import { configureMapsLoader } from '#lib/admin/mapsLoader';
import type { PageLoad } from './$types';

export const load: PageLoad = ({ url }) => {
  configureMapsLoader();
  return { kiosk: url.searchParams.get('kiosk') === '1' };
};
