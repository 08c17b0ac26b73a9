// The missions layout's load: the sign-in and demo redirects, the list feed and the
// list state that every mission page gets as `documents`.
import { redirect } from '@sveltejs/kit';
import { isDemoMode } from '#lib/app/apiOrigin';
import { loadMissionsLayout } from '#lib/mission/pages/missionsLayout';
import type { LayoutLoad } from './$types';

export const load: LayoutLoad = async ({ url, untrack, parent }) => {
  // The root layout's set-up (backend origin, market, tenant flags) comes first: the list
  // state's first read needs the origin and adopts the tenant's country over the market.
  // Waiting is not a dependency: a root load run again does not run this one again.
  await untrack(() => parent());
  // Only demo mode's redirect reads the address; elsewhere the load runs once, not
  // again on every page switch below it.
  const pathname = isDemoMode() ? url.pathname : untrack(() => url.pathname);
  const step = await loadMissionsLayout(pathname);
  if ('redirect' in step) redirect(307, step.redirect);
  return { documents: step.documents, clockSkew: step.clockSkew };
};
