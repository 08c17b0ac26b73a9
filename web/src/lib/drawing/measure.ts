// What is measured on a drawing with physical units: run lengths, corner ticks,
// face areas and, on hoses, terrain heights; and how the numbers are written.
import polylabel from 'polylabel';
import type { Locale } from '../i18n/locale.svelte';
import {
  bordersFace,
  faceRingsOf,
  facesOf,
  segmentsOfGraph,
  type Face,
  type Graph,
  type SegmentEdge
} from './graph';
import {
  bezierPoint,
  bezierTangent,
  edgeCubic,
  edgeLength,
  isFiniteNumber,
  norm
} from './geometry';
import { englishLookup, type Translate } from './texts';
import type { XY } from './types';

export interface Run {
  anchor: XY;
  tangent: XY;
  metres: number;
  drawingLength: number;
  outsideNormal?: XY;
  /** The run's first and last node ids. */
  first: string;
  last: string;
}

export interface Tick {
  position: XY;
  bisector: XY;
}

export interface Area {
  centre: XY;
  squareMetres: number;
  inscribedRadius: number;
}

export interface EndpointElevation {
  anchor: XY;
  outwardTangent: XY;
  metres: number;
}

export interface SegmentDelta {
  runIndex: number;
  metres: number;
}

export interface Measurement {
  runs: Run[];
  ticks: Tick[];
  areas: Area[];
  endpointElevations: EndpointElevation[];
  segmentDeltas: SegmentDelta[];
}

export interface MeasureOptions {
  /** Drawing units per metre at a point (the projection's metres-to-drawing scale). */
  unitsPerMetre(p: XY): number;
  junctionsOnly?: boolean;
  elevations?: boolean;
}

const RUN_TURN = (30 * Math.PI) / 180;
const TICK_TURN = (85 * Math.PI) / 180;
/**
 * The squared cosine that two directions' cosine must beat to turn clearly by less than
 * `RUN_TURN`: the margin over cos 30° lies far above the rounding of either reckoning.
 */
const STRAIGHT_COS2 = (Math.cos(RUN_TURN) + 1e-9) ** 2;

const unit = (v: XY): XY => {
  const out = { x: 0, y: 0 };
  unitInto(v.x, v.y, out);
  return out;
};

/**
 * Edges read along a segment: edge i runs from `nodes[i]` to `nodes[i + 1]` (the
 * segment's own node list), so no lookup by id is needed.
 */
interface Path {
  nodes: readonly XY[];
  edges: readonly SegmentEdge[];
}

/** The unit vector of (x, y) into `out`; (0, 0) for a null vector. */
function unitInto(x: number, y: number, out: { x: number; y: number }): void {
  const l = norm(x, y);
  out.x = l > 0 ? x / l : 0;
  out.y = l > 0 ? y / l : 0;
}

/** The direction edge i of the path leaves its first node in, not scaled, into `out`. */
function outgoing(p: Path, i: number, out: { x: number; y: number }): void {
  const e = p.edges[i]!;
  const a = p.nodes[i]!;
  const b = p.nodes[i + 1]!;
  const c = e.cp1;
  const curved = c && (c.dx !== 0 || c.dy !== 0);
  out.x = curved ? c.dx : b.x - a.x;
  out.y = curved ? c.dy : b.y - a.y;
}

/** The direction edge i of the path reaches its last node in, not scaled, into `out`. */
function incoming(p: Path, i: number, out: { x: number; y: number }): void {
  const e = p.edges[i]!;
  const a = p.nodes[i]!;
  const b = p.nodes[i + 1]!;
  const c = e.cp2;
  const curved = c && (c.dx !== 0 || c.dy !== 0);
  out.x = curved ? -c.dx : b.x - a.x;
  out.y = curved ? -c.dy : b.y - a.y;
}

/**
 * Whether directions a and b turn clearly by less than `RUN_TURN`, told without roots
 * or arc cosines; lengths so small or large that their squares lose digits or overflow
 * are left to the full reckoning.
 */
