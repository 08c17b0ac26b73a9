// The time range of a mission that records positions.
import { describe, expect, it } from 'vitest';
import { missionRange } from '#lib/workspace/slots/timelineRange';

const NOW = Date.UTC(2024, 4, 2, 12, 0, 0);

describe('missionRange', () => {
  it.each([
    [
      'start to end',
      { start_at: '2024-05-02T08:00:00.000Z', end_at: '2024-05-02T10:00:00.000Z' },
      { start: Date.UTC(2024, 4, 2, 8), end: Date.UTC(2024, 4, 2, 10) }
    ],
    [
      'start to now while it runs',
      { start_at: '2024-05-02T08:00:00.000Z' },
      { start: Date.UTC(2024, 4, 2, 8), end: NOW }
    ],
    [
      'an empty end reads as running',
      { start_at: '2024-05-02T08:00:00.000Z', end_at: '' },
      { start: Date.UTC(2024, 4, 2, 8), end: NOW }
    ],
    ['none without a start', {}, undefined],
    ['none for an unreadable start', { start_at: 'soon' }, undefined],
    [
      'none when the end is not after the start',
      { start_at: '2024-05-02T10:00:00.000Z', end_at: '2024-05-02T10:00:00.000Z' },
      undefined
    ]
  ])('%s', (_, settings, expected) => {
    expect(missionRange(settings, NOW)).toEqual(expected);
  });

  it('is none without settings', () => {
    expect(missionRange(undefined, NOW)).toBeUndefined();
  });
});
