// The enrollment layout's decisions: the browser requirements, and where an activated
// device goes instead of an enrollment page.
import { detectPlatform, getIOSVersion, type NavigatorLike } from '../platform/detect';
import { returnPathForKeyword } from '../app/returnKeywords';

export const UNSUPPORTED_BROWSER_PATH = '/enrollment/unsupported-browser';

export type SupportVerdict = { supported: true } | { supported: false; reason: string };

export function browserSupport(n: NavigatorLike & { locks?: unknown }): SupportVerdict {
  const locks = n.locks !== undefined && n.locks !== null;
  const ios = detectPlatform(n) === 'ios' ? getIOSVersion(n) : undefined;
  const oldIOS = ios !== undefined && ios <= 15;
  if (locks && !oldIOS) return { supported: true };
  return { supported: false, reason: locks ? 'iOS 15 or older' : 'missing Web Locks API' };
}

/** Pages an activated device may still open. */
export function skipsActivatedCheck(pathname: string, query: URLSearchParams): boolean {
  if (
    pathname === '/enrollment/waiting' ||
    pathname === '/enrollment/email-waiting' ||
    pathname === '/enrollment/email/profile'
  )
    return true;
  return pathname === '/enrollment/pwa' && query.get('from') === 'menu';
}

/** Where an activated device goes: the query's own return keyword, else the missions. */
export const activatedTarget = (query: URLSearchParams): string =>
  returnPathForKeyword(query.get('next')) ?? '/missions';
