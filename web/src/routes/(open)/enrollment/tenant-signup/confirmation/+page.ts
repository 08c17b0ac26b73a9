import { redirect } from '@sveltejs/kit';
import type { PageLoad } from './$types';

export const load: PageLoad = ({ url }) => {
  const email = url.searchParams.get('email');
  if (!email) redirect(307, '/enrollment/tenant-signup?kiosk=1');
  return { email };
};
