// The page's marker size: one value for every canvas of the page (20, 32 or 45 px), set
// from the workspace menu and from the saved choice when a mission opens. Each canvas
// draws its bubbles at it and draws them again when it changes.
export const MARKER_SIZES = [20, 32, 45] as const;
export type MarkerSize = (typeof MARKER_SIZES)[number];
export const DEFAULT_MARKER_SIZE: MarkerSize = 45;

export const isMarkerSize = (v: unknown): v is MarkerSize => MARKER_SIZES.includes(v as MarkerSize);

const state = $state<{ size: MarkerSize }>({ size: DEFAULT_MARKER_SIZE });

export const markerSize = {
  get size(): MarkerSize {
    return state.size;
  },
  set(size: MarkerSize): void {
    state.size = size;
    if (typeof document !== 'undefined')
      document.documentElement.style.setProperty('--marker-size', `${size}px`);
  }
};
