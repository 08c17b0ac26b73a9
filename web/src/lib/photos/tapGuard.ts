// The photo mode's tap rules: one handled tap per second, and a snap to the own position.

export const TAP_GUARD_MS = 1000;
export const OWN_POSITION_SNAP_PX = 20;

/** Lets one tap through per 1000 ms, so that a touch and its synthetic click count once. */
export class TapGuard {
  #last = -Infinity;
  constructor(private readonly now: () => number = () => performance.now()) {}

  accept(): boolean {
    const now = this.now();
    if (now - this.#last < TAP_GUARD_MS) return false;
    this.#last = now;
    return true;
  }
}

export interface Point {
  x: number;
  y: number;
}

/**
 * Where the photo goes: the own position when the tap lies within 20 screen pixels of
 * its shown marker, else the tapped drawing position.
 */
export function photoPosition<P>(
  tapScreen: Point,
  tapped: P,
  own: { screen: Point; position: P } | undefined
): P {
  if (!own) return tapped;
  const distance = Math.hypot(tapScreen.x - own.screen.x, tapScreen.y - own.screen.y);
  return distance <= OWN_POSITION_SNAP_PX ? own.position : tapped;
}
