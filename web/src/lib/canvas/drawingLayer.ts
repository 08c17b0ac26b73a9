// The drawing layer of a canvas editor: renders the layer state into the SVG groups
// through keyed templates. It reads the drawing model and never writes to it.
import { easeOutCubic, morphAt, pairShapes } from '../drawing/layerMath';
import type { Drawing, XY } from '../drawing/types';
import type { Locale } from '../i18n/locale.svelte';
import { textureEntries } from '../mission/catalogue/palette';
import type { CanvasProjection } from '../mission/model/projection';
import {
  DrawingLayerState,
  type LayerState,
  type StrokeRecord,
  type FillRecord
} from './drawingLayerState';
import { KeyedList, setAttrs, svgEl } from './keyed';
import type { LabelRecord, TickRecord } from './labels';
import type { PreviewCanvas } from './previewCanvas';
import { SPECIAL_STYLES } from './specialStrokes';

export interface DrawingLayerOptions {
  projection: CanvasProjection;
  getDrawings(): readonly Drawing[];
  /** The main group ("editor") of the main SVG. */
  group: SVGGElement;
  /** Where multiply fills go (the blend layer's group, or a group first in the main SVG). */
  multiplyParent: SVGGElement;
  /** Where stroke previews go: a layer of their own, so that a preview changing every frame
   *  does not paint all the drawings again; the main group when not given. */
  previewParent?: SVGGElement;
  /** Where length, area and height labels go: a layer above the symbols, so that no symbol
   *  hides them; the drawing's own group when not given. */
  labelParent?: SVGGElement;
  /** Where stroke previews are drawn instead, where the page has a 2D canvas. */
  previewCanvas?: PreviewCanvas;
  locale(): Locale;
  requestFrame?: (f: () => void) => number;
  cancelFrame?: (h: number) => void;
  now?: () => number;
  random?: () => number;
}

interface Transient {
  id: string;
  nodes: XY[];
  style: unknown;
}
type TransientStyle = { stroke?: string; strokeWidth?: number } | undefined;

interface Morph {
  id: string;
  from: XY[];
  to: XY[];
  style: TransientStyle;
  start: number;
  duration: number;
  done: boolean;
  onDone?: () => void;
}

const stylePaths = (doc: Document, g: SVGGElement, lineType: string) => {
  for (const s of SPECIAL_STYLES[lineType] ?? [])
    g.appendChild(
      svgEl(doc, 'path', {
        fill: 'none',
        stroke: s.stroke,
        'stroke-width': s.width,
        'stroke-linecap': s.cap ?? 'round',
        'stroke-linejoin': 'round',
        'vector-effect': 'non-scaling-stroke',
        ...(s.dash ? { 'stroke-dasharray': s.dash } : {}),
        ...(s.dashOffset ? { 'stroke-dashoffset': s.dashOffset } : {})
      })
    );
};

/** How far the previews' frames reach beyond the view's corner, in screen pixels. */
const FRAME_REACH = 10000;

export class DrawingLayer {
  readonly #o: DrawingLayerOptions;
  readonly #state: DrawingLayerState;
  readonly #doc: Document;
  readonly #tag: string;
  readonly #root: SVGGElement;
  readonly #drawing: SVGGElement;
  readonly #previews: SVGGElement | undefined;
  readonly #labels: SVGGElement | undefined;
  readonly #lists: Record<string, KeyedList<never>> = {};
  #mode = 'move';
  #draftDrawing: Drawing | undefined;
  #draftLine: { from: XY; to: XY; stroke: string; strokeWidth?: number } | undefined;
  #transients: Transient[] = [];
  #morphs = new Map<string, Morph>();
  #showHandles = false;
  #filter: string | undefined;
  #handleSource: ((d: Drawing) => { id: string; x: number; y: number }[]) | undefined;
  #overrides: { drawingId: string; positions: ReadonlyMap<string, XY> } | undefined;
  #pending: number | undefined;
  #animating: number | undefined;
  #onFrame: (() => void) | undefined;
  #last: LayerState | undefined;
  /** What the drawings were last drawn from: the same again draws only the previews. */
  #scene: unknown[] | undefined;
  #destroyed = false;
  readonly #frames: SVGRectElement[];

