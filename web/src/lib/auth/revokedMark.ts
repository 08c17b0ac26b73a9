// The tab's memory, for its session, that the backend answered the device's login as
// revoked: the start page then shows the sign-in instead of sending the device on to
// the missions (which would meet the same answer and come back). The record itself
// stays, so a device that is admitted again works on its next start.

/** sessionStorage key: the credential the backend answered revoked for. */
export const REVOKED_MARK_KEY = 'quorbel-device-revoked';

export type SessionStore = Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>;

export interface RevokedMark {
  /** Remembers that the backend answered this credential revoked. */
  set(credentialId: string): void;
  /** Forgets it: a signed request succeeded, or a new login was saved. */
  clear(): void;
  /** Whether the tab heard this credential revoked. */
  holds(credentialId: string | undefined): boolean;
}

/** The mark kept in a session store; a store that fails acts as no mark. */
export function revokedMark(store: () => SessionStore | undefined): RevokedMark {
  const attempt = <T>(f: (s: SessionStore) => T, otherwise: T): T => {
    try {
      const s = store();
      return s ? f(s) : otherwise;
    } catch {
      return otherwise;
    }
  };
  return {
    set: (credentialId) => attempt((s) => s.setItem(REVOKED_MARK_KEY, credentialId), undefined),
    clear: () => attempt((s) => s.removeItem(REVOKED_MARK_KEY), undefined),
    holds: (credentialId) =>
      credentialId !== undefined &&
      credentialId !== '' &&
      attempt((s) => s.getItem(REVOKED_MARK_KEY) === credentialId, false)
  };
}

/** The page's mark, in its sessionStorage. */
export const pageRevokedMark: RevokedMark = revokedMark(() => globalThis.sessionStorage);
