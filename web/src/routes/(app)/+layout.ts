// The application layout's load: the maps loader and the platform classes.
import { prepareAppPage } from '#lib/workspace/appLayout';
import type { LayoutLoad } from './$types';

export const load: LayoutLoad = () => {
  prepareAppPage();
  return {};
};
