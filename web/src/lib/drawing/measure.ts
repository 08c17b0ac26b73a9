// What is measured on a drawing with physical units: run lengths, corner ticks,
// face areas and, on hoses, terrain heights; and how the numbers are written.
import polylabel from 'polylabel';
import type { Locale } from '../i18n/locale.svelte';
import { facesOf, segmentsOfGraph, type Graph, type SegmentEdge } from './graph';
import { bezierPoint, bezierTangent, edgeCubic, edgeLength, isFiniteNumber } from './geometry';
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

const unit = (v: XY): XY => {
  const l = Math.hypot(v.x, v.y);
  return l > 0 ? { x: v.x / l, y: v.y / l } : { x: 0, y: 0 };
};

function edgeEnds(g: Graph, e: SegmentEdge): [XY, XY] {
  return [g.nodes.get(e.from)!, g.nodes.get(e.to)!];
}

const outgoing = (g: Graph, e: SegmentEdge): XY => {
  const [a, b] = edgeEnds(g, e);
  return e.cp1 && (e.cp1.dx !== 0 || e.cp1.dy !== 0)
    ? { x: e.cp1.dx, y: e.cp1.dy }
    : { x: b.x - a.x, y: b.y - a.y };
};
const incoming = (g: Graph, e: SegmentEdge): XY => {
  const [a, b] = edgeEnds(g, e);
  return e.cp2 && (e.cp2.dx !== 0 || e.cp2.dy !== 0)
    ? { x: -e.cp2.dx, y: -e.cp2.dy }
    : { x: b.x - a.x, y: b.y - a.y };
};

const lengthOf = (g: Graph, e: SegmentEdge): number => {
  const [a, b] = edgeEnds(g, e);
  return edgeLength(a, b, e.cp1, e.cp2);
};

/** The point at half the run's length and the tangent there. */
function midpoint(g: Graph, edges: SegmentEdge[], total: number): { anchor: XY; tangent: XY } {
  let left = total / 2;
  for (const e of edges) {
    const l = lengthOf(g, e);
    if (left <= l || e === edges[edges.length - 1]) {
      const t = l > 0 ? Math.min(1, left / l) : 0;
      const [a, b] = edgeEnds(g, e);
      const c = edgeCubic(a, b, e.cp1, e.cp2);
      if (c) return { anchor: bezierPoint(c, t), tangent: unit(bezierTangent(c, t)) };
      return {
        anchor: { x: a.x + (b.x - a.x) * t, y: a.y + (b.y - a.y) * t },
        tangent: unit({ x: b.x - a.x, y: b.y - a.y })
      };
    }
    left -= l;
  }
  const [a] = edgeEnds(g, edges[0]!);
  return { anchor: a, tangent: { x: 1, y: 0 } };
}

export function measureDrawing(graph: Graph, options: MeasureOptions): Measurement {
  const out: Measurement = {
    runs: [],
    ticks: [],
    areas: [],
    endpointElevations: [],
    segmentDeltas: []
  };
  const faces = facesOf(graph);
  const faceEdges = new Set<string>();
  for (const f of faces)
    for (let i = 0; i + 1 < f.boundary.length; i++)
      faceEdges.add(`${f.boundary[i]}>${f.boundary[i + 1]}`);
  const scale = (p: XY) => {
    const u = options.unitsPerMetre(p);
    return isFiniteNumber(u) && u > 0 ? u : 1;
  };

  for (const seg of segmentsOfGraph(graph)) {
    if (seg.edges.length === 0) continue;
    const runs: SegmentEdge[][] = [[]];
    for (let i = 0; i < seg.edges.length; i++) {
      const e = seg.edges[i]!;
      const prev = seg.edges[i - 1];
      if (prev && !options.junctionsOnly) {
        const a = unit(incoming(graph, prev));
        const b = unit(outgoing(graph, e));
        const turn = Math.acos(Math.max(-1, Math.min(1, a.x * b.x + a.y * b.y)));
        if (turn > RUN_TURN) {
          runs.push([]);
          if (turn <= TICK_TURN) {
            const d = { x: b.x - a.x, y: b.y - a.y };
            const bisector = Math.hypot(d.x, d.y) > 1e-12 ? unit(d) : { x: -b.y, y: b.x };
            const n = graph.nodes.get(e.from)!;
            out.ticks.push({ position: { x: n.x, y: n.y }, bisector });
          }
        }
      }
      runs[runs.length - 1]!.push(e);
    }
    for (const edges of runs) {
      let total = 0;
      for (const e of edges) total += lengthOf(graph, e);
      if (!(total > 0)) continue;
      const { anchor, tangent } = midpoint(graph, edges, total);
      const mid = edges[Math.floor(edges.length / 2)]!;
      const [a, b] = edgeEnds(graph, mid);
      const dir = unit({ x: b.x - a.x, y: b.y - a.y });
      let outsideNormal: XY | undefined;
      if (faceEdges.has(`${mid.from}>${mid.to}`)) outsideNormal = { x: dir.y, y: -dir.x };
      else if (faceEdges.has(`${mid.to}>${mid.from}`)) outsideNormal = { x: -dir.y, y: dir.x };
      const first = edges[0]!.from;
      const last = edges[edges.length - 1]!.to;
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
        const e1 = graph.nodes.get(first)!.elevation;
        const e2 = graph.nodes.get(last)!.elevation;
        if (isFiniteNumber(e1) && isFiniteNumber(e2))
          out.segmentDeltas.push({
            runIndex: out.runs.length - 1,
            metres: Math.max(0, e2) - Math.max(0, e1)
          });
      }
    }
  }

  for (const f of faces) {
    const corners = f.boundary.slice(0, -1).map((id) => graph.nodes.get(id)!);
    if (new Set(f.boundary).size < 3) continue;
    const mean = { x: 0, y: 0 };
    for (const c of corners) {
      mean.x += c.x / corners.length;
      mean.y += c.y / corners.length;
    }
    const u = scale(mean);
    const squareMetres = Math.abs(f.area) / (u * u);
    if (squareMetres < 1) continue;
    const ring = f.boundary.map(
      (id) => [graph.nodes.get(id)!.x, graph.nodes.get(id)!.y] as [number, number]
    );
    const xs = ring.map((p) => p[0]);
    const ys = ring.map((p) => p[1]);
    const side = Math.max(Math.max(...xs) - Math.min(...xs), Math.max(...ys) - Math.min(...ys));
    const pole = polylabel([ring], side / 1000);
    out.areas.push({
      centre: { x: pole[0], y: pole[1] },
      squareMetres,
      inscribedRadius: pole.distance
    });
  }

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
    }
  }
  return out;
}

// ---- texts ----

/** Norwegian numbers for Norwegian, English for every other language (Danish included). */
const lengthLocale = (locale: Locale) => (locale === 'nb' ? 'nb-NO' : 'en-US');

function fixed(n: number, decimals: number, locale: Locale): string {
  return new Intl.NumberFormat(lengthLocale(locale), {
    useGrouping: false,
    minimumFractionDigits: decimals,
    maximumFractionDigits: decimals
  }).format(n);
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
  const raw = (Math.atan2(run.tangent.y, run.tangent.x) * 180) / Math.PI;
  const flipped = Math.abs(uprightAngle(run.tangent) - raw) > 1e-9;
  return lastIsHigher !== flipped ? 'right' : 'left';
}

export interface RunLabelPlacement {
  rotationDeg: number;
  /** Signed offset along the run's left-hand normal (positive to the left), in screen pixels. */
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
  return {
    rotationDeg: uprightAngle(run.tangent),
    perpendicularOffset: side * shift,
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
