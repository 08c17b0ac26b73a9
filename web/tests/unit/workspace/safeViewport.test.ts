import { describe, expect, it } from 'vitest';
import { containerBox, fieldScrollTop, viewportMargins } from '#lib/ui/safeViewport';

describe('viewportMargins', () => {
  const base = { marginTop: 10, marginBottom: 20, insetTop: 5, insetBottom: 7 };
  it('adds the safe-area insets to the page margins', () => {
    expect(viewportMargins({ ...base, viewportHeight: 844 })).toEqual({ top: 15, bottom: 27 });
  });
  it('drops the bottom margin while the keyboard is open (viewport under 500 px)', () => {
    expect(viewportMargins({ ...base, viewportHeight: 499 })).toEqual({ top: 15, bottom: 0 });
    expect(viewportMargins({ ...base, viewportHeight: 500 }).bottom).toBe(27);
  });
  it('sizes and moves the container with the visual viewport', () => {
    const box = containerBox(
      { width: 390, height: 400, offsetLeft: 0, offsetTop: 30 },
      { top: 15, bottom: 0 }
    );
    expect(box).toEqual({ width: 390, height: 385, x: 0, y: 45 });
  });
});

describe('fieldScrollTop', () => {
  const container = { containerTop: 100, containerHeight: 300, scrollTop: 150 };
  it.each([
    ['well inside', 200, 230, undefined],
    ['exactly 40 px from the top', 140, 170, undefined],
    ['39 px from the top', 139, 169, 150 + 39 - 100],
    ['near the bottom', 350, 380, 150 + 250 - 100],
    ['below the box', 600, 630, 150 + 500 - 100],
    ['above the box, never below 0', -200, -170, 0]
  ])('%s', (_, targetTop, targetBottom, expected) => {
    expect(fieldScrollTop({ ...container, targetTop, targetBottom })).toBe(expected);
  });
});
