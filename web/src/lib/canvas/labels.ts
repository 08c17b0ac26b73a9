// Length, area and height labels and corner ticks of one drawing, placed in screen
// pixels around its runs. Measuring is cached by the caller; placing depends on zoom.
import type { Graph } from '../drawing/graph';
import {
  areaLabelHidden,
  deltaArrowSide,
  endpointLabelCentre,
  formatArea,
  formatElevation,
  formatElevationDelta,
  formatLength,
  LABEL_FONT_PX,
  LABEL_PADDING_PX,
  labelPlateSize,
  measureDrawing,
  placeRunLabel,
  type Measurement,
  type MeasureOptions
} from '../drawing/measure';
import type { Translate } from '../drawing/texts';
import type { XY } from '../drawing/types';
import type { Locale } from '../i18n/locale.svelte';

export interface LabelColours {
  text: string;
  scrim: string;
  scrimOpacity: number;
}

const DARK = { scrim: 'rgba(0,0,0,0.85)', scrimOpacity: 0.5 };

/** Label colours by palette entry; none for entries that carry no labels. */
export function labelColours(
  paletteId: string | undefined,
  colorCode?: string
): LabelColours | undefined {
  switch (paletteId) {
    case 'green':
    case 'red':
    case 'blue':
    case 'black':
      return { text: colorCode ?? '#000', scrim: 'white', scrimOpacity: 0.7 };
    case 'yellow':
    case 'white':
      return { text: colorCode ?? '#fff', ...DARK };
    case 'oil-containment-boom':
      return { text: '#ffbf80', ...DARK };
    case 'firehose':
      return { text: '#ffe0cc', ...DARK };
    case 'watergate':
      return { text: '#ffe08a', ...DARK };
    default:
      return undefined;
  }
}

export interface LabelRecord {
  key: string;
  /** Drawing point the label hangs from. */
  at: XY;
  rotationDeg: number;
  /** Screen pixels across the upright text, positive above it (after `rotationDeg`). */
  perpendicularOffset: number;
  text: string;
  subText?: string;
  textColor: string;
  scrimColor: string;
  scrimOpacity: number;
  fontSize: number;
  paddingX: number;
  paddingY: number;
  cornerRadius: number;
  width: number;
  height: number;
}

export interface TickRecord {
  key: string;
  at: XY;
  bisector: XY;
  lengthPx: number;
  color: string;
}

const JUNCTION_ONLY = new Set(['oil-containment-boom', 'firehose', 'watergate']);

/** What a drawing of a palette entry measures: only between junctions, heights on hoses. */
export function measureOptions(
  paletteId: string | undefined,
  unitsPerMetre: (p: XY) => number
): MeasureOptions {
  return {
    unitsPerMetre,
    junctionsOnly: JUNCTION_ONLY.has(paletteId ?? ''),
    elevations: paletteId === 'firehose'
  };
}

export function measure(
  graph: Graph,
  paletteId: string | undefined,
  unitsPerMetre: (p: XY) => number
): Measurement {
  return measureDrawing(graph, measureOptions(paletteId, unitsPerMetre));
}

export interface PlaceOptions {
  drawingId: string;
  paletteId: string | undefined;
  colours: LabelColours;
  strokeWidthPx: number;
  /** Screen pixels per drawing unit. */
  screenPerUnit: number;
  locale: Locale;
  t?: Translate;
  /** Node elevations by id, for the rise of each run. */
  elevationOf(nodeId: string): number | undefined;
  colourDrawing: boolean;
}

function plate(
  o: PlaceOptions,
  key: string,
  at: XY,
  lines: string[],
  rotationDeg = 0,
  perpendicularOffset = 0
): LabelRecord {
  const { width, height } = labelPlateSize(lines);
  return {
    key,
    at,
    rotationDeg,
    perpendicularOffset,
    text: lines[0]!,
    subText: lines[1],
    textColor: o.colours.text,
    scrimColor: o.colours.scrim,
    scrimOpacity: o.colours.scrimOpacity,
    fontSize: LABEL_FONT_PX,
    paddingX: LABEL_PADDING_PX,
    paddingY: LABEL_PADDING_PX,
    cornerRadius: 2,
    width,
    height
  };
}

/** The texts of a drawing's labels: they follow its measurement and the language, not the zoom. */
export interface LabelTexts {
  runs: string[][];
  endpoints: string[];
  areas: string[];
}

