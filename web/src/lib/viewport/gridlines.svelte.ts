// Measures the layout lines (natively in the desktop program, from the window and
// the CSS safe-area values in a browser) and publishes them as CSS variables.
import { is_desktop_app, native_invoke } from '../platform/bridge';
import {
  cornersOf,
  type GridlineValues,
  gridlineVariables,
  type LayoutMetrics,
  linesFromMetrics,
  type Rect
} from './geometry';

function windowRect(): Rect {
  if (typeof window === 'undefined') return { top: 0, bottom: 0, left: 0, right: 0 };
  return { top: 0, bottom: window.innerHeight, left: 0, right: window.innerWidth };
}

/** The safe area's edges as lines, read through a probe element; nothing without a document. */
export function probeSafeAreaInsets(): Rect | undefined {
  if (typeof document === 'undefined' || !document.documentElement) return undefined;
  const probe = document.createElement('div');
  probe.setAttribute('aria-hidden', 'true');
  probe.style.cssText =
    'position:fixed;top:0;left:0;width:0;height:0;visibility:hidden;pointer-events:none;' +
    'padding:env(safe-area-inset-top,0px) env(safe-area-inset-right,0px) ' +
    'env(safe-area-inset-bottom,0px) env(safe-area-inset-left,0px);';
  document.documentElement.appendChild(probe);
  const style = getComputedStyle(probe);
  const px = (v: string) => {
    const n = Number.parseFloat(v);
    return Number.isFinite(n) ? n : 0;
  };
  const top = px(style.paddingTop);
  const right = px(style.paddingRight);
  const bottom = px(style.paddingBottom);
  const left = px(style.paddingLeft);
  probe.remove();
  return {
    top,
    left,
    right: window.innerWidth - right,
    bottom: window.innerHeight - bottom
  };
}

function initial(): GridlineValues {
  const t = windowRect();
  return {
    viewport: t,
    gesture: { ...t },
    inset: (typeof document === 'undefined' ? undefined : probeSafeAreaInsets()) ?? { ...t },
    corner: cornersOf(t)
  };
}

export const Gridlines = $state<GridlineValues>(initial());

export function applyLayoutMetrics(m: LayoutMetrics): void {
  const v = linesFromMetrics(m);
  Gridlines.viewport = v.viewport;
  Gridlines.inset = v.inset;
  Gridlines.gesture = v.gesture;
  Gridlines.corner = v.corner;
}

export function probeBrowserLayout(): void {
  const inset = probeSafeAreaInsets();
  if (!inset) return;
  const t = windowRect();
  Gridlines.viewport = t;
  Gridlines.inset = inset;
  Gridlines.gesture = { ...t };
  Gridlines.corner = cornersOf(t);
}

let probeCounter = 0;

export async function probeNativeLayout(): Promise<void> {
  const mine = ++probeCounter;
  let metrics: LayoutMetrics;
  try {
    metrics = await native_invoke<LayoutMetrics>('get_layout_metrics');
  } catch (error) {
    console.warn('gridlines probe failed:', error);
    return;
  }
  if (mine === probeCounter) applyLayoutMetrics(metrics);
}

let delayed: ReturnType<typeof setTimeout> | undefined;
let framePending = false;

export function scheduleNativeProbe(): void {
  clearTimeout(delayed);
  delayed = setTimeout(() => void probeNativeLayout(), 500);
  if (!framePending) {
    framePending = true;
    requestAnimationFrame(() => {
      framePending = false;
      void probeNativeLayout();
    });
  }
}

let started = false;

export function startGridlines(): void {
  if (typeof window === 'undefined' || started) return;
  started = true;
  if (is_desktop_app()) {
    window.addEventListener('resize', scheduleNativeProbe);
    window.addEventListener('orientationchange', scheduleNativeProbe);
    void probeNativeLayout();
    return;
  }
  probeBrowserLayout();
  let frame = false;
  window.addEventListener('resize', () => {
    if (frame) return;
    frame = true;
    requestAnimationFrame(() => {
      frame = false;
      probeBrowserLayout();
    });
  });
}

export function applyGridlineVariables(): void {
  if (typeof document === 'undefined') return;
  const style = document.documentElement.style;
  for (const [name, value] of gridlineVariables(Gridlines)) style.setProperty(name, value);
}
