// Test builds only. The constant is false in a release build, so the branch and the
// bed's module are left out of its web root and the path answers as not found.
import { error } from '@sveltejs/kit';
import type { PageLoad } from './$types';

export const load: PageLoad = async () => {
  if (__QUORBEL_TEST_SEAMS__)
    return { Bed: (await import('#lib/testing/SyncModelBed.svelte')).default };
  error(404, 'Not Found');
};
