// The mission list's window: cards go into blocks of whole rows, and only the blocks near
// the viewport are rendered; the others keep their place as empty boxes of the height
// they had (or an estimate), so the scroll height stays what the full list would have.

/** Cards per block: whole rows for one, two, three, four or six columns. */
export const BLOCK_CARDS = 12;

/** Blocks rendered before the first look at the viewport (about two screens of cards). */
export const FIRST_BLOCKS = 2;

/** How far beyond the viewport blocks are rendered, in px. */
export const WINDOW_MARGIN_PX = 1200;

export function blocksOf<T>(items: readonly T[], size = BLOCK_CARDS): T[][] {
  const blocks: T[][] = [];
  for (let i = 0; i < items.length; i += size) blocks.push(items.slice(i, i + size));
  return blocks;
}

/** The columns of the card grid: as many 380 px columns with 12 px gaps as fit, at least one. */
export function columnsFor(width: number, min = 380, gap = 12): number {
  return Math.max(1, Math.floor((width + gap) / (min + gap)));
}

/**
 * The height of a block never rendered: its rows at the mean row height seen so far (the
 * cards' intrinsic size until then), with the gaps between them.
 */
export function estimatedHeight(cards: number, columns: number, rowHeight: number, gap = 12) {
  const rows = Math.ceil(cards / Math.max(1, columns));
  return rows > 0 ? rows * rowHeight + (rows - 1) * gap : 0;
}
