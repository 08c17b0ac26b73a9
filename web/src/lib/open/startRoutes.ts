// The routes whose code the start page fetches while the rest of the first load still
// waits (databases, the desktop bridge): the page it redirects to and, in the desktop
// program, the sign-in chooser that the welcome page forwards the window to.
import type { RouteId } from '$app/types';

export type StartTarget = '/enrollment/login' | '/enrollment/pwa';

const ROUTE_OF: Record<StartTarget, RouteId> = {
  '/enrollment/login': '/(open)/enrollment/login',
  '/enrollment/pwa': '/(open)/enrollment/pwa'
};

/** Route ids to preload for a redirect of the start page to `target`. */
export function startRouteIds(target: StartTarget, desktop: boolean): RouteId[] {
  const ids = [ROUTE_OF[target]];
  if (desktop && target === '/enrollment/login') ids.push('/(open)/enrollment/sign-in');
  return ids;
}