function clearlyStraight(a: XY, b: XY): boolean {
  const la = a.x * a.x + a.y * a.y;
  const lb = b.x * b.x + b.y * b.y;
  if (!(la > 1e-140 && la < 1e140 && lb > 1e-140 && lb < 1e140)) return false;
  const dot = a.x * b.x + a.y * b.y;
  return dot > 0 && dot * dot > STRAIGHT_COS2 * (la * lb);
}

/** The length of edge i of the path: `edgeLength`'s, its chord taken here for a straight edge. */
const lengthOf = (p: Path, i: number): number => {
  const e = p.edges[i]!;
  const a = p.nodes[i]!;
  const b = p.nodes[i + 1]!;
  return e.cp1 && e.cp2 ? edgeLength(a, b, e.cp1, e.cp2) : norm(b.x - a.x, b.y - a.y);
};

/**
 * The point at half the length of edges from..to-1 of the path, and the tangent there;
 * `lengths[i]` is the length of edge i.
 */
function midpoint(
  p: Path,
  from: number,
  to: number,
  total: number,
  lengths: Float64Array
): { anchor: XY; tangent: XY } {
  let left = total / 2;
  for (let i = from; i < to; i++) {
    const e = p.edges[i]!;
    const l = lengths[i]!;
    if (left <= l || i === to - 1) {
      const t = l > 0 ? Math.min(1, left / l) : 0;
      const a = p.nodes[i]!;
      const b = p.nodes[i + 1]!;
      const c = edgeCubic(a, b, e.cp1, e.cp2);
      if (c) return { anchor: bezierPoint(c, t), tangent: unit(bezierTangent(c, t)) };
      return {
        anchor: { x: a.x + (b.x - a.x) * t, y: a.y + (b.y - a.y) * t },
        tangent: unit({ x: b.x - a.x, y: b.y - a.y })
      };
    }
    left -= l;
  }
  return { anchor: p.nodes[from]!, tangent: { x: 1, y: 0 } };
}

/**
 * Each face's area and label position, from its ring of nodes. A function of its own,
 * and a loop by index rather than for…of: either way, inside `measureDrawing`, this loop
 * made the engine leave that function's optimised code on every call.
 */
function measureAreas(
  faces: readonly Face[],
  rings: readonly (readonly XY[])[],
  scale: (p: XY) => number,
  areas: Area[],
  areasAt?: number[]
): void {
  // A face has three distinct nodes at least (`facesOf` drops the others).
  for (let k = 0; k < faces.length; k++) {
    areasAt?.push(areas.length);
    const f = faces[k]!;
    // The closed ring: its last node is its first.
    const ring = rings[k]!;
    const corners = ring.length - 1;
    const mean = { x: 0, y: 0 };
    let minX = Infinity;
    let maxX = -Infinity;
    let minY = Infinity;
    let maxY = -Infinity;
    for (let i = 0; i < ring.length; i++) {
      const c = ring[i]!;
      if (i < corners) {
        mean.x += c.x / corners;
        mean.y += c.y / corners;
      }
      minX = Math.min(minX, c.x);
      maxX = Math.max(maxX, c.x);
      minY = Math.min(minY, c.y);
      maxY = Math.max(maxY, c.y);
    }
    const u = scale(mean);
    const squareMetres = Math.abs(f.area) / (u * u);
    if (squareMetres < 1) continue;
    const side = Math.max(maxX - minX, maxY - minY);
    const pole = polylabel([ring.map((c) => [c.x, c.y])], side / 1000);
    areas.push({
      centre: { x: pole[0], y: pole[1] },
      squareMetres,
      inscribedRadius: pole.distance
    });
  }
  areasAt?.push(areas.length);
}

/**
 * Where each part of a measurement came from, for putting the measurements of a
 * drawing's parts together: before each segment of `segmentsOfGraph` and after the last,
 * how many runs, ticks and rises were measured so far; per face of `facesOf`, how many
 * areas were measured before it and whether it has one; per end height, its node.
 */
export interface MeasureMarks {
  runsAt: number[];
  ticksAt: number[];
  deltasAt: number[];
  areasAt: number[];
  endpointIds: string[];
}

