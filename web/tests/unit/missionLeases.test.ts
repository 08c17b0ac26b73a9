import { describe, expect, it } from 'vitest';
import {
  claimed,
  downloadedTo,
  freed,
  heldBy,
  heldElsewhere,
  LEASE_MS,
  readLease,
  released,
  releasedAt,
  renewed,
  succeededWithin,
  withLease,
  withStateUpdate,
  type LeaseKind,
  type LeaseRow,
  type SyncLease
} from '../../src/lib/mission/sync/leases';

const NOW = 1_000_000;
const held = (holder: string | undefined, lockedUntil: number): SyncLease => ({
  holder,
  lease: 3,
  lockedUntil,
  cursor: 7,
  lastSuccessAt: 500
});
const row = (extra: Partial<LeaseRow> = {}): LeaseRow => ({
  lastSeq: 4,
  lastUploadTime: 11,
  lastDownloadTime: 12,
  ...extra
});

describe('whether another page holds a lease', () => {
  it.each([
    ['nobody has claimed it', undefined, NOW + 3000, false],
    ['this page holds it', 'me', NOW + 3000, false],
    ['another page holds it', 'other', NOW + 3000, true],
    ['it lapses this instant', 'other', NOW, false],
    ['it lapsed', 'other', NOW - 1, false],
    ['it reaches exactly the duration plus the slack ahead', 'other', NOW + LEASE_MS + 1000, true],
    ['it reaches further ahead (the clock went back)', 'other', NOW + LEASE_MS + 1001, false],
    ['it reaches far ahead', 'other', NOW + 3_600_000, false]
  ])('%s', (_, holder, lockedUntil, expected) => {
    expect(heldElsewhere(held(holder, lockedUntil), 'me', NOW, LEASE_MS)).toBe(expected);
  });
});

describe('claiming', () => {
  it('takes a free or lapsed lease for the duration, keeping cursor and success time', () => {
    for (const lease of [held(undefined, 0), held('other', NOW - 1), held('other', NOW + 9000)])
      expect(claimed(lease, 'me', 8, NOW, LEASE_MS)).toEqual({
        holder: 'me',
        lease: 8,
        lockedUntil: NOW + LEASE_MS,
        cursor: 7,
        lastSuccessAt: 500
      });
  });

  it('is refused while another page holds the lease', () => {
    expect(claimed(held('other', NOW + 10), 'me', 8, NOW, LEASE_MS)).toBeUndefined();
  });

  it('by the same page replaces its earlier token', () => {
    const first = claimed(held(undefined, 0), 'me', 1, NOW, LEASE_MS)!;
    const second = claimed(first, 'me', 2, NOW + 1, LEASE_MS)!;
    expect(heldBy(second, 'me', 2)).toBe(true);
    expect(heldBy(second, 'me', 1)).toBe(false);
    expect(heldBy(second, 'other', 2)).toBe(false);
  });
});

describe('moving a held lease', () => {
  const lease = held('me', NOW + 100);
  it.each([
    ['renewing', renewed(lease, NOW, LEASE_MS), { ...lease, lockedUntil: NOW + LEASE_MS }],
    ['releasing', released(lease, NOW), { lockedUntil: 0, cursor: 7, lastSuccessAt: NOW }],
    [
      'releasing with a cursor ahead',
      releasedAt(lease, 9, NOW),
      { lockedUntil: 0, cursor: 9, lastSuccessAt: NOW }
    ],
    [
      'releasing with a cursor behind (never moves back)',
      releasedAt(lease, 2, NOW),
      { lockedUntil: 0, cursor: 7, lastSuccessAt: NOW }
    ],
    ['freeing', freed(lease), { lockedUntil: 0, cursor: 7, lastSuccessAt: 500 }],
    [
      'storing a downloaded batch (the holder keeps it)',
      downloadedTo(lease, 20, NOW),
      { ...lease, cursor: 20, lastSuccessAt: NOW }
    ]
  ])('%s', (_, got, expected) => {
    expect(got).toEqual(expected);
  });
});

describe('leases in the sync-state row', () => {
  it.each([
    ['a stored upload lease', row({ uploadProcess: held('x', 5) }), 'uploadProcess', held('x', 5)],
    [
      'an upload lease of a row that predates leases',
      row(),
      'uploadProcess',
      { lockedUntil: 0, cursor: -1, lastSuccessAt: 11 }
    ],
    [
      'a download lease of a row that predates leases',
      row(),
      'downloadProcess',
      { lockedUntil: 0, cursor: 4, lastSuccessAt: 12 }
    ],
    [
      'a download lease of a row without copies',
      {},
      'downloadProcess',
      { lockedUntil: 0, cursor: 0, lastSuccessAt: 0 }
    ]
  ] as [string, Partial<LeaseRow>, LeaseKind, SyncLease][])(
    'reads %s',
    (_, state, kind, expected) => {
      const lease = readLease(state, kind);
      expect(lease).toEqual(expected);
      if (state[kind]) expect(lease).not.toBe(state[kind]);
    }
  );

  it('writes a lease with its copies and leaves the given row as it was', () => {
    const before = row();
    const lease = { lockedUntil: 0, cursor: 30, lastSuccessAt: 40 };
    expect(withLease(before, 'downloadProcess', lease)).toEqual({
      ...before,
      downloadProcess: lease,
      lastSeq: 30,
      lastDownloadTime: 40
    });
    expect(withLease(before, 'uploadProcess', lease)).toEqual({
      ...before,
      uploadProcess: lease,
      lastUploadTime: 40
    });
    expect(before).toEqual(row());
  });

  it.each([
    ['lastSeq', { lastSeq: 9 }, { downloadProcess: { cursor: 9, lastSuccessAt: 12 } }],
    ['lastUploadTime', { lastUploadTime: 5 }, { uploadProcess: { cursor: -1, lastSuccessAt: 5 } }],
    [
      'lastDownloadTime',
      { lastDownloadTime: 6 },
      { downloadProcess: { cursor: 4, lastSuccessAt: 6 } }
    ]
  ])('carries an update of %s into the leases', (_, partial, expected) => {
    const next = withStateUpdate(row(), partial);
    expect(next).toMatchObject({ ...row(), ...partial, ...expected });
  });

  it('leaves the leases alone when an update touches none of their copies', () => {
    expect(withStateUpdate(row(), {})).toEqual(row());
  });
});

describe('whether the last success is recent', () => {
  it.each([
    ['just now', NOW, true],
    ['just under the gap ago', NOW - 999, true],
    ['the gap ago', NOW - 1000, false],
    ['long ago', 0, false],
    ['ahead of the clock (the clock went back)', NOW + 1, false]
  ])('%s', (_, lastSuccessAt, expected) => {
    expect(succeededWithin(lastSuccessAt, NOW, 1000)).toBe(expected);
  });
});
