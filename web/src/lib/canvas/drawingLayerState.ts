// The drawing layer's state: stroke, fill, firehose and label records of every
// drawing, in SVG coordinates. Geometry is cached per drawing by the identity of its
// `properties` (the patch applier replaces only what changed), so a render after a
// change to one drawing recomputes that one; a camera move only re-places what
// depends on zoom (widths, labels, couplings).
import { isSharedMap, isTable, SharedMap, tableGet } from '../mission/model/sharedMap';
import {
  faceRingsOf,
  segmentsOf,
  type Graph,
  type GraphNode,
  type Segment
} from '../drawing/graph';
import { firehoseDetails, pathText, type FirehoseDetails } from '../drawing/layerMath';
import { measureDrawing, type Measurement, type MeasureOptions } from '../drawing/measure';
import { NetworkAnalysis } from '../drawing/networkAnalysis';
import type { Drawing, DrawingNode, DrawingProperties, XY } from '../drawing/types';
import type { Locale } from '../i18n/locale.svelte';
import { paletteEntryById, type PaletteEntry } from '../mission/catalogue/palette';
import type { CanvasProjection } from '../mission/model/projection';
import {
  labelColours,
  labelTexts,
  measureOptions,
  placeLabels,
  type LabelRecord,
  type LabelTexts,
  type TickRecord
} from './labels';

export interface StrokeRecord {
  key: string;
  d: string;
  stroke: string;
  strokeWidth: number;
  borderColor?: string;
  borderWidth?: number;
  lineType?: string;
}

export interface FillRecord {
  key: string;
  d: string;
  fill: string;
  opacity: number;
  blend: 'normal' | 'multiply' | 'screen';
}

export interface CouplingRecord {
  key: string;
  x: number;
  y: number;
  angleDeg: number;
}

export interface LayerState {
  segments: StrokeRecord[];
  fills: FillRecord[];
  nodeHandles: { key: string; x: number; y: number }[] | undefined;
  draftLine: StrokeRecord | undefined;
  drawingOpacity: number;
  lengthLabels: LabelRecord[];
  cornerTicks: TickRecord[];
  firehose: StrokeRecord[];
  firehoseStubs: StrokeRecord[];
  firehoseCouplings: CouplingRecord[];
  firehosePumps: { key: string; x: number; y: number }[];
}

interface Geometry {
  props: DrawingProperties;
  /** The drawing's graph, analysed whole when first asked for. */
  graph(): Graph;
  /** The drawing's measurement (parts an edit did not touch are not measured again). */
  measure(options: MeasureOptions): Measurement;
  /** The analysis kept from edit to edit; none for a drawing shown with moved nodes. */
  analysis?: NetworkAnalysis;
  /** Each segment's path in SVG units: a segment that an edit left as it was keeps it. */
  paths: Map<Segment, string>;
  segments: Segment[];
  /** Segment paths in SVG units, joined per width (cm; undefined for none): one string per
   * render, so the templates compare it by identity. */
  byWidth: Map<number | undefined, string>;
  perSegment: { d: string; width?: number }[];
  fill: string;
  measurement?: Measurement;
  /** The measurement in SVG units and the label texts of one language. */
  svgMeasurement?: Measurement;
  texts?: { locale: Locale; texts: LabelTexts };
  /** The labels as last placed, valid for one zoom and language. */
  placed?: { screenPerUnit: number; locale: Locale; labels: LabelRecord[]; ticks: TickRecord[] };
  firehose?: { unitsPerPixel: number; details: FirehoseDetails };
}

export interface LayerInput {
  drawings: readonly Drawing[];
  projection: CanvasProjection;
  locale: Locale;
  photoMode: boolean;
  nodeHandles?: { paletteId: string; visible(d: Drawing): { id: string; x: number; y: number }[] };
  overrides?: { drawingId: string; positions: ReadonlyMap<string, XY> };
  texturePatternId(paletteId: string): string;
  draftLine?: { from: XY; to: XY; stroke: string; strokeWidth?: number };
}

const entryOf = (stroke: string | undefined): PaletteEntry | undefined => paletteEntryById(stroke);

