// Test builds only: a mission's tool page alone, for the browser tests and the benchmark.
import { error } from '@sveltejs/kit';
import type { PageLoad } from './$types';

export const load: PageLoad = async () => {
  if (__QUORBEL_TEST_SEAMS__)
    return { Bed: (await import('#lib/testing/ToolsBed.svelte')).default };
  error(404, 'Not Found');
};
