import { describe, expect, it } from 'vitest';
import {
  gridlineVariables,
  type LayoutMetrics,
  linesFromMetrics,
  scrollAmountAboveKeyboard
} from '../../src/lib/viewport/geometry';

const phone = (over: Partial<LayoutMetrics> = {}): LayoutMetrics => ({
  viewport: { width: 390, height: 844 },
  safeAreaInsets: { top: 47, right: 0, bottom: 34, left: 0 },
  homeIndicator: { present: true, height: 34 },
  cornerRadius: 39,
  ...over
});

const vars = (m: LayoutMetrics) => Object.fromEntries(gridlineVariables(linesFromMetrics(m)));

describe('layout lines from native metrics', () => {
  it('places the safe area, gesture bar and corner points', () => {
    const v = vars(phone());
    expect(v['--gl-inset-top']).toBe('47px');
    expect(v['--gl-inset-bottom']).toBe('810px');
    expect(v['--gl-gesture-bottom']).toBe('810px');
    expect(v['--gl-corner-se-x']).toBe('351px');
    expect(v['--gl-corner-se-y']).toBe('805px');
    expect(v['--gl-corner-nw-x']).toBe('39px');
  });

  it('without a home indicator the gesture line is the viewport bottom', () => {
    expect(
      vars(phone({ homeIndicator: { present: false, height: 34 } }))['--gl-gesture-bottom']
    ).toBe('844px');
  });

  it('the desktop answer makes every rectangle the viewport', () => {
    const g = linesFromMetrics({
      viewport: { width: 1280, height: 800 },
      safeAreaInsets: { top: 0, right: 0, bottom: 0, left: 0 },
      homeIndicator: { present: false, height: 0 },
      cornerRadius: 0
    });
    expect(g.inset).toEqual(g.viewport);
    expect(g.gesture).toEqual(g.viewport);
    expect(g.corner.se).toEqual({ x: 1280, y: 800 });
  });

  it('writes 20 variables in order', () => {
    const names = gridlineVariables(linesFromMetrics(phone())).map(([n]) => n);
    expect(names).toHaveLength(20);
    expect(names.slice(0, 5)).toEqual([
      '--gl-viewport-top',
      '--gl-viewport-bottom',
      '--gl-viewport-left',
      '--gl-viewport-right',
      '--gl-inset-top'
    ]);
    expect(names.at(-1)).toBe('--gl-corner-se-y');
  });
});

describe('scrolling a field above the keyboard', () => {
  it('centres a block that fits in the band', () => {
    expect(
      scrollAmountAboveKeyboard({
        container: { top: 0, bottom: 800 },
        windowHeight: 800,
        keyboardHeight: 300,
        field: { top: 600, bottom: 640 }
      })
    ).toBe(340);
  });

  it('keeps the field with its margin in view when its neighbours do not fit', () => {
    // band 8..492; the block (0..2000) is taller than the band, so the field's own top rules.
    const amount = scrollAmountAboveKeyboard({
      container: { top: 0, bottom: 800 },
      windowHeight: 800,
      keyboardHeight: 300,
      field: { top: 600, bottom: 640 },
      previous: { top: 0, bottom: 40 },
      next: { top: 1960, bottom: 2000 }
    });
    expect(amount).toBe(600 - 60 - 8);
  });

  it('includes the previous field when it is above the margin', () => {
    const amount = scrollAmountAboveKeyboard({
      container: { top: 0, bottom: 800 },
      windowHeight: 800,
      keyboardHeight: 300,
      field: { top: 600, bottom: 640 },
      previous: { top: 500, bottom: 540 }
    });
    // block 500..640 (140 px) centred in 8..492 (484 px): 500 - (8 + 172)
    expect(amount).toBe(320);
  });
});
