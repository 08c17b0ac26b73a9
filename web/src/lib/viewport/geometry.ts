// Layout lines of the page (CSS pixels from the viewport's top-left corner).

export interface Rect {
  top: number;
  bottom: number;
  left: number;
  right: number;
}
export interface Point {
  x: number;
  y: number;
}
export interface Corners {
  nw: Point;
  ne: Point;
  sw: Point;
  se: Point;
}
export interface GridlineValues {
  viewport: Rect;
  inset: Rect;
  gesture: Rect;
  corner: Corners;
}

/** The desktop program's answer to get_layout_metrics. */
export interface LayoutMetrics {
  viewport: { width: number; height: number };
  safeAreaInsets: { top: number; right: number; bottom: number; left: number };
  homeIndicator: { present: boolean; height: number };
  cornerRadius: number;
}

export const cornersOf = (r: Rect): Corners => ({
  nw: { x: r.left, y: r.top },
  ne: { x: r.right, y: r.top },
  sw: { x: r.left, y: r.bottom },
  se: { x: r.right, y: r.bottom }
});

export function linesFromMetrics(m: LayoutMetrics): GridlineValues {
  const w = m.viewport.width;
  const h = m.viewport.height;
  const r = m.cornerRadius;
  const i = m.safeAreaInsets;
  return {
    viewport: { top: 0, bottom: h, left: 0, right: w },
    inset: { top: i.top, bottom: h - i.bottom, left: i.left, right: w - i.right },
    gesture: {
      top: 0,
      bottom: m.homeIndicator.present ? h - m.homeIndicator.height : h,
      left: 0,
      right: w
    },
    corner: {
      nw: { x: r, y: r },
      ne: { x: w - r, y: r },
      sw: { x: r, y: h - r },
      se: { x: w - r, y: h - r }
    }
  };
}

/** The 20 --gl- variables, in the order they are written. */
export function gridlineVariables(g: GridlineValues): [string, string][] {
  const out: [string, string][] = [];
  const rect = (prefix: string, r: Rect) => {
    out.push([`${prefix}-top`, `${r.top}px`]);
    out.push([`${prefix}-bottom`, `${r.bottom}px`]);
    out.push([`${prefix}-left`, `${r.left}px`]);
    out.push([`${prefix}-right`, `${r.right}px`]);
  };
  rect('--gl-viewport', g.viewport);
  rect('--gl-inset', g.inset);
  rect('--gl-gesture', g.gesture);
  for (const name of ['nw', 'ne', 'sw', 'se'] as const) {
    out.push([`--gl-corner-${name}-x`, `${g.corner[name].x}px`]);
    out.push([`--gl-corner-${name}-y`, `${g.corner[name].y}px`]);
  }
  return out;
}

export const FIELD_MARGIN_PX = 60;
export const BAND_MARGIN_PX = 8;

export interface Span {
  top: number;
  bottom: number;
}

/**
 * How far to scroll a container so that a focused field (with its neighbours when
 * they fit) shows between the container's top and the keyboard.
 */
export function scrollAmountAboveKeyboard(input: {
  container: Span;
  windowHeight: number;
  keyboardHeight: number;
  field: Span;
  previous?: Span;
  next?: Span;
}): number {
  const { container, windowHeight, keyboardHeight, field, previous, next } = input;
  const bandTop = container.top + BAND_MARGIN_PX;
  const bandBottom = Math.min(container.bottom, windowHeight - keyboardHeight) - BAND_MARGIN_PX;
  const bandHeight = bandBottom - bandTop;
  const fieldTop = field.top - FIELD_MARGIN_PX;
  const blockTop = previous ? Math.min(fieldTop, previous.top) : fieldTop;
  const blockBottom = next ? Math.max(field.bottom, next.bottom) : field.bottom;
  const blockHeight = blockBottom - blockTop;
  if (blockHeight <= bandHeight) return blockTop - (bandTop + (bandHeight - blockHeight) / 2);
  return Math.min(blockBottom - bandBottom, fieldTop - bandTop);
}
