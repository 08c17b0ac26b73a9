// The missions layout's load: the sign-in and demo redirects, the list feed and the
// list state that every mission page gets as `documents`.
import { redirect } from '@sveltejs/kit';
import { loadMissionsLayout } from '#lib/mission/missionsLayout';
import type { LayoutLoad } from './$types';

export const load: LayoutLoad = async ({ url }) => {
  const step = await loadMissionsLayout(url.pathname);
  if ('redirect' in step) redirect(307, step.redirect);
  return { documents: step.documents, clockSkew: step.clockSkew };
};