export function measureDrawing(
  graph: Graph,
  options: MeasureOptions,
  marks?: MeasureMarks
): Measurement {
  const out: Measurement = {
    runs: [],
    ticks: [],
    areas: [],
    endpointElevations: [],
    segmentDeltas: []
  };
  const faces = facesOf(graph);
  const scale = (p: XY) => {
    const u = options.unitsPerMetre(p);
    return isFiniteNumber(u) && u > 0 ? u : 1;
  };

  const ua = { x: 0, y: 0 };
  const ub = { x: 0, y: 0 };
  // The first edge of each run of a segment (a run ends where the line turns by more than 30°).
  const runStarts: number[] = [];
  // The lengths of a segment's edges, each measured once for its run's total and middle.
  let lengths = new Float64Array(64);
  for (const seg of segmentsOfGraph(graph)) {
    if (marks) {
      marks.runsAt.push(out.runs.length);
      marks.ticksAt.push(out.ticks.length);
      marks.deltasAt.push(out.segmentDeltas.length);
    }
    const count = seg.edges.length;
    if (count === 0) continue;
    if (count > lengths.length) lengths = new Float64Array(2 * count);
    runStarts.length = 0;
    runStarts.push(0);
    for (let i = 1; i < count && !options.junctionsOnly; i++) {
      incoming(seg, i - 1, ua);
      outgoing(seg, i, ub);
      if (clearlyStraight(ua, ub)) continue;
      unitInto(ua.x, ua.y, ua);
      unitInto(ub.x, ub.y, ub);
      const turn = Math.acos(Math.max(-1, Math.min(1, ua.x * ub.x + ua.y * ub.y)));
      if (turn > RUN_TURN) {
        runStarts.push(i);
        if (turn <= TICK_TURN) {
          const a = { x: ua.x, y: ua.y };
          const b = { x: ub.x, y: ub.y };
          const d = { x: b.x - a.x, y: b.y - a.y };
          const bisector = norm(d.x, d.y) > 1e-12 ? unit(d) : { x: -b.y, y: b.x };
          const n = seg.nodes[i]!;
          out.ticks.push({ position: { x: n.x, y: n.y }, bisector });
        }
      }
    }
    for (let r = 0; r < runStarts.length; r++) {
      const from = runStarts[r]!;
      const to = r + 1 < runStarts.length ? runStarts[r + 1]! : count;
      let total = 0;
      for (let i = from; i < to; i++) {
        lengths[i] = lengthOf(seg, i);
        total += lengths[i]!;
      }
      if (!(total > 0)) continue;
      const { anchor, tangent } = midpoint(seg, from, to, total, lengths);
      const m = from + Math.floor((to - from) / 2);
      const mid = seg.edges[m]!;
      const a = seg.nodes[m]!;
      const b = seg.nodes[m + 1]!;
      const dir = unit({ x: b.x - a.x, y: b.y - a.y });
      let outsideNormal: XY | undefined;
      if (bordersFace(graph, mid.from, mid.to)) outsideNormal = { x: dir.y, y: -dir.x };
      else if (bordersFace(graph, mid.to, mid.from)) outsideNormal = { x: -dir.y, y: dir.x };
      const first = seg.edges[from]!.from;
      const last = seg.edges[to - 1]!.to;
      out.runs.push({
        anchor,
        tangent,
        metres: total / scale(anchor),
        drawingLength: total,
        ...(outsideNormal ? { outsideNormal } : {}),
        first,
        last
      });
      if (options.elevations) {
        const e1 = seg.nodes[from]!.elevation;
        const e2 = seg.nodes[to]!.elevation;
        if (isFiniteNumber(e1) && isFiniteNumber(e2))
          out.segmentDeltas.push({
            runIndex: out.runs.length - 1,
            metres: Math.max(0, e2) - Math.max(0, e1)
          });
      }
    }
  }

  if (marks) {
    marks.runsAt.push(out.runs.length);
    marks.ticksAt.push(out.ticks.length);
    marks.deltasAt.push(out.segmentDeltas.length);
  }
  measureAreas(faces, faceRingsOf(graph), scale, out.areas, marks?.areasAt);

  if (options.elevations) {
    for (const id of graph.endpoints) {
      const n = graph.nodes.get(id)!;
      if (!isFiniteNumber(n.elevation)) continue;
      const nb = graph.neighbors.get(id)![0]!;
      const from = graph.nodes.get(nb.id)!;
      out.endpointElevations.push({
        anchor: { x: n.x, y: n.y },
        outwardTangent: unit({ x: n.x - from.x, y: n.y - from.y }),
        metres: Math.max(0, n.elevation)
      });
      marks?.endpointIds.push(id);
    }
  }
  return out;
}

