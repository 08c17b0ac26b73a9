// The rules of the container that keeps a dialog inside the visible part of a touch
// screen while the on-screen keyboard is open.

/** Below this visual viewport height the keyboard counts as open. */
export const KEYBOARD_OPEN_BELOW = 500;
/** A field closer than this to its scroll container's edge is scrolled into view. */
export const FIELD_EDGE_MARGIN = 40;

export interface MarginInput {
  marginTop: number;
  marginBottom: number;
  insetTop: number;
  insetBottom: number;
  viewportHeight: number;
}

export function viewportMargins(i: MarginInput): { top: number; bottom: number } {
  const top = i.marginTop + i.insetTop;
  // With the keyboard up the bottom margin would only waste the little room left.
  const bottom = i.viewportHeight < KEYBOARD_OPEN_BELOW ? 0 : i.marginBottom + i.insetBottom;
  return { top, bottom };
}

export interface ViewportBox {
  width: number;
  height: number;
  offsetLeft: number;
  offsetTop: number;
}

/** The container's size and translation for the visual viewport and margins. */
export function containerBox(
  viewport: ViewportBox,
  margins: { top: number; bottom: number }
): { width: number; height: number; x: number; y: number } {
  return {
    width: viewport.width,
    height: Math.max(0, viewport.height - margins.top - margins.bottom),
    x: viewport.offsetLeft,
    y: viewport.offsetTop + margins.top
  };
}

export interface FieldInView {
  /** The scroll container's box on screen. */
  containerTop: number;
  containerHeight: number;
  scrollTop: number;
  /** The target's box on screen. */
  targetTop: number;
  targetBottom: number;
}

/**
 * The container's new scroll offset that brings the target a third of the way down, or
 * nothing when it already sits at least 40 px inside both edges.
 */
export function fieldScrollTop(i: FieldInView): number | undefined {
  const fromTop = i.targetTop - i.containerTop;
  const fromBottom = i.containerTop + i.containerHeight - i.targetBottom;
  if (fromTop >= FIELD_EDGE_MARGIN && fromBottom >= FIELD_EDGE_MARGIN) return undefined;
  return Math.max(0, i.scrollTop + fromTop - i.containerHeight / 3);
}

/** A CSS length in px ("12px", "12", "") as a number; anything else is 0. */
export function pxValue(text: string): number {
  const n = Number.parseFloat(text);
  return Number.isFinite(n) ? n : 0;
}