export function labelTexts(
  m: Measurement,
  o: Pick<PlaceOptions, 'locale' | 't' | 'elevationOf'>
): LabelTexts {
  const deltas = new Map(m.segmentDeltas.map((d) => [d.runIndex, d.metres]));
  return {
    runs: m.runs.map((run, i) => {
      const lines = [formatLength(run.metres, o.locale)];
      const delta = deltas.get(i);
      if (delta !== undefined) {
        const lastHigher = (o.elevationOf(run.last) ?? 0) >= (o.elevationOf(run.first) ?? 0);
        lines.push(formatElevationDelta(delta, deltaArrowSide(run, lastHigher), o.locale));
      }
      return lines;
    }),
    endpoints: m.endpointElevations.map((e) => formatElevation(e.metres, o.locale, o.t)),
    areas: m.areas.map((a) => formatArea(a.squareMetres, o.locale))
  };
}

/** The visible labels and the ticks of one measured drawing (`texts` from `labelTexts`). */
export function placeLabels(
  m: Measurement,
  o: PlaceOptions,
  texts: LabelTexts = labelTexts(m, o)
): { labels: LabelRecord[]; ticks: TickRecord[] } {
  const labels: LabelRecord[] = [];
  m.runs.forEach((run, i) => {
    const lines = texts.runs[i]!;
    const place = placeRunLabel(run, o.strokeWidthPx, lines, o.screenPerUnit);
    if (place.hidden) return;
    labels.push(
      plate(
        o,
        `${o.drawingId}:run:${i}`,
        run.anchor,
        lines,
        place.rotationDeg,
        place.perpendicularOffset
      )
    );
  });
  m.endpointElevations.forEach((e, i) => {
    const text = texts.endpoints[i]!;
    const at = endpointLabelCentre(e, o.strokeWidthPx, text, o.screenPerUnit);
    labels.push(plate(o, `${o.drawingId}:end:${i}`, at, [text]));
  });
  if (o.colourDrawing)
    m.areas.forEach((a, i) => {
      const text = texts.areas[i]!;
      if (areaLabelHidden(a, text, o.screenPerUnit)) return;
      labels.push(plate(o, `${o.drawingId}:area:${i}`, a.centre, [text]));
    });
  const kept = separate(labels, o.screenPerUnit);
  const ticks = m.ticks.map((t, i) => ({
    key: `${o.drawingId}:tick:${i}`,
    at: t.position,
    bisector: t.bisector,
    lengthPx: o.strokeWidthPx + 8,
    color: o.colours.text
  }));
  return { labels: kept, ticks };
}

/** A label's plate on the screen: its centre (y up, screen pixels) and its axes. */
function plateBox(l: LabelRecord, screenPerUnit: number, offset = l.perpendicularOffset) {
  const a = (l.rotationDeg * Math.PI) / 180;
  const along = { x: Math.cos(a), y: Math.sin(a) };
  const across = { x: -along.y, y: along.x };
  return {
    c: {
      x: l.at.x * screenPerUnit + across.x * offset,
      y: l.at.y * screenPerUnit + across.y * offset
    },
    axes: [along, across],
    half: [l.width / 2, l.height / 2]
  };
}
type PlateBox = ReturnType<typeof plateBox>;

/** Whether two plates overlap (separating axes of two rectangles), with a pixel to spare. */
function plateOverlap(p: PlateBox, q: PlateBox): boolean {
  const d = { x: q.c.x - p.c.x, y: q.c.y - p.c.y };
  for (const axis of [...p.axes, ...q.axes]) {
    const reach = (b: PlateBox) =>
      b.half[0]! * Math.abs(b.axes[0]!.x * axis.x + b.axes[0]!.y * axis.y) +
      b.half[1]! * Math.abs(b.axes[1]!.x * axis.x + b.axes[1]!.y * axis.y);
    if (Math.abs(d.x * axis.x + d.y * axis.y) >= reach(p) + reach(q) - 1) return false;
  }
  return true;
}

/**
 * Labels of one drawing that would lie over one another (the sides of a small triangle):
 * a run's label that meets one placed before it moves to the run's other side, and is
 * left out when it meets one there too; other labels are left out.
 */
function separate(labels: LabelRecord[], screenPerUnit: number): LabelRecord[] {
  const kept: LabelRecord[] = [];
  const boxes: PlateBox[] = [];
  const free = (b: PlateBox) => !boxes.some((k) => plateOverlap(k, b));
  for (const label of labels) {
    let box = plateBox(label, screenPerUnit);
    let placed = label;
    if (!free(box)) {
      if (label.perpendicularOffset === 0) continue;
      placed = { ...label, perpendicularOffset: -label.perpendicularOffset };
      box = plateBox(placed, screenPerUnit);
      if (!free(box)) continue;
    }
    kept.push(placed);
    boxes.push(box);
  }
  return kept;
}
