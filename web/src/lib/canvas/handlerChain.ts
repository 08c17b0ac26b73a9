// The handler chain of a tool: its recognisers and observers in order, registered
// with the hub as one observer only while the tool is active.
import type { PanZoomGesture } from '../mapview/gestures';
import type { HubEvent, HubState, PointerHub, PointerObserver } from './pointerHub';

export interface ChainHandler extends PointerObserver {
  activate?(): void;
  deactivate?(): void;
}

export class HandlerChain {
  #remove: (() => void) | undefined;

  constructor(
    private readonly hub: PointerHub,
    private readonly handlers: readonly ChainHandler[]
  ) {}

  get registered(): boolean {
    return this.#remove !== undefined;
  }

  add(): void {
    if (this.#remove) return;
    for (const h of this.handlers) h.activate?.();
    const pass =
      (kind: keyof PointerObserver) =>
      (e: HubEvent): void => {
        for (const h of this.handlers) {
          h[kind]?.(e);
          if (e.stopped) return;
        }
      };
    this.#remove = this.hub.observe({
      onPointerDown: pass('onPointerDown'),
      onPointerMove: pass('onPointerMove'),
      onPointerUp: pass('onPointerUp'),
      onPointerCancel: pass('onPointerCancel')
    });
  }

  remove(): void {
    if (!this.#remove) return;
    this.#remove();
    this.#remove = undefined;
    for (const h of this.handlers) h.deactivate?.();
  }
}

/** Client pixels to container pixels. */
export type ToLocal = (x: number, y: number) => { x: number; y: number };

/**
 * The canvas's pan and zoom gesture as a chain handler: it follows every pointer the
 * hub tracks and, once engaged, keeps the moves from later handlers.
 */
export function panZoomHandler(gesture: PanZoomGesture, toLocal: ToLocal): ChainHandler {
  const points = (s: HubState, without?: number) =>
    [...s.pointers.values()].filter((p) => p.pointerId !== without).map((p) => toLocal(p.x, p.y));
  return {
    activate: () => gesture.activate(),
    deactivate: () => gesture.deactivate(),
    onPointerDown: (e) => gesture.pointerDown(points(e.state)),
    onPointerMove: (e) => {
      if (gesture.pointerMove(points(e.state))) e.stopPropagation();
    },
    onPointerUp: (e) => gesture.pointerUp(points(e.state, e.pointerId)),
    onPointerCancel: (e) => gesture.pointerUp(points(e.state, e.pointerId))
  };
}
