// A click-or-drag recogniser over one tracked pointer at a time. Moves and ups of its
// pointer never reach later handlers; downs always do, so navigation sees every press.
import type { HubEvent, PointerObserver } from './pointerHub';

export interface RecogniserOptions {
  threshold: number;
  singlePointerOnly?: boolean;
  filter?(e: HubEvent): boolean;
  onDown?(e: HubEvent): void;
  onDragStart?(e: HubEvent, start: { x: number; y: number }): void;
  onDragMove?(e: HubEvent): void;
  onDragSuccess?(e: HubEvent): void;
  onDragAbort?(): void;
  onDragDone?(): void;
  onClick?(e: HubEvent): void;
}

export interface Recogniser extends Required<PointerObserver> {
  activate(): void;
  deactivate(): void;
  isActive(): boolean;
  /** True while a press has become a drag. */
  readonly dragging: boolean;
}

export function clickOrDragMiddleware(o: RecogniserOptions): Recogniser {
  let active = false;
  let tracked: { id: number; x: number; y: number } | undefined;
  let dragging = false;

  const abort = () => {
    const was = dragging;
    tracked = undefined;
    dragging = false;
    if (was) {
      o.onDragAbort?.();
      o.onDragDone?.();
    }
  };

  return {
    get dragging() {
      return dragging;
    },
    activate() {
      active = true;
    },
    deactivate() {
      abort();
      active = false;
    },
    isActive: () => active,
    onPointerDown(e) {
      if (!active) return;
      // A tracked pointer the hub no longer holds ended while an earlier handler kept
      // its up from this one: the press is a fresh one, not a second finger.
      if (tracked && (tracked.id === e.pointerId || !e.state.pointers.has(tracked.id))) abort();
      if (tracked) {
        if (o.singlePointerOnly) abort();
        return;
      }
      if (o.filter && !o.filter(e)) return;
      if (o.singlePointerOnly && e.state.size > 1) return;
      tracked = { id: e.pointerId, x: e.x, y: e.y };
      o.onDown?.(e);
    },
    onPointerMove(e) {
      if (!active || !tracked || e.pointerId !== tracked.id) return;
      e.stopPropagation();
      if (dragging) {
        o.onDragMove?.(e);
        return;
      }
      if (Math.hypot(e.x - tracked.x, e.y - tracked.y) >= o.threshold) {
        dragging = true;
        o.onDragStart?.(e, { x: tracked.x, y: tracked.y });
        if (dragging) o.onDragMove?.(e);
      }
    },
    onPointerUp(e) {
      if (!active || !tracked || e.pointerId !== tracked.id) return;
      e.stopPropagation();
      const was = dragging;
      tracked = undefined;
      dragging = false;
      if (was) {
        o.onDragMove?.(e);
        o.onDragSuccess?.(e);
        o.onDragDone?.();
      } else o.onClick?.(e);
    },
    onPointerCancel(e) {
      if (!active || !tracked || e.pointerId !== tracked.id) return;
      abort();
    }
  };
}
