// Return keywords: where the enrollment pages send a user back to once signed in.

const UUID = '[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}';
const KEYWORD = new RegExp(`^admin(?::(${UUID})(?::(agreement|gps))?)?$`, 'i');

/** The administration path of a return keyword, or nothing. */
export function returnPathForKeyword(keyword: string | null | undefined): string | undefined {
  if (!keyword) return undefined;
  const m = KEYWORD.exec(keyword);
  if (!m) return undefined;
  const [, uuid, sub] = m;
  if (!uuid) return '/admin';
  return `/admin/${uuid.toLowerCase()}${sub ? `/${sub.toLowerCase()}` : ''}`;
}

/** The return keyword for an administration path, or nothing. */
export function returnKeywordForPath(path: string): string | undefined {
  const m = /^\/admin(?:\/([^/?#]+))?(?:\/([^/?#]+))?\/?$/.exec(path);
  if (!m) return undefined;
  const keyword = ['admin', m[1], m[2]].filter((s) => s !== undefined).join(':');
  return returnPathForKeyword(keyword) ? keyword : undefined;
}
