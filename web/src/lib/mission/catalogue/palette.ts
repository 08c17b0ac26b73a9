// The drawing palette: every stroke a drawing can carry, in palette order. The first
// entry is the default brush; the eraser is a sub-tool and not shown in the grid.
import { currentLocale, type Locale } from '../../i18n';

export type PaletteType = 'color' | 'texture' | 'special' | 'eraser';

export interface PaletteEntry {
  paletteEntryId: string;
  type: PaletteType;
  colorCode?: string;
  fill?: { blendMode: 'multiply' | 'screen'; opacity: number };
  iconUrl?: string;
  textureUrl?: string;
  textureScale?: number;
  lineType?: 'barrier-tape' | 'oil-containment-boom' | 'firehose' | 'watergate';
  /** The localised tooltip; absent for plain colours and the eraser. */
  tooltip?(locale?: Locale): string;
}

type Labels = [en: string, nb: string, da: string];
const LOCALES: Locale[] = ['en', 'nb', 'da'];
const tooltip =
  (labels: Labels) =>
  (locale: Locale = currentLocale()): string =>
    labels[Math.max(0, LOCALES.indexOf(locale))]!;

const color = (
  paletteEntryId: string,
  colorCode: string,
  blendMode: 'multiply' | 'screen',
  opacity: number
): PaletteEntry => ({ paletteEntryId, type: 'color', colorCode, fill: { blendMode, opacity } });

const special = (
  paletteEntryId: NonNullable<PaletteEntry['lineType']>,
  labels: Labels
): PaletteEntry => ({
  paletteEntryId,
  type: 'special',
  lineType: paletteEntryId,
  tooltip: tooltip(labels)
});

export const PALETTE: readonly PaletteEntry[] = [
  color('green', '#009E73', 'multiply', 0.2),
  color('red', '#E6002E', 'multiply', 0.2),
  color('blue', '#0072B2', 'multiply', 0.3),
  color('yellow', '#FBDF43', 'multiply', 0.4),
  color('white', '#FFFFFF', 'screen', 0.5),
  color('black', '#000000', 'multiply', 0.3),
  {
    paletteEntryId: 'flame',
    type: 'texture',
    iconUrl: '/drawing/flame-icon.png',
    textureUrl: '/drawing/flame-texture.png',
    textureScale: 200,
    tooltip: tooltip(['Fire area', 'Brannområde', 'Brandområde'])
  },
  special('barrier-tape', ['Barrier', 'Sperring', 'Afspærring']),
  special('oil-containment-boom', ['Oil containment boom', 'Oljelense', 'Flydespærring']),
  special('firehose', ['Hose deployment', 'Slangeutlegg', 'Slangeudlægning']),
  special('watergate', ['Flood barrier', 'Flomvern', 'Oversvømmelsesværn']),
  { paletteEntryId: 'eraser', type: 'eraser' }
];

const BY_ID = new Map(PALETTE.map((entry) => [entry.paletteEntryId, entry]));

export const DEFAULT_PALETTE_ENTRY: PaletteEntry = PALETTE[0]!;

export const paletteEntryById = (id: string | null | undefined): PaletteEntry | undefined =>
  typeof id === 'string' ? BY_ID.get(id) : undefined;

/** The entries a drawing may be stroked with (everything but the eraser). */
export const isStrokeEntryId = (id: unknown): boolean =>
  typeof id === 'string' && BY_ID.has(id) && BY_ID.get(id)!.type !== 'eraser';

export const textureEntries = (): PaletteEntry[] => PALETTE.filter((e) => e.type === 'texture');

/** The entries shown in the palette grid. */
export const gridEntries = (): PaletteEntry[] => PALETTE.filter((e) => e.type !== 'eraser');

export const INVALID_STROKE = 'Invalid stroke, should be a palette enum value';
