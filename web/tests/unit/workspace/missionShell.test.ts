import { describe, expect, it } from 'vitest';
import {
  dividerWidth,
  localWriteFailing,
  lockReason,
  pageNavBesidePane,
  sidePaneShownWidth,
  visibleRect
} from '#lib/workspace/missionShell.svelte';

describe('side pane divider', () => {
  it.each([
    [580, -200, 1280, { width: 380, willClose: false }],
    [580, -281, 1280, { width: 90, willClose: true }],
    [580, -280, 1280, { width: 300, willClose: false }],
    [580, 600, 1280, { width: 1024, willClose: false }]
  ])('from %i moved %i in %i', (start, dx, container, expected) => {
    expect(dividerWidth(start, dx, container)).toEqual(expected);
  });
});

describe('side pane width', () => {
  it.each([
    [undefined, 1280, 580],
    [undefined, 1024, 580],
    [undefined, 800, 400],
    [undefined, 769, 369],
    [700, 1280, 700],
    [700, 800, 640]
  ])('dragged to %s in %i shows %i', (dragged, container, shown) => {
    expect(sidePaneShownWidth(dragged, container)).toBe(shown);
  });
  it('keeps the page buttons right of the menu button and inside the screen', () => {
    // Where they fit they stay centred over the map.
    expect(pageNavBesidePane(580, 1280)).toEqual({
      left: '930px',
      maxWidth: '632px',
      transform: 'translateX(max(-50%, -290px))'
    });
    // On a tablet they start right of the menu button (400 + 60) and end 8 px from the edge.
    expect(pageNavBesidePane(400, 800)).toEqual({
      left: '600px',
      maxWidth: '332px',
      transform: 'translateX(max(-50%, -140px))'
    });
  });
});

describe('visible rectangle', () => {
  it('leaves out the side pane on wide screens, the drawer on small ones, and the timeline bar', () => {
    const base = {
      containerWidth: 1280,
      containerHeight: 800,
      sidePaneWidth: 580,
      drawerHeight: 270
    };
    expect(visibleRect({ ...base, sidePaneShown: true, small: false })).toMatchObject({
      left: 580,
      right: 1280,
      bottom: 800,
      width: 700
    });
    expect(visibleRect({ ...base, sidePaneShown: true, small: true })).toMatchObject({
      left: 0,
      bottom: 530
    });
    expect(
      visibleRect({ ...base, sidePaneShown: false, small: false, timelineBarHeight: 60 })
    ).toMatchObject({ left: 0, bottom: 720 });
  });
});

describe('lock and local writes', () => {
  it.each([
    [{ status: 'archived', kind: 'other' }, 'archived'],
    [{ kind: 'real', end_at: '2024-01-01T00:00:00Z' }, 'ended'],
    [{ kind: 'tabletop', end_at: '2024-01-01T00:00:00Z' }, undefined],
    [{ kind: 'real' }, undefined],
    [undefined, undefined]
  ])('%o is locked as %s', (settings, reason) => {
    expect(lockReason(settings)).toBe(reason);
  });
  it('raises the local-write notice only when writes fail and the last commit is 10 s old', () => {
    expect(localWriteFailing(true, 1000, 10999)).toBe(false);
    expect(localWriteFailing(true, 1000, 11000)).toBe(true);
    expect(localWriteFailing(true, undefined, 0)).toBe(true);
    expect(localWriteFailing(false, 0, 99999)).toBe(false);
  });
});