  constructor(o: DrawingLayerOptions) {
    this.#o = o;
    this.#state = new DrawingLayerState(o.projection);
    this.#doc = o.group.ownerDocument;
    const rnd = o.random ?? Math.random;
    this.#tag = Array.from({ length: 6 }, () => Math.floor(rnd() * 36).toString(36)).join('');
    const doc = this.#doc;
    this.#root = svgEl(doc, 'g', { class: 'drawing-layer' });
    const defs = svgEl(doc, 'defs');
    this.#drawing = svgEl(doc, 'g', { class: 'drawing' });
    const group = (
      cls: string,
      parent: Element = this.#drawing,
      attrs: Record<string, string | number> = {}
    ) => {
      const g = svgEl(doc, 'g', { class: cls, ...attrs });
      parent.appendChild(g);
      return g;
    };
    const draft = group('draft');
    const fills = group('fills');
    const backgrounds = group('backgrounds', this.#drawing, { opacity: 0.6 });
    this.#previews = o.previewParent && svgEl(doc, 'g', { class: 'drawing-previews' });
    const previews = this.#previews ?? this.#drawing;
    const tBackgrounds = group('transient-backgrounds', previews, { opacity: 0.6 });
    const strokes = group('strokes');
    const specials = group('specials', strokes);
    const transient = group('transient', previews);
    // An invisible frame around the view in each group of previews: a preview that grows
    // at every pointer move then stays inside what its group already spans, and Chromium
    // reuses its layering of the page instead of working it out again for each frame.
    this.#frames = [tBackgrounds, transient].map((g) =>
      g.appendChild(
        svgEl(doc, 'rect', {
          class: 'preview-frame',
          fill: 'none',
          stroke: 'transparent',
          'pointer-events': 'none'
        })
      )
    );
    const firehose = group('firehose');
    const stubs = group('firehose-stubs');
    const couplings = group('firehose-couplings');
    const ticks = group('corner-ticks');
    const pumps = group('firehose-pumps');
    this.#labels = o.labelParent && svgEl(doc, 'g', { class: 'drawing-labels' });
    const labels = group('length-labels', this.#labels ?? this.#drawing);
    this.#root.append(defs, this.#drawing);
    const handles = group('node-handles', this.#root);
    o.group.appendChild(this.#root);
    if (this.#previews) o.previewParent!.appendChild(this.#previews);
    if (this.#labels) o.labelParent!.appendChild(this.#labels);
    const screenFills = svgEl(doc, 'g', { class: 'screen-fills' });
    this.#root.appendChild(screenFills);
    const multiplyFills = o.multiplyParent;

    const path =
      (attrs: Record<string, string | number> = {}) =>
      () =>
        svgEl(doc, 'path', {
          fill: 'none',
          'vector-effect': 'non-scaling-stroke',
          'stroke-linejoin': 'round',
          'stroke-linecap': 'round',
          ...attrs
        });
    const strokeUpdate = (e: Element, r: StrokeRecord) =>
      setAttrs(e, { d: r.d, stroke: r.stroke, 'stroke-width': r.strokeWidth });
    const borderUpdate = (e: Element, r: StrokeRecord) =>
      setAttrs(e, { d: r.d, stroke: r.borderColor, 'stroke-width': r.borderWidth });
    const fillUpdate = (e: Element, r: FillRecord) =>
      setAttrs(e, {
        d: r.d,
        fill: r.fill,
        'fill-opacity': r.opacity,
        'fill-rule': 'evenodd',
        stroke: 'none'
      });
    const special = (r: StrokeRecord) => {
      const g = svgEl(doc, 'g', {
        class: r.lineType === 'watergate' ? 'watergate-band' : `special-${r.lineType}`
      });
      stylePaths(doc, g, r.lineType!);
      return g;
    };
    const specialUpdate = (g: Element, r: StrokeRecord) => {
      for (const p of g.children) setAttrs(p, { d: r.d });
    };
    const list = <R extends { key: string }>(
      parent: Element,
      create: (r: R) => Element,
      update: (e: Element, r: R) => void
    ) => new KeyedList<R>(parent, create, update) as unknown as KeyedList<never>;
    const screenScale = () => 1 / this.#o.projection.getScreenPixelsPerSVGPixel();
    this.#lists = {
      patterns: list(
        defs,
        (r: { key: string }) =>
          svgEl(doc, 'pattern', { id: r.key, patternUnits: 'userSpaceOnUse' }),
        (e, r: { key: string; size: number; x: number; y: number; href: string }) => {
          setAttrs(e, { width: r.size, height: r.size, x: r.x, y: r.y });
          if (!e.firstChild)
            e.appendChild(svgEl(doc, 'image', { href: r.href, preserveAspectRatio: 'none' }));
          setAttrs(e.firstElementChild!, {
            width: r.size,
            height: r.size,
            transform: `translate(0 ${r.size}) scale(1 -1)`
          });
        }
      ),
      draftBorder: list(draft, path({ opacity: 0.5 }), borderUpdate),
      draft: list(draft, path({ opacity: 0.5 }), strokeUpdate),
      fills: list(fills, () => svgEl(doc, 'path'), fillUpdate),
      multiply: list(multiplyFills, () => svgEl(doc, 'path'), fillUpdate),
      screen: list(screenFills, () => svgEl(doc, 'path'), fillUpdate),
      backgrounds: list(backgrounds, path(), borderUpdate),
      tBackgrounds: list(tBackgrounds, path(), borderUpdate),
      strokes: list(strokes, path(), strokeUpdate),
      specials: list(specials, special, specialUpdate),
      transient: list(transient, path(), strokeUpdate),
      firehose: list(firehose, special, specialUpdate),
      stubs: list(stubs, special, specialUpdate),
      couplings: list(
        couplings,
        () => coupling(doc),
        (e, r: { key: string; x: number; y: number; angleDeg: number }) =>
          setAttrs(e, {
            transform: `translate(${r.x} ${r.y}) rotate(${r.angleDeg}) scale(${screenScale()})`
          })
      ),
      ticks: list(
        ticks,
        () => tick(doc),
        (e, r: TickRecord & { x1: number; y1: number; x2: number; y2: number }) => {
          for (const [i, c] of [...e.children].entries())
            setAttrs(c, {
              x1: r.x1,
              y1: r.y1,
              x2: r.x2,
              y2: r.y2,
              stroke: i === 0 ? 'white' : r.color
            });
        }
      ),
      pumps: list(
        pumps,
        () => pump(doc),
        (e, r: { key: string; x: number; y: number }) =>
          setAttrs(e, { transform: `translate(${r.x} ${r.y}) scale(${screenScale()})` })
      ),
      labels: list(
        labels,
        () => label(doc),
        (e, r: LabelRecord & { s: number }) => updateLabel(e, r)
      ),
      handles: list(
        handles,
        () =>
          svgEl(doc, 'circle', {
            fill: 'white',
            stroke: 'black',
            'stroke-width': 1.5,
            'vector-effect': 'non-scaling-stroke'
          }),
        (e, r: { key: string; x: number; y: number; s: number }) =>
          setAttrs(e, { cx: r.x, cy: r.y, r: 5 * r.s })
      )
    };
  }

  getTexturePatternId(paletteId: string): string {
    return `texture-${this.#tag}-${paletteId}`;
  }

  onModeChange(mode: string): void {
    this.#mode = mode;
    this.render();
  }
  setOnAnimationFrame(f: (() => void) | undefined): void {
    this.#onFrame = f;
  }
  setDraftDrawing(d: Drawing | undefined): void {
    this.#draftDrawing = d && { id: '__draft__', properties: d.properties };
  }
  setDraftLine(l: DrawingLayer['draftLineValue']): void {
    this.#draftLine = l;
  }
  get draftLineValue(): { from: XY; to: XY; stroke: string; strokeWidth?: number } | undefined {
    return this.#draftLine;
  }
  setTransientSegments(list: Transient[]): void {
    this.#transients = list;
  }
  commitTransient(
    id: string,
    from: XY[],
    to: XY[],
    style: unknown,
    o: { durationMs?: number; onDone?: () => void } = {}
  ): void {
    // The builder pairs its shapes; others are paired here (a hold has no shape at all).
    const paired =
      from.length === to.length || from.length === 0 || to.length === 0
        ? to
        : pairShapes(from, to, 12 / this.#o.projection.getScreenPixelsPerSVGPixel());
    this.#morphs.set(id, {
      id,
      from,
      to: paired,
      style: style as TransientStyle,
      start: this.#now(),
      duration: o.durationMs ?? 250,
      done: false,
      onDone: o.onDone
    });
    this.#animate();
  }
  cancelTransientsByPrefix(prefix: string): void {
    for (const id of [...this.#morphs.keys()]) if (id.startsWith(prefix)) this.#morphs.delete(id);
    this.render();
  }
  setShowNodeHandles(
    on: boolean,
    source?: (d: Drawing) => { id: string; x: number; y: number }[]
  ): void {
    this.#showHandles = on;
    this.#handleSource = source;
  }
  setMovePaletteFilter(id: string | undefined): void {
    this.#filter = id;
  }
  setNodePositionOverrides(
    drawingId: string | undefined,
    positions?: ReadonlyMap<string, XY>
  ): void {
    this.#overrides = drawingId && positions ? { drawingId, positions } : undefined;
  }
  /** The last state handed to the templates (tests and benchmarks read it). */
  get lastState(): LayerState | undefined {
    return this.#last;
  }

  #now(): number {
    return (this.#o.now ?? (() => performance.now()))();
  }

  /** Immediate: now; otherwise at most once in the next frame. */
  render(immediate = false): void {
    if (this.#destroyed) return;
    if (immediate) {
      if (this.#pending !== undefined) (this.#o.cancelFrame ?? cancelAnimationFrame)(this.#pending);
      this.#pending = undefined;
      this.#renderNow();
      return;
    }
    if (this.#pending !== undefined) return;
    this.#pending = (this.#o.requestFrame ?? requestAnimationFrame)(() => {
      this.#pending = undefined;
      this.#renderNow();
    });
  }

  #animate(): void {
    if (this.#animating !== undefined || this.#destroyed) return;
    const step = () => {
      this.#animating = undefined;
      if (this.#destroyed) return;
      this.#onFrame?.();
      const t = this.#now();
      let running = false;
      for (const m of this.#morphs.values()) {
        if (m.done) continue;
        if (t - m.start >= m.duration) {
          m.done = true;
          const done = m.onDone;
          if (done)
            queueMicrotask(() => {
              done();
              this.#onFrame?.();
            });
        } else running = true;
      }
      this.#renderNow();
      if (running) this.#animating = (this.#o.requestFrame ?? requestAnimationFrame)(step);
    };
    this.#animating = (this.#o.requestFrame ?? requestAnimationFrame)(step);
  }

  #renderNow(): void {
    const p = this.#o.projection;
    const drawings = [...this.#o.getDrawings()];
    if (this.#draftDrawing) drawings.push(this.#draftDrawing);
    // A stroke's previews change at every pointer move and animation frame; the drawings
    // under them only with the document, the view or the tool's settings.
    const scene = this.#sceneOf(drawings);
    const same =
      this.#scene?.length === scene.length && scene.every((v, i) => v === this.#scene![i]);
    this.#scene = scene;
    if (same && !this.#showHandles) {
      this.#renderTransients(1 / p.getScreenPixelsPerSVGPixel());
      return;
    }
    const state = this.#state.compute({
      drawings,
      projection: p,
      locale: this.#o.locale(),
      photoMode: this.#mode === 'photo',
      overrides: this.#overrides,
      texturePatternId: (id) => this.getTexturePatternId(id),
      draftLine: this.#draftLine,
      nodeHandles:
        this.#showHandles && this.#filter && this.#handleSource
          ? { paletteId: this.#filter, visible: this.#handleSource }
          : undefined
    });
    this.#last = state;
    const s = 1 / p.getScreenPixelsPerSVGPixel();
    const L = this.#lists as unknown as Record<string, KeyedList<{ key: string }>>;
    const fp = p.getFixedPoint();
    const { offsetX, offsetY } = p.getOffsets();
    L.patterns!.render(
      textureEntries().map((e) => ({
        key: this.getTexturePatternId(e.paletteEntryId),
        size: (e.textureScale ?? 200) * s,
        x: fp.x + offsetX,
        y: fp.y + offsetY,
        href: e.textureUrl ?? ''
      }))
    );
    setAttrs(this.#drawing, { opacity: state.drawingOpacity });
    if (this.#labels) setAttrs(this.#labels, { opacity: state.drawingOpacity });
    const plain = state.segments.filter((r) => !r.lineType);
    const specials = state.segments.filter((r) => r.lineType);
    L.draftBorder!.render(state.draftLine ? [state.draftLine] : []);
    L.draft!.render(state.draftLine ? [state.draftLine] : []);
    L.fills!.render(state.fills.filter((f) => f.blend === 'normal'));
    L.multiply!.render(state.fills.filter((f) => f.blend === 'multiply'));
    L.screen!.render(state.fills.filter((f) => f.blend === 'screen'));
    L.backgrounds!.render(plain);
    L.strokes!.render(plain);
    L.specials!.render(specials);
    L.firehose!.render(state.firehose);
    L.stubs!.render(state.firehoseStubs);
    L.couplings!.render(state.firehoseCouplings.map((c) => ({ ...c, s })));
    L.pumps!.render(state.firehosePumps.map((c) => ({ ...c, s })));
    L.ticks!.render(
      state.cornerTicks.map((t) => {
        const h = (t.lengthPx / 2) * s;
        return {
          ...t,
          x1: t.at.x - t.bisector.x * h,
          y1: t.at.y - t.bisector.y * h,
          x2: t.at.x + t.bisector.x * h,
          y2: t.at.y + t.bisector.y * h
        };
      })
    );
    L.labels!.render(state.lengthLabels.map((l) => ({ ...l, s })));
    L.handles!.render((state.nodeHandles ?? []).map((h) => ({ ...h, s })));
    this.#placeFrames(s);
    this.#renderTransients(s);
  }

  /** The previews' frames: from well before the view's corner to well past any view. */
  #placeFrames(s: number): void {
    const p = this.#o.projection;
    const corner = p.fromScreenToDrawing(0, 0);
    const at = corner && p.fromDrawingToSvg(corner);
    const { offsetX, offsetY } = p.getOffsets();
    for (const f of this.#frames)
      setAttrs(
        f,
        at
          ? {
              x: at.x + offsetX - FRAME_REACH * s,
              y: at.y + offsetY - FRAME_REACH * s,
              width: 3 * FRAME_REACH * s,
              height: 3 * FRAME_REACH * s
            }
          : { x: undefined, y: undefined, width: 0, height: 0 }
      );
  }

  /** Everything the layer state is computed from, as a flat list of values and references. */
  #sceneOf(drawings: readonly Drawing[]): unknown[] {
    const p = this.#o.projection;
    const fp = p.getFixedPoint();
    const { offsetX, offsetY } = p.getOffsets();
    const scene: unknown[] = [
      p.getScreenPixelsPerSVGPixel(),
      p.getScreenPixelsPerCm(),
      p.hasPhysicalUnits(),
      fp.x,
      fp.y,
      offsetX,
      offsetY,
      this.#o.locale(),
      this.#mode,
      this.#overrides,
      this.#draftLine,
      this.#filter
    ];
    for (const d of drawings) scene.push(d.id, d.properties);
    return scene;
  }

  #renderTransients(s: number): void {
    const p = this.#o.projection;
    const pxPerCm = p.getScreenPixelsPerCm();
    const t = this.#now();
    const shown: { id: string; pts: XY[]; style: TransientStyle }[] = [];
    for (const tr of this.#transients)
      if (!this.#morphs.get(tr.id) || this.#morphs.get(tr.id)!.done)
        shown.push({ id: tr.id, pts: tr.nodes, style: tr.style as TransientStyle });
    const given = new Set(this.#transients.map((x) => x.id));
    for (const m of this.#morphs.values())
      if (m.done && !given.has(m.id)) shown.push({ id: m.id, pts: m.to, style: m.style });
    for (const m of this.#morphs.values())
      if (!m.done)
        shown.push({
          id: m.id,
          pts: morphAt(m.from, m.to, easeOutCubic((t - m.start) / m.duration)),
          style: m.style
        });
    const width = (style: TransientStyle) => (style?.strokeWidth ? style.strokeWidth * pxPerCm : 4);
    const canvas = this.#o.previewCanvas;
    if (canvas) {
      canvas.draw(
        shown.map(({ pts, style }) => ({
          points: pts.map((q) => p.fromDrawingToContainer(q)).filter((q): q is XY => !!q),
          stroke: style?.stroke ?? 'red',
          width: width(style),
          borderWidth: width(style) + 4
        }))
      );
      return;
    }
    const { offsetX, offsetY } = p.getOffsets();
    const toSvg = (pts: XY[]) => pts.map((q) => p.fromDrawingToSvg(q)).filter((q): q is XY => !!q);
    const d = (pts: XY[]) =>
      pts.length < 2
        ? ''
        : `M${toSvg(pts)
            .map((q) => `${q.x + offsetX},${q.y + offsetY}`)
            .join('L')}`;
    const records: StrokeRecord[] = shown.map(({ id, pts, style }) => ({
      key: id,
      d: d(pts),
      stroke: style?.stroke ?? 'red',
      strokeWidth: width(style),
      borderColor: 'white',
      borderWidth: width(style) + 4
    }));
    const L = this.#lists as unknown as Record<string, KeyedList<{ key: string }>>;
    L.tBackgrounds!.render(records);
    L.transient!.render(records);
    void s;
  }

  /** Draws the previews again at the view's place, when they are drawn in view pixels. */
  followView(): void {
    if (this.#o.previewCanvas && !this.#destroyed)
      this.#renderTransients(1 / this.#o.projection.getScreenPixelsPerSVGPixel());
  }

  destroy(): void {
    if (this.#destroyed) return;
    this.#destroyed = true;
    if (this.#pending !== undefined) (this.#o.cancelFrame ?? cancelAnimationFrame)(this.#pending);
    if (this.#animating !== undefined)
      (this.#o.cancelFrame ?? cancelAnimationFrame)(this.#animating);
    this.#morphs.clear();
    for (const l of Object.values(this.#lists)) l.clear();
    this.#root.remove();
    this.#previews?.remove();
    this.#labels?.remove();
    this.#o.previewCanvas?.destroy();
  }
}

function coupling(doc: Document): SVGGElement {
  const g = svgEl(doc, 'g', { class: 'firehose-coupling' });
  g.appendChild(
    svgEl(doc, 'rect', {
      x: -4.5,
      y: -4.5,
      width: 9,
      height: 9,
      rx: 0.75,
      fill: 'none',
      stroke: '#2e2e2e',
      'stroke-width': 0.6
    })
  );
  const colours = ['#4a4a4a', '#9a9a9a', '#ececec', '#9a9a9a', '#4a4a4a'];
  [-3.6, -1.8, 0, 1.8, 3.6].forEach((y, i) =>
    g.appendChild(
      svgEl(doc, 'line', {
        x1: -4.5,
        x2: 4.5,
        y1: y,
        y2: y,
        stroke: colours[i]!,
        'stroke-width': 1.9
      })
    )
  );
  return g;
}

function pump(doc: Document): SVGGElement {
  const g = svgEl(doc, 'g', { class: 'firehose-pump' });
  g.appendChild(
    svgEl(doc, 'circle', { r: 10, fill: '#dbfaff', stroke: '#404040', 'stroke-width': 2 })
  );
  const imp = svgEl(doc, 'g', { class: 'impeller' });
  for (let k = 0; k < 5; k++)
    imp.appendChild(
      svgEl(doc, 'path', {
        d: 'M0,-2.5 Q4,-6 2,-9 L0,-9 Q1,-5 0,-2.5Z',
        fill: '#a0a0a0',
        transform: `rotate(${k * 72})`
      })
    );
  imp.appendChild(
    svgEl(doc, 'circle', { r: 2.5, fill: 'none', stroke: '#a0a0a0', 'stroke-width': 1.5 })
  );
  g.appendChild(imp);
  return g;
}

function tick(doc: Document): SVGGElement {
  const g = svgEl(doc, 'g', { class: 'corner-tick' });
  g.appendChild(svgEl(doc, 'line', { 'stroke-width': 6, 'vector-effect': 'non-scaling-stroke' }));
  g.appendChild(svgEl(doc, 'line', { 'stroke-width': 2, 'vector-effect': 'non-scaling-stroke' }));
  return g;
}

function label(doc: Document): SVGGElement {
  const g = svgEl(doc, 'g', { class: 'length-label' });
  g.appendChild(svgEl(doc, 'rect'));
  g.appendChild(svgEl(doc, 'text', { 'text-anchor': 'middle', 'font-weight': 600 }));
  return g;
}

/** What each label element was last written for: a zoom step moves labels, their texts stay. */
const written = new WeakMap<Element, LabelRecord & { s: number }>();

function updateLabel(g: Element, r: LabelRecord & { s: number }): void {
  const last = written.get(g);
  written.set(g, r);
  // Local units are screen pixels with y down: the canvas flips y for the screen.
  if (
    !last ||
    last.at.x !== r.at.x ||
    last.at.y !== r.at.y ||
    last.s !== r.s ||
    last.rotationDeg !== r.rotationDeg ||
    last.perpendicularOffset !== r.perpendicularOffset
  )
    setAttrs(g, {
      transform: `translate(${r.at.x} ${r.at.y}) scale(${r.s} ${-r.s}) rotate(${-r.rotationDeg}) translate(0 ${-r.perpendicularOffset})`
    });
  const [rect, text] = [g.children[0]!, g.children[1]!];
  if (
    !last ||
    last.width !== r.width ||
    last.height !== r.height ||
    last.cornerRadius !== r.cornerRadius ||
    last.scrimColor !== r.scrimColor ||
    last.scrimOpacity !== r.scrimOpacity
  )
    setAttrs(rect, {
      x: -r.width / 2,
      y: -r.height / 2,
      width: r.width,
      height: r.height,
      rx: r.cornerRadius,
      fill: r.scrimColor,
      'fill-opacity': r.scrimOpacity
    });
  if (last && last.textColor === r.textColor && last.fontSize === r.fontSize) {
    if (last.text === r.text && last.subText === r.subText) return;
  } else setAttrs(text, { fill: r.textColor, 'font-size': r.fontSize });
  const lines = r.subText ? [r.text, r.subText] : [r.text];
  const firstY = -((lines.length - 1) * r.fontSize) / 2 + r.fontSize * 0.35;
  text.textContent = '';
  lines.forEach((line, i) => {
    const span = svgEl(g.ownerDocument, 'tspan', { x: 0, y: firstY + i * r.fontSize });
    span.textContent = line;
    text.appendChild(span);
  });
}
