// Moves of the enrollment pages: through the client router, and by a full page load
// to an address the router has no route for (the target then loads on its own).
import { goto } from '$app/navigation';

export async function navigate(path: string, options: { replaceState?: boolean } = {}) {
  try {
    await goto(path, options);
  } catch (failure) {
    if (!String(failure instanceof Error ? failure.message : failure).includes('route_missing'))
      throw failure;
    if (options.replaceState) location.replace(path);
    else location.assign(path);
  }
}
