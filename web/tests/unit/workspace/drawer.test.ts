import { describe, expect, it } from 'vitest';
import { dragHeight, releaseSnap, snapHeight, velocityOf } from '#lib/workspace/drawer';

const WINDOW = 800;
// Snap points 0, 120, 0.5, 1 at an 800 px window.
const HEIGHTS = [0, 120, 400, 800];

describe('snapHeight', () => {
  it.each([
    [0, 0, 0],
    [120, 0, 120],
    [0.5, 0, 400],
    [1, 0, 800],
    [2000, 0, 800],
    ['auto', 300, 300],
    ['auto', 900, 800],
    ['auto:270px', 300, 270],
    ['auto:270px', 200, 200],
    ['auto:270px', 30, 270]
  ] as const)('%s with content %i is %i px', (point, measured, px) => {
    expect(snapHeight(point, WINDOW, measured)).toBe(px);
  });
});

describe('releaseSnap', () => {
  it.each([
    ['under 92 % of snap 1 closes', 110, 0, { close: true }],
    ['at 92 % of snap 1 stays', 111, 0, { close: false, index: 1 }],
    ['nearest snap point', 350, 0, { close: false, index: 2 }],
    ['slow release keeps the nearest', 130, 0.5, { close: false, index: 1 }],
    ['upward fling from snap 1 goes one further', 130, 0.6, { close: false, index: 2 }],
    ['downward fling goes one lower', 420, -0.6, { close: false, index: 1 }],
    ['downward fling from snap 1 closes', 125, -0.8, { close: true }],
    ['upward fling at the top stays there', 790, 2, { close: false, index: 3 }]
  ])('%s', (_, height, velocity, expected) => {
    expect(releaseSnap(height, HEIGHTS, velocity)).toEqual(expected);
  });
});

describe('dragHeight', () => {
  it('follows the pointer, never grows past the top snap, and damps below snap 0', () => {
    expect(dragHeight(400, 100, HEIGHTS, false)).toBe(300);
    expect(dragHeight(400, -100, HEIGHTS, false)).toBe(500);
    expect(dragHeight(800, -50, HEIGHTS, true)).toBe(800);
    // 150 px under snap 0 (50 px) moves the sheet by 45 px only.
    expect(dragHeight(50, 150, [50, 120], false)).toBeCloseTo(50 - 150 * 0.3);
  });
  it('measures velocity positive while the sheet grows', () => {
    expect(velocityOf({ y: 500, t: 0 }, { y: 400, t: 100 })).toBe(1);
    expect(velocityOf({ y: 500, t: 0 }, { y: 500, t: 0 })).toBe(0);
  });
});
