// What the admin layout decides from the address: where an unenrolled device goes,
// which tenant the address names, and the header's back link and title.
import { returnKeywordForPath } from '../app/returnKeywords';
import * as m from '../i18n/messages';

/** The sign-in target of a device that is not activated. */
export function signInTarget(path: string): string {
  const keyword = returnKeywordForPath(path);
  return keyword ? `/enrollment/email?next=${keyword}` : '/enrollment/sign-in';
}

/** The tenant segment of an administration path, or nothing. */
export function tenantOfPath(path: string): string | undefined {
  const segment = /^\/admin\/([^/]+)/.exec(path)?.[1];
  if (segment === undefined) return undefined;
  try {
    return decodeURIComponent(segment);
  } catch {
    return segment;
  }
}

export interface HeaderLine {
  back: string;
  backText: string;
  title: string;
}

export function headerFor(path: string): HeaderLine {
  const sub = /^\/admin\/([^/]+)\/(agreement|gps)$/.exec(path);
  if (sub?.[2] === 'agreement')
    return {
      back: `/admin/${sub[1]}`,
      backText: m.admin_agreement_back(),
      title: m.admin_agreement_page_title()
    };
  if (sub?.[2] === 'gps')
    return { back: `/admin/${sub[1]}`, backText: m.admin_gps_back(), title: m.admin_gps_title() };
  return { back: '/missions', backText: m.admin_back_to_missions(), title: m.admin_portal_title() };
}
