// The paint state of a canvas: which tool is active and with what. The mode, the
// brush and the stiffness are mirrored in the page address; defaults are left out.
import {
  DEFAULT_PALETTE_ENTRY,
  paletteEntryById,
  type PaletteEntry
} from '../mission/catalogue/palette';

export const MODES = ['view', 'move', 'draw', 'erase', 'photo', 'scale', 'object-picker'] as const;
export type PaintMode = (typeof MODES)[number];
export type Stiffness = 'auto' | 'line';
export type SubMode = 'auto' | 'line' | 'move' | 'erase' | 'pump';

export interface PaintState {
  mode: PaintMode;
  paletteEntry: PaletteEntry;
  stiffness: Stiffness;
  subMode: SubMode;
}

export const DEFAULT_PAINT_STATE: PaintState = {
  mode: 'view',
  paletteEntry: DEFAULT_PALETTE_ENTRY,
  stiffness: 'auto',
  subMode: 'auto'
};

const isMode = (v: string | null): v is PaintMode => MODES.includes(v as PaintMode);

/** The paint state an address asks for; values outside their sets fall back to the defaults. */
export function paintStateFromQuery(query: Pick<URLSearchParams, 'get'>): PaintState {
  const mode = query.get('mode');
  const stiffness: Stiffness = query.get('stiffness') === 'line' ? 'line' : 'auto';
  const brush = paletteEntryById(query.get('brush'));
  const paletteEntry = brush && brush.type !== 'eraser' ? brush : DEFAULT_PALETTE_ENTRY;
  const m: PaintMode = isMode(mode) ? mode : 'view';
  return {
    mode: m,
    paletteEntry,
    stiffness,
    subMode: m === 'erase' ? 'erase' : stiffness
  };
}

/**
 * The address for a paint state: `mode`, `brush` and `stiffness` replaced (or removed
 * when they equal their defaults), every other query value kept as it was.
 */
export function paintStateToQuery(query: URLSearchParams, state: PaintState): URLSearchParams {
  const out = new URLSearchParams(query);
  const set = (key: string, value: string, fallback: string) =>
    value === fallback ? out.delete(key) : out.set(key, value);
  set('mode', state.mode, DEFAULT_PAINT_STATE.mode);
  set('brush', state.paletteEntry.paletteEntryId, DEFAULT_PALETTE_ENTRY.paletteEntryId);
  set('stiffness', state.stiffness, DEFAULT_PAINT_STATE.stiffness);
  return out;
}

export type ToolName = 'draw' | 'erase' | 'draw-move' | 'photo' | 'scale' | 'move';

/** The tool of a paint state; the name is the mode handed to the layers. */
export function toolFor(mode: PaintMode, subMode: SubMode): ToolName {
  switch (mode) {
    case 'draw':
      return subMode === 'move' ? 'draw-move' : subMode === 'erase' ? 'erase' : 'draw';
    case 'erase':
      return 'erase';
    case 'photo':
      return 'photo';
    case 'scale':
      return 'scale';
    default:
      return 'move';
  }
}

/** Choosing a palette entry: move and erase (and pump off the firehose) return to the stiffness. */
export function choosePaletteEntry(state: PaintState, entry: PaletteEntry): PaintState {
  const back =
    state.subMode === 'move' ||
    state.subMode === 'erase' ||
    (state.subMode === 'pump' && entry.paletteEntryId !== 'firehose');
  return {
    ...state,
    paletteEntry: entry,
    mode: 'draw',
    subMode: back ? state.stiffness : state.subMode
  };
}

/** Choosing a sub-tool enters draw mode; "auto" and "line" also set the stiffness. */
export function chooseSubMode(state: PaintState, subMode: SubMode): PaintState {
  const stiffness = subMode === 'auto' || subMode === 'line' ? subMode : state.stiffness;
  return { ...state, mode: 'draw', subMode, stiffness };
}

/** A mode change: leaving draw mode resets move, erase and pump to the stiffness. */
export function chooseMode(state: PaintState, mode: PaintMode): PaintState {
  const next = state.mode === mode ? 'move' : mode;
  const subMode =
    next !== 'draw' &&
    (state.subMode === 'move' || state.subMode === 'erase' || state.subMode === 'pump')
      ? state.stiffness
      : state.subMode;
  return { ...state, mode: next, subMode };
}
