// Features switched on for one organisation, cached and refreshed every five minutes.
import { SvelteSet } from 'svelte/reactivity';
import { getTenantFlags, setTenantFlags } from '../config/records';

export const TENANT_FLAG_REFRESH_MS = 300000;

const flags = new SvelteSet<string>();

function replace(list: readonly string[]): void {
  flags.clear();
  for (const f of list) flags.add(f);
}

export const tenantFlags = {
  /** Whether the organisation has the flag; reactive. */
  has: (flag: string): boolean => flags.has(flag)
};

export async function initTenantFlags(): Promise<void> {
  const cached = await getTenantFlags();
  if (Array.isArray(cached)) replace(cached);
}

export async function applyTenantFlags(list: readonly string[]): Promise<void> {
  replace(list);
  try {
    await setTenantFlags([...list]);
  } catch (error) {
    console.warn('[Flags] Failed to cache tenant flags', error);
  }
}

let refreshStarted = false;

/** Starts the refresh at most once per page load. */
export function startTenantFlagRefresh(
  fetchFlags: () => Promise<readonly string[] | undefined | null>
): void {
  if (refreshStarted || typeof document === 'undefined') return;
  refreshStarted = true;
  const refresh = async () => {
    try {
      const list = await fetchFlags();
      if (list) await applyTenantFlags(list);
    } catch (error) {
      console.warn('[Flags] Refresh failed', error);
    }
  };
  setInterval(() => void refresh(), TENANT_FLAG_REFRESH_MS);
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible') void refresh();
  });
}
