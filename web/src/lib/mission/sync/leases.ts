// The lease rules of the sync loops: which page may upload or download a document
// now, and how a lease moves when it is claimed, renewed, released or advanced. Pure
// functions of a row and a clock reading; the store reads and writes the rows.

/** Both loops claim their lease for this long. */
export const LEASE_MS = 5000;
/** A lease reaching further ahead than its duration plus this was taken before the clock went back. */
export const CLOCK_SLACK_MS = 1000;

export type LeaseKind = 'uploadProcess' | 'downloadProcess';

export interface SyncLease {
  holder?: string;
  lease?: number;
  lockedUntil: number;
  cursor: number;
  lastSuccessAt: number;
}

/** The members of a document's sync-state row that the leases read and write. */
export interface LeaseRow {
  lastSeq: number;
  lastUploadTime: number;
  lastDownloadTime: number;
  uploadProcess?: SyncLease;
  downloadProcess?: SyncLease;
}

const isTime = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/** Whether a stored value has the shape of a lease (a broken one is read as absent). */
export function isLease(value: unknown): value is SyncLease {
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return false;
  const lease = value as Partial<Record<keyof SyncLease, unknown>>;
  return (
    isTime(lease.lockedUntil) &&
    isTime(lease.lastSuccessAt) &&
    Number.isSafeInteger(lease.cursor) &&
    (lease.cursor as number) >= -1 &&
    (lease.holder === undefined || typeof lease.holder === 'string') &&
    (lease.lease === undefined || isTime(lease.lease))
  );
}

/**
 * A lease as stored, or as derived from the row's copies when the row predates leases
 * or its lease is of a broken shape.
 */
export function readLease(state: Partial<LeaseRow>, kind: LeaseKind): SyncLease {
  const stored: unknown = state[kind];
  if (isLease(stored)) return { ...stored };
  return kind === 'uploadProcess'
    ? { lockedUntil: 0, cursor: -1, lastSuccessAt: state.lastUploadTime ?? 0 }
    : { lockedUntil: 0, cursor: state.lastSeq ?? 0, lastSuccessAt: state.lastDownloadTime ?? 0 };
}

/** The row with the lease and its copies (the download cursor is `lastSeq`). */
export function withLease<S extends LeaseRow>(state: S, kind: LeaseKind, lease: SyncLease): S {
  if (kind === 'uploadProcess')
    return { ...state, uploadProcess: lease, lastUploadTime: lease.lastSuccessAt };
  return {
    ...state,
    downloadProcess: lease,
    lastSeq: lease.cursor,
    lastDownloadTime: lease.lastSuccessAt
  };
}

/** The row with a partial update laid over it, the copies it sets carried into the leases. */
export function withStateUpdate<S extends LeaseRow>(state: S, partial: Partial<S>): S {
  let next: S = { ...state, ...partial };
  if (partial.lastSeq !== undefined)
    next = withLease(next, 'downloadProcess', {
      ...readLease(next, 'downloadProcess'),
      cursor: partial.lastSeq
    });
  if (partial.lastUploadTime !== undefined)
    next = withLease(next, 'uploadProcess', {
      ...readLease(next, 'uploadProcess'),
      lastSuccessAt: partial.lastUploadTime
    });
  if (partial.lastDownloadTime !== undefined)
    next = withLease(next, 'downloadProcess', {
      ...readLease(next, 'downloadProcess'),
      lastSuccessAt: partial.lastDownloadTime
    });
  return next;
}

/**
 * Whether another page's claim still stands at `now`. A claim reaching further ahead
 * than `duration` plus the slack was taken before the clock went back, and has lapsed.
 */
export function heldElsewhere(
  lease: SyncLease,
  tabId: string,
  now: number,
  duration: number
): boolean {
  if (lease.holder === undefined || lease.holder === tabId) return false;
  return lease.lockedUntil > now && lease.lockedUntil <= now + duration + CLOCK_SLACK_MS;
}

/** The lease claimed by `tabId` under `token`, or nothing while another page holds it. */
export function claimed(
  lease: SyncLease,
  tabId: string,
  token: number,
  now: number,
  duration: number
): SyncLease | undefined {
  if (heldElsewhere(lease, tabId, now, duration)) return undefined;
  return {
    holder: tabId,
    lease: token,
    lockedUntil: now + duration,
    cursor: lease.cursor,
    lastSuccessAt: lease.lastSuccessAt
  };
}

/** Whether `tabId` holds the lease under `token` (a later claim, even its own, replaces it). */
export const heldBy = (lease: SyncLease, tabId: string, token: number): boolean =>
  lease.holder === tabId && lease.lease === token;

export const renewed = (lease: SyncLease, now: number, duration: number): SyncLease => ({
  ...lease,
  lockedUntil: now + duration
});

/** Free again, with the time of the holder's last success. */
export const released = (lease: SyncLease, time: number): SyncLease => ({
  lockedUntil: 0,
  cursor: lease.cursor,
  lastSuccessAt: time
});

/** Free again, the cursor moved forward to `cursor` (never back). */
export const releasedAt = (lease: SyncLease, cursor: number, time: number): SyncLease => ({
  lockedUntil: 0,
  cursor: Math.max(lease.cursor, cursor),
  lastSuccessAt: time
});

/** Free again, keeping the time of the last success. */
export const freed = (lease: SyncLease): SyncLease => released(lease, lease.lastSuccessAt);

/** A downloaded batch stored up to `cursor`: the holder keeps the lease. */
export const downloadedTo = (lease: SyncLease, cursor: number, time: number): SyncLease => ({
  ...lease,
  cursor,
  lastSuccessAt: time
});

/**
 * Whether the last success lies less than `gap` ago. A success time ahead of the clock
 * (the clock went back) counts as old.
 */
export function succeededWithin(lastSuccessAt: number, now: number, gap: number): boolean {
  const since = now - lastSuccessAt;
  return since >= 0 && since < gap;
}
