// Every enrollment page: the return keyword, the browser requirements, and an
// activated device sent on (redirects with 307).
import { redirect } from '@sveltejs/kit';
import { getAppMode } from '#lib/app/apiOrigin';
import { isDeviceActivated } from '#lib/auth/device';
import {
  activatedTarget,
  browserSupport,
  skipsActivatedCheck,
  UNSUPPORTED_BROWSER_PATH
} from '#lib/auth/enrollmentLayout';
import { enrollmentStore } from '#lib/auth/enrollmentStore.svelte';
import { returnPathForKeyword } from '#lib/app/returnKeywords';
import { pageStartStep } from '#lib/ui/startScreen';
import type { LayoutLoad } from './$types';

export const load: LayoutLoad = async ({ url }) => {
  await pageStartStep(enrollmentStore.load());
  const next = url.searchParams.get('next');
  if (next && returnPathForKeyword(next)) {
    enrollmentStore.next = next;
    await pageStartStep(enrollmentStore.save());
  }

  const support = browserSupport(navigator);
  if (!support.supported && url.pathname !== UNSUPPORTED_BROWSER_PATH) {
    console.log(
      '[Enrollment Layout] Browser unsupported',
      support.reason,
      'redirecting to unsupported-browser'
    );
    redirect(307, UNSUPPORTED_BROWSER_PATH);
  }

  if (getAppMode() === 'app' && !skipsActivatedCheck(url.pathname, url.searchParams)) {
    const activated = await pageStartStep(isDeviceActivated());
    console.log('[Enrollment Layout] Device activated:', activated);
    if (activated) {
      const target = activatedTarget(url.searchParams);
      console.log('[Enrollment Layout] Device activated, redirecting to', target);
      redirect(307, target);
    }
  }
};