// ---- texts ----

/** Numbers in the interface's language: "2,3 km" in Norwegian and Danish, "2.3 km" in English. */
export const numberLocale = (locale: Locale): string =>
  locale === 'nb' ? 'nb-NO' : locale === 'da' ? 'da-DK' : 'en-US';

// Making a number format costs far more than using one: one per language and decimals.
const formats = new Map<string, Intl.NumberFormat>();

export function fixed(n: number, decimals: number, locale: Locale): string {
  const tag = numberLocale(locale);
  const key = `${tag}:${decimals}`;
  let format = formats.get(key);
  if (!format) {
    format = new Intl.NumberFormat(tag, {
      useGrouping: false,
      minimumFractionDigits: decimals,
      maximumFractionDigits: decimals
    });
    formats.set(key, format);
  }
  return format.format(n);
}

const round1 = (n: number) => Math.round(n * 10) / 10;

export function formatLength(metres: number, locale: Locale): string {
  if (metres < 1000) return `${fixed(Math.round(metres), 0, locale)} m`;
  const k = round1(metres / 1000);
  if (k < 10) return `${fixed(k, 1, locale)} km`;
  return `${fixed(Math.round(metres / 1000), 0, locale)} km`;
}

export function formatArea(squareMetres: number, locale: Locale): string {
  if (locale === 'nb') {
    if (squareMetres < 1000) return `${fixed(Math.round(squareMetres), 0, locale)} m²`;
    const mal = squareMetres / 1000;
    return mal < 100 ? `${fixed(mal, 2, locale)} mål` : `${fixed(Math.round(mal), 0, locale)} mål`;
  }
  if (squareMetres < 10000) return `${fixed(Math.round(squareMetres), 0, locale)} m²`;
  const h = squareMetres / 10000;
  if (round1(h) < 10) return `${fixed(round1(h), 1, locale)} ha`;
  if (h < 100) return `${fixed(Math.round(h), 0, locale)} ha`;
  const q = squareMetres / 1e6;
  if (round1(q) < 10) return `${fixed(round1(q), 1, locale)} km²`;
  return `${fixed(Math.round(q), 0, locale)} km²`;
}

const english = englishLookup({ elevation_label: '{meters} masl' });

/** The catalogue's `elevation_label` with the rounded metres. */
export function formatElevation(metres: number, locale: Locale, t: Translate = english): string {
  return t('elevation_label', { meters: fixed(Math.round(metres), 0, locale) });
}

/**
 * The rise of a run: always "+", the arrow pointing along the text to the higher
 * end ("left" puts "← " in front, "right" " →" behind).
 */
export function formatElevationDelta(
  metres: number,
  arrowSide: 'left' | 'right',
  locale: Locale
): string {
  const r = Math.round(Math.abs(metres));
  const text = `+${fixed(r, 0, locale)} m`;
  if (r === 0) return text;
  return arrowSide === 'left' ? `← ${text}` : `${text} →`;
}

// ---- label placement (screen pixels) ----

export const LABEL_FONT_PX = 13;
export const LABEL_PADDING_PX = 2;

/** Plate size for the lines of a label, at 0.6 × the font size per character. */
export function labelPlateSize(lines: readonly string[]): { width: number; height: number } {
  const chars = Math.max(0, ...lines.map((l) => [...l].length));
  return {
    width: chars * LABEL_FONT_PX * 0.6 + 2 * LABEL_PADDING_PX,
    height: LABEL_FONT_PX * lines.length + 2 * LABEL_PADDING_PX
  };
}

/** The text angle of a run: upright, turned by 180° when it would read upside down. */
export function uprightAngle(tangent: XY): number {
  let deg = (Math.atan2(tangent.y, tangent.x) * 180) / Math.PI;
  if (deg > 90 || deg <= -90) deg += deg > 0 ? -180 : 180;
  return deg;
}

