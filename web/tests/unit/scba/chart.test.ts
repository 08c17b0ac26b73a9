import { describe, expect, it } from 'vitest';
import {
  chartSize,
  followOffset,
  maxOffset,
  runBoxes,
  tickStep,
  ticks,
  trendLine,
  visibleWidth,
  yOfBar
} from '#lib/scba/chart';
import { airEstimate, analyseTimer } from '#lib/scba/analysis';

const run = (minutes: number) => ({
  measurements: [],
  playPoints: [],
  totalDuration: minutes * 60000
});

describe('pressure chart geometry', () => {
  it('sizes the plot from the container and the window', () => {
    expect(chartSize(500, 1000)).toEqual({ width: 500, plotWidth: 440 });
    expect(chartSize(500, 300)).toEqual({ width: 260, plotWidth: 200 });
  });

  it('lays runs side by side at 10 px a minute with 15 px gaps, the last with an hour more', () => {
    const boxes = runBoxes([run(20), run(5)], 8 * 60000);
    expect(boxes.map((b) => [b.x, b.width])).toEqual([
      [10, 200],
      [225, 680]
    ]);
    expect(runBoxes([], 0)).toEqual([{ index: 0, x: 10, width: 600, minutes: 60 }]);
  });

  it('maps 0 to 300 bar onto the 150 px plot', () => {
    expect(yOfBar(300)).toBe(20);
    expect(yOfBar(0)).toBe(170);
    expect(yOfBar(150)).toBe(95);
  });

  it.each([
    [60, 600, 5],
    [60, 100, 50],
    [7, 400, 1],
    [1000, 200, 500],
    [3, 400, 0.5],
    [130, 300, 50]
  ])('tick step over %s minutes in %s px is %s', (minutes, px, step) => {
    expect(tickStep(minutes, px)).toBeCloseTo(step);
  });

  it('gives at least two ticks and starts at 0', () => {
    expect(ticks(60, 60)).toEqual([0, 50]);
    expect(ticks(10, 300)).toEqual([0, 2, 4, 6, 8, 10]);
  });

  it('follows the present while running, not within 20 s of a drag', () => {
    const base = { offset: 0, max: 1000, visible: 430, running: true, now: 100000 };
    expect(followOffset({ ...base, currentX: 300 })).toBe(0);
    expect(followOffset({ ...base, currentX: 390 })).toBe(200);
    expect(followOffset({ ...base, currentX: 390, max: 120 })).toBe(120);
    expect(followOffset({ ...base, currentX: 390, running: false })).toBe(0);
    expect(followOffset({ ...base, currentX: 390, lastDragAt: 90000 })).toBe(0);
    expect(followOffset({ ...base, currentX: 390, lastDragAt: 70000 })).toBe(200);
  });

  it('bounds the scroll and the visible width by the runs', () => {
    const boxes = runBoxes([run(100)], 100 * 60000);
    expect(maxOffset(boxes, 440)).toBe(10 + 1600 + 50 - 430);
    expect(visibleWidth(440, boxes, 0)).toBe(430);
    expect(visibleWidth(440, boxes, 1500)).toBe(100);
  });

  it('draws the trend down to 0 bar with the 50 bar crossing and its label', () => {
    const T = Date.parse('2026-03-01T10:00:00Z');
    const state = analyseTimer({ tankVolume: 6.8 }, [
      { action: 'measure', pressureBar: 300, timestamp: new Date(T).toISOString() },
      { action: 'play', timestamp: new Date(T).toISOString() },
      { action: 'measure', pressureBar: 250, timestamp: new Date(T + 600000).toISOString() }
    ]);
    expect(trendLine(airEstimate(6.8, state))).toEqual({
      fromMinutes: 10,
      fromBar: 250,
      toMinutes: 60,
      reserveMinutes: 50,
      label: '5 bar/min = 34 L/min'
    });
    expect(trendLine(undefined)).toBeUndefined();
  });
});
