// Demo mode only: elsewhere the page sends the device to its missions.
import { redirect } from '@sveltejs/kit';
import { getAppMode } from '#lib/app/apiOrigin';
import type { PageLoad } from './$types';

export const load: PageLoad = ({ url }) => {
  if (getAppMode() !== 'demo') redirect(307, '/missions');
  return { area: url.searchParams.get('area') ?? 'oslo' };
};