/** Stroke paint of an entry; unknown strokes are drawn red, as colours. */
function paint(
  entry: PaletteEntry | undefined,
  widthCm: number | undefined,
  pxPerCm: number,
  pattern: (id: string) => string
) {
  const width = widthCm !== undefined ? widthCm * pxPerCm : 4;
  if (entry?.type === 'texture')
    return {
      stroke: `url(#${pattern(entry.paletteEntryId)})`,
      strokeWidth: width,
      borderColor: 'black',
      borderWidth: width + 8
    };
  return {
    stroke: entry?.colorCode ?? 'red',
    strokeWidth: width,
    borderColor: 'white',
    borderWidth: width + 4
  };
}

export class DrawingLayerState {
  readonly #cache = new Map<string, Geometry>();
  /** Measuring options by palette entry: one object each, so measurements can be kept. */
  readonly #measureOptions = new Map<string | undefined, MeasureOptions>();
  readonly #unitsPerMetre = (q: XY) => this.projection.getMetersToDrawingScale(q);

  constructor(private readonly projection: CanvasProjection) {}

  #optionsFor(paletteId: string | undefined): MeasureOptions {
    let o = this.#measureOptions.get(paletteId);
    if (!o)
      this.#measureOptions.set(paletteId, (o = measureOptions(paletteId, this.#unitsPerMetre)));
    return o;
  }

  #svg(p: XY): XY | undefined {
    const q = this.projection.fromDrawingToSvg(p);
    if (!q) return undefined;
    const { offsetX, offsetY } = this.projection.getOffsets();
    return { x: q.x + offsetX, y: q.y + offsetY };
  }

  #geometry(d: Drawing, overrides?: ReadonlyMap<string, XY>): Geometry {
    const cached = this.#cache.get(d.id);
    if (!overrides && cached && cached.props === d.properties) return cached;
    let props = d.properties;
    if (overrides) {
      const nodes = isSharedMap(props.nodes)
        ? (props.nodes.copy() as SharedMap<DrawingNode>)
        : SharedMap.fromRecord(isTable(props.nodes) ? props.nodes : {});
      for (const [id, p] of overrides) {
        const { elevation: _e, ...rest } = nodes.get(id) ?? {};
        nodes.set(id, { ...rest, x: p.x, y: p.y });
      }
      props = { ...props, nodes };
    }
    let segments: Segment[];
    let faceRings: readonly (readonly GraphNode[])[];
    let analysis: NetworkAnalysis | undefined;
    let graph: () => Graph;
    let measureWith: (options: MeasureOptions) => Measurement;
    if (overrides) {
      const whole = segmentsOf(props);
      segments = whole.segments;
      faceRings = faceRingsOf(whole.graph);
      graph = () => whole.graph;
      measureWith = (o) => measureDrawing(whole.graph, o);
    } else {
      const kept = cached?.analysis;
      if (kept) kept.update(props);
      const a = (analysis = kept ?? new NetworkAnalysis(props));
      segments = a.segments;
      faceRings = a.faceRings;
      graph = () => a.graph();
      measureWith = (o) => a.measure(o);
    }
    const known = cached?.paths;
    const paths = new Map<Segment, string>();
    const widths = new Map<number | undefined, string[]>();
    const perSegment: { d: string; width?: number }[] = [];
    for (const s of segments) {
      if (s.nodes.length < 2) continue;
      let path = known?.get(s);
      if (path === undefined)
        path = pathText(
          s.nodes.map((n) => this.#svg(n)),
          s.edges
        );
      paths.set(s, path);
      const width = s.width ?? (Number.isFinite(props.strokeWidth) ? props.strokeWidth : undefined);
      perSegment.push({ d: path, width });
      const list = widths.get(width) ?? [];
      list.push(path);
      widths.set(width, list);
    }
    const rings: string[] = [];
    for (const ring of faceRings) {
      const pts = ring.map((n) => this.#svg(n));
      if (pts.some((p) => !p)) continue;
      rings.push(`M${pts.map((p) => `${p!.x},${p!.y}`).join('L')}Z`);
    }
    const byWidth = new Map([...widths].map(([w, paths]) => [w, paths.join(' ')]));
    const g: Geometry = {
      props: d.properties,
      graph,
      measure: measureWith,
      ...(analysis ? { analysis } : {}),
      paths,
      segments,
      byWidth,
      perSegment,
      fill: rings.join('')
    };
    if (!overrides) this.#cache.set(d.id, g);
    return g;
  }

  compute(input: LayerInput): LayerState {
    const p = this.projection;
    const pxPerCm = p.getScreenPixelsPerCm();
    const screenPerUnit = p.getScreenPixelsPerSVGPixel();
    const physical = p.hasPhysicalUnits();
    const out: LayerState = {
      segments: [],
      fills: [],
      nodeHandles: undefined,
      draftLine: undefined,
      drawingOpacity: input.photoMode ? 0.4 : 1,
      lengthLabels: [],
      cornerTicks: [],
      firehose: [],
      firehoseStubs: [],
      firehoseCouplings: [],
      firehosePumps: []
    };
    const seen = new Set<string>();
    for (const d of input.drawings) {
      seen.add(d.id);
      const over = input.overrides?.drawingId === d.id ? input.overrides.positions : undefined;
      const g = this.#geometry(d, over);
      const entry = entryOf(d.properties.stroke);
      const firehose = entry?.paletteEntryId === 'firehose';
      if (!firehose) {
        if (d.properties.stroke === 'watergate') {
          g.perSegment.forEach((s, i) =>
            out.segments.push({
              key: `${d.id}:${i}`,
              d: s.d,
              stroke: 'transparent',
              strokeWidth: 0,
              lineType: 'watergate'
            })
          );
        } else
          for (const [width, paths] of g.byWidth) {
            const key = `${d.id}:${width ?? '-'}`;
            if (entry?.type === 'special')
              out.segments.push({
                key,
                d: paths,
                stroke: 'transparent',
                strokeWidth: 0,
                lineType: entry.lineType
              });
            else
              out.segments.push({
                key,
                d: paths,
                ...paint(entry, width, pxPerCm, input.texturePatternId)
              });
          }
      }
      if (g.fill && entry?.type !== 'special') {
        if (entry?.type === 'texture') {
          out.fills.push({
            key: `${d.id}:shade`,
            d: g.fill,
            fill: 'black',
            opacity: 0.5,
            blend: 'normal'
          });
          out.fills.push({
            key: `${d.id}:texture`,
            d: g.fill,
            fill: `url(#${input.texturePatternId(entry.paletteEntryId)})`,
            opacity: 1,
            blend: 'normal'
          });
        } else
          out.fills.push({
            key: d.id,
            d: g.fill,
            fill: entry?.colorCode ?? 'red',
            opacity: entry?.fill?.opacity ?? 0.5,
            blend: entry?.fill?.blendMode ?? 'normal'
          });
      }
      if (input.nodeHandles && d.properties.stroke === input.nodeHandles.paletteId)
        for (const n of input.nodeHandles.visible(d)) {
          const at = this.#svg(over?.get(n.id) ?? n);
          if (at) (out.nodeHandles ??= []).push({ key: `${d.id}:${n.id}`, ...at });
        }
      if (firehose) this.#firehose(d, g, over !== undefined, screenPerUnit, pxPerCm, out);
      if (physical) this.#labels(d, g, entry, screenPerUnit, input.locale, out);
    }
    if (input.nodeHandles && !out.nodeHandles) out.nodeHandles = [];
    for (const id of this.#cache.keys()) if (!seen.has(id)) this.#cache.delete(id);
    if (input.draftLine) {
      const a = this.#svg(input.draftLine.from);
      const b = this.#svg(input.draftLine.to);
      if (a && b)
        out.draftLine = {
          key: 'draft',
          d: `M${a.x},${a.y}L${b.x},${b.y}`,
          ...paint(
            entryOf(input.draftLine.stroke),
            input.draftLine.strokeWidth,
            pxPerCm,
            input.texturePatternId
          )
        };
    }
    return out;
  }

  #firehose(
    d: Drawing,
    g: Geometry,
    overridden: boolean,
    screenPerUnit: number,
    pxPerCm: number,
    out: LayerState
  ): void {
    const unitsPerPixel = 1 / screenPerUnit;
    let details = g.firehose?.unitsPerPixel === unitsPerPixel ? g.firehose.details : undefined;
    if (!details) {
      const svgGraph = this.#svgGraph(g.graph());
      details = firehoseDetails(d.id, svgGraph, svgSegments(g.segments, svgGraph), unitsPerPixel);
      if (!overridden) g.firehose = { unitsPerPixel, details };
    }
    for (const [width, paths] of g.byWidth)
      out.firehose.push({
        key: `${d.id}:${width ?? '-'}`,
        d: paths,
        stroke: 'transparent',
        strokeWidth: width !== undefined ? width * pxPerCm : 4,
        lineType: 'firehose'
      });
    if (details.stubs.length)
      out.firehoseStubs.push({
        key: d.id,
        d: details.stubs.join(' '),
        stroke: 'transparent',
        strokeWidth: 0,
        lineType: 'firehose-stub'
      });
    for (const c of details.couplings)
      out.firehoseCouplings.push({
        key: c.key,
        x: c.position.x,
        y: c.position.y,
        angleDeg: c.angleDeg
      });
    for (const pump of details.pumps) out.firehosePumps.push({ key: pump.key, ...pump.position });
  }

  /** The graph with its nodes in SVG units, for the firehose arithmetic. */
  #svgGraph(graph: Graph): Graph {
    const nodes = new Map(graph.nodes);
    for (const [id, n] of graph.nodes) {
      const q = this.#svg(n);
      if (q) nodes.set(id, { ...n, x: q.x, y: q.y });
    }
    return { ...graph, nodes };
  }

  #labels(
    d: Drawing,
    g: Geometry,
    entry: PaletteEntry | undefined,
    screenPerUnit: number,
    locale: Locale,
    out: LayerState
  ): void {
    const colours = labelColours(entry?.paletteEntryId, entry?.colorCode);
    if (!colours) return;
    const known = g.placed;
    if (known && known.screenPerUnit === screenPerUnit && known.locale === locale) {
      out.lengthLabels.push(...known.labels);
      out.cornerTicks.push(...known.ticks);
      return;
    }
    g.measurement ??= g.measure(this.#optionsFor(entry?.paletteEntryId));
    g.svgMeasurement ??= this.#toSvg(g.measurement);
    const w = d.properties.strokeWidth;
    const options = {
      drawingId: d.id,
      paletteId: entry?.paletteEntryId,
      colours,
      strokeWidthPx: Number.isFinite(w) ? w! * this.projection.getScreenPixelsPerCm() : 4,
      screenPerUnit,
      locale,
      elevationOf: (id: string) => nodeElevation(g.props, id),
      colourDrawing: entry?.type === 'color'
    };
    if (g.texts?.locale !== locale)
      g.texts = { locale, texts: labelTexts(g.svgMeasurement, options) };
    const placed = placeLabels(g.svgMeasurement, options, g.texts.texts);
    g.placed = { screenPerUnit, locale, ...placed };
    out.lengthLabels.push(...placed.labels);
    out.cornerTicks.push(...placed.ticks);
  }

  /** Anchors in SVG units (offsets only: the map's drawing and SVG units agree in scale). */
  #toSvg(m: Measurement): Measurement {
    const s = (p: XY) => this.#svg(p) ?? p;
    return {
      ...m,
      runs: m.runs.map((r) => ({ ...r, anchor: s(r.anchor) })),
      ticks: m.ticks.map((t) => ({ ...t, position: s(t.position) })),
      areas: m.areas.map((a) => ({ ...a, centre: s(a.centre) })),
      endpointElevations: m.endpointElevations.map((e) => ({ ...e, anchor: s(e.anchor) }))
    };
  }
}

/** A node's stored height, as the graph reads it (a node the graph leaves out has none). */
function nodeElevation(props: DrawingProperties, id: string): number | undefined {
  const node = isTable(props.nodes) ? tableGet(props.nodes, id) : undefined;
  if (!node || !Number.isFinite(node.x) || !Number.isFinite(node.y)) return undefined;
  return node.elevation;
}

function svgSegments(segments: readonly Segment[], g: Graph): Segment[] {
  return segments.map((s) => ({ ...s, nodes: s.nodes.map((n) => g.nodes.get(n.id) ?? n) }));
}
