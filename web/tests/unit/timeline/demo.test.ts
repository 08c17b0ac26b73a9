import { describe, expect, it, vi } from 'vitest';
import { DemoAnimation, demoSteps, demoTarget } from '../../../src/lib/timeline/demoAnimation';
import { plateLayout, screenshotFileName } from '../../../src/lib/timeline/screenshot';

const r = (seq: number, object_type: string) => ({
  seq,
  object_type,
  object_id: 'o',
  op: 'add',
  path: '',
  value: {}
});

describe('demo animation', () => {
  it('steps the visual changes a second apart; others keep the offset before them', () => {
    const rows = [
      r(1, 'mapsettings'),
      r(2, 'mapobject'),
      r(3, 'information'),
      r(4, 'mapdrawing'),
      r(4, 'mapobject')
    ];
    expect(demoSteps(rows)).toEqual([
      { seq: 1, offset: 0 },
      { seq: 2, offset: 0 },
      { seq: 3, offset: 0 },
      { seq: 4, offset: 1000 }
    ]);
    const steps = demoSteps(rows);
    expect([0, 1999, 2000, 2999, 3000, 5999, 6000].map((e) => demoTarget(steps, e))).toEqual([
      undefined,
      undefined,
      3,
      3,
      4,
      4,
      'restart'
    ]);
  });

  it('does nothing for a mission with fewer than two changes', async () => {
    const document = {
      beginTimeTravel: vi.fn(),
      setTimeTravelCutoff: vi.fn(),
      endTimeTravel: vi.fn()
    };
    const demo = new DemoAnimation({
      document,
      readRows: async () => [r(1, 'mapobject')],
      frame: () => 0
    });
    await demo.start();
    expect(demo.isRunning()).toBe(false);
    expect(document.beginTimeTravel).not.toHaveBeenCalled();
    await demo.stop();
    expect(document.endTimeTravel).not.toHaveBeenCalled();
  });

  it('moves the cutoff frame by frame and ends the time travel on stop', async () => {
    let t = 0;
    const frames: (() => void)[] = [];
    const document = {
      beginTimeTravel: vi.fn(),
      setTimeTravelCutoff: vi.fn(async () => undefined),
      endTimeTravel: vi.fn(async () => undefined)
    };
    const demo = new DemoAnimation({
      document,
      readRows: async () => [r(1, 'mapobject'), r(2, 'mapobject')],
      now: () => t,
      frame: (cb) => frames.push(cb),
      cancelFrame: () => undefined
    });
    await demo.start();
    await demo.start();
    expect(document.beginTimeTravel).toHaveBeenCalledTimes(1);
    t = 3500;
    frames.at(-1)!();
    await Promise.resolve();
    expect(document.setTimeTravelCutoff).toHaveBeenLastCalledWith(2);
    await demo.stop();
    expect(document.endTimeTravel).toHaveBeenCalledOnce();
    expect(demo.isRunning()).toBe(false);
  });
});

describe('screenshot', () => {
  it('lays out the title plate by the pixel ratio', () => {
    expect(plateLayout(2, 1)).toEqual({ lineHeight: 22, textHeight: 38, logoHeight: 0.7 * 38 });
    expect(plateLayout(1, 2).textHeight).toBe(32);
  });
  it('names the file by local date and time', () => {
    expect(screenshotFileName(new Date(2024, 0, 31, 9, 5).getTime())).toBe(
      'quorbel-20240131-0905.png'
    );
  });
});