/** Which side of the text the rise arrow goes, for a run whose last end is the higher. */
export function deltaArrowSide(run: Run, lastIsHigher: boolean): 'left' | 'right' {
  return lastIsHigher !== isTurnedUpright(run.tangent) ? 'right' : 'left';
}

/** Whether a run's text is turned by 180° to stay upright (it reads against the run). */
export function isTurnedUpright(tangent: XY): boolean {
  const raw = (Math.atan2(tangent.y, tangent.x) * 180) / Math.PI;
  return Math.abs(uprightAngle(tangent) - raw) > 1e-9;
}

export interface RunLabelPlacement {
  rotationDeg: number;
  /**
   * Signed offset across the upright text, in screen pixels: positive above it (to the
   * left of the reading direction), the way the label is drawn after its rotation.
   */
  perpendicularOffset: number;
  hidden: boolean;
}

/**
 * Where a run's label goes: shifted by w/2 + 6.5 (or 13 with a sub-text) + 4 px,
 * into the face when the run has an outside normal, else to the right of the run;
 * hidden when the plate is longer than the run on screen.
 */
export function placeRunLabel(
  run: Run,
  strokeWidthPx: number,
  lines: readonly string[],
  screenPerUnit: number
): RunLabelPlacement {
  const shift = strokeWidthPx / 2 + (lines.length > 1 ? LABEL_FONT_PX : LABEL_FONT_PX / 2) + 4;
  let side = -1; // right of the run
  if (run.outsideNormal) {
    const left = { x: -run.tangent.y, y: run.tangent.x };
    side = left.x * run.outsideNormal.x + left.y * run.outsideNormal.y > 0 ? -1 : 1;
  }
  // A label turned upright reads against the run, so the run's left is the text's right.
  const turned = isTurnedUpright(run.tangent);
  return {
    rotationDeg: uprightAngle(run.tangent),
    perpendicularOffset: (turned ? -side : side) * shift,
    hidden: labelPlateSize(lines).width > run.drawingLength * screenPerUnit
  };
}

/** The centre of an end's height label: beyond the end along its direction. */
export function endpointLabelCentre(
  e: EndpointElevation,
  strokeWidthPx: number,
  text: string,
  screenPerUnit: number
): XY {
  const { width } = labelPlateSize([text]);
  const halfH = LABEL_FONT_PX / 2 + LABEL_PADDING_PX;
  const d =
    strokeWidthPx / 2 +
    8 +
    (width / 2) * Math.abs(e.outwardTangent.x) +
    halfH * Math.abs(e.outwardTangent.y);
  return {
    x: e.anchor.x + (e.outwardTangent.x * d) / screenPerUnit,
    y: e.anchor.y + (e.outwardTangent.y * d) / screenPerUnit
  };
}

export const areaLabelHidden = (area: Area, text: string, screenPerUnit: number): boolean =>
  labelPlateSize([text]).width > 2 * area.inscribedRadius * screenPerUnit;

// ---- scale bar ----

export interface ScaleBar {
  lengthPx: number;
  /** Tick values in metres (without units: "0" and "?"). */
  ticks: number[];
  labels: string[];
}

export function scaleBar(
  visibleWidthPx: number,
  smallScreen: boolean,
  metresPerPixel: number | undefined
): ScaleBar | undefined {
  const available = visibleWidthPx - 10 - (smallScreen ? 220 : 250);
  if (available < 30) return undefined;
  if (metresPerPixel === undefined || !(metresPerPixel > 0)) {
    return { lengthPx: Math.min(available, 200), ticks: [], labels: ['0', '?'] };
  }
  const A = available * metresPerPixel;
  const m = 10 ** Math.floor(Math.log10(A));
  const d = Math.floor(A / m);
  let value = d * m;
  let multiplier = d;
  for (const k of [1, 2, 5]) {
    if (k <= d && (k * m) / metresPerPixel >= 80) {
      value = k * m;
      multiplier = k;
      break;
    }
  }
  const step = multiplier === 1 ? value : m;
  const ticks: number[] = [];
  for (let v = 0; v <= value + 1e-9 * value; v += step) ticks.push(v);
  const label = (v: number) => (v >= 1000 ? `${v / 1000} km` : `${v} m`);
  return { lengthPx: value / metresPerPixel, ticks, labels: ['0', label(value)] };
}
