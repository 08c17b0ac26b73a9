// Where the symbol card goes: hanging under the symbol, or above it when there is no
// room below and room above; shifted sideways to stay in the visible rectangle unless
// it overflows on both sides by more than 70 % of its width together.
export interface Rect {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export interface CardInput {
  /** The caption anchor (horizontal centre). */
  anchorX: number;
  /** The symbol's upper and lower edges. */
  symbolTop: number;
  symbolBottom: number;
  width: number;
  height: number;
  visible: Rect;
}

export interface CardPlace {
  left: number;
  top: number;
  above: boolean;
}

export function placeCard(c: CardInput): CardPlace {
  const belowTop = c.symbolBottom + 4;
  const aboveTop = c.symbolTop - 4 - c.height;
  const tightBelow = belowTop + c.height > c.visible.bottom - 50;
  const roomAbove = aboveTop >= c.visible.top + 45;
  const above = tightBelow && roomAbove;
  let left = c.anchorX - c.width / 2;
  const overLeft = Math.max(0, c.visible.left - left);
  const overRight = Math.max(0, left + c.width - c.visible.right);
  if (overLeft + overRight <= 0.7 * c.width) {
    if (overLeft > 0) left += overLeft;
    else if (overRight > 0) left -= overRight;
  }
  return { left, top: above ? aboveTop : belowTop, above };
}
