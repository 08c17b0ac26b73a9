// The one editor of a drawing canvas: its SVG layers over the container, the pointer
// hub, and the tools of which exactly one is active. The document (the drawing model)
// is the only writer; the editor holds the editor state (paint state, selection, tool
// states, previews, view) and the layers render from both without writing.
import type { Wind } from '../drawing/hazards';
import type { XY } from '../drawing/types';
import type { Locale } from '../i18n/locale.svelte';
import type { PanZoomGesture } from '../mapview/gestures';
import type { DrawingModel, SymbolObject } from '../mission/model/drawingModel';
import type { ObjectType } from '../mission/catalogue/objectTypes';
import { DEFAULT_PALETTE_ENTRY, type PaletteEntry } from '../mission/catalogue/palette';
import { trackPageview } from '../app/analytics';
import { pictogramUrl } from '../mission/catalogue/pictograms';
import type { CanvasProjection } from '../mission/model/projection';
import type { ChangeEvent, ChangeListener } from '../mission/sync/replica';
import { dragHintBanner } from './dragHint';
import { DrawingLayer } from './drawingLayer';
import { PreviewCanvas } from './previewCanvas';
import { panZoomHandler } from './handlerChain';
import { isDeveloperHost } from './host';
import { SVG_NS, svgEl } from './keyed';
import { toolFor, type PaintMode, type Stiffness, type SubMode, type ToolName } from './paintState';
import { pictogramBitmaps, type PictogramBitmaps } from './pictogramBitmaps';
import { pointerStateController, type PointerHub } from './pointerHub';
import { svgOrigin } from './symbolRecords';
import { SymbolLayer, type ThumbnailSource } from './symbolLayer';
import type { ToolContext } from './tools/context';
import { DrawTool } from './tools/drawTool';
import { EraserTool } from './tools/eraserTool';
import { NodeMoveTool } from './tools/nodeMoveTool';
import { ScaleTool, type ScaleToolHost } from './tools/scaleTool';
import { SymbolTool, type SelectionCallback } from './tools/symbolTool';
import { browserTimers, type CanvasTool, type Timers } from './tools/tool';
import { ZoneLayer } from './zoneLayer';

export interface EditorMission {
  isReadOnly(): boolean;
  getPendingObjectIds(): ReadonlySet<string>;
  /** The document's objects by id; their bodies keep their identity until they change. */
  getObjects?(): ReadonlyMap<string, { properties?: unknown }>;
  onAllChange(listener: ChangeListener): () => void;
  /** Whether tracked units are shown (the mission has a tracker store). */
  hasTrackedPositions?(): boolean;
}

export interface CanvasEditorOptions {
  mission: EditorMission;
  model: DrawingModel;
  container: HTMLElement;
  beforeRender?: () => void;
  projection: CanvasProjection;
  makePanZoom(): PanZoomGesture;
  onSelect?: SelectionCallback;
  canSelect?: boolean;
  /** Opens the symbol editor ("object") or the hazard editor ("cbrne"). */
  openEditor?: (id: string, kind: 'object' | 'cbrne') => void;
  /** The photo tool of the photos feature; none until it exists. */
  photoTool?: CanvasTool & { onModeChange?(mode: string): void; render?(): void };
  wind?: () => Wind | undefined;
  windows?: boolean;
  hostname?: string;
  markerSize?: () => number;
  locale?: () => Locale;
  typeLabel?: (type: ObjectType) => string;
  thumbnails?: ThumbnailSource;
  scaleHost?: ScaleToolHost;
  bitmaps?: PictogramBitmaps;
  timers?: Timers;
  now?: () => number;
  random?: () => number;
  /** The analytics hook (page views of demo runs in browsers). */
  trackPageview?: (path: string) => void;
  requestFrame?: (f: () => void) => number;
  cancelFrame?: (h: number) => void;
}

function layerSvg(
  doc: Document,
  cls: string,
  developer: boolean,
  style: Partial<CSSStyleDeclaration> = {}
): SVGSVGElement {
  const svg = doc.createElementNS(SVG_NS, 'svg');
  svg.setAttribute('class', cls);
  Object.assign(svg.style, {
    position: 'absolute',
    left: '0',
    top: '0',
    width: '100%',
    height: '100%',
    overflow: 'visible',
    pointerEvents: developer ? 'auto' : 'none',
    // its own compositor layer, so a pan moves its picture instead of painting it again
    willChange: 'transform',
    // a camera move scales the picture about the container's corner (see `#follow`)
    transformOrigin: '0 0',
    ...style
  });
  return svg;
}

/** How long a moved view rests before the layers are drawn at their place again. */
const REBASE_MS = 150;
/**
 * While the zoom changes, the picture drawn last is scaled, its bubbles and stroke widths
 * with it. The symbols are placed again once scaled by more than ZOOM_LAYOUT_SCALE either
 * way, each at most every ZOOM_LAYOUT_MS; the drawings, in a zoom with no pointer down (a
 * wheel's), once scaled by more than DRAWINGS_LAYOUT_SCALE, and in a pinch only once it
 * rests: drawn again, every drawing's tiles are painted anew, which on a software
 * rasteriser costs more than all the frames between, while the symbols cost little.
 */
const ZOOM_LAYOUT_SCALE = 2;
const DRAWINGS_LAYOUT_SCALE = 4;
const ZOOM_LAYOUT_MS = 300;

/** How far a picture drawn at scale `from` is scaled at `to`, either way. */
const stretch = (from: number, to: number) => Math.max(to / from, from / to);

export class CanvasEditor {
  readonly hub: PointerHub;
  readonly drawingLayer: DrawingLayer;
  readonly symbolTool: SymbolTool;
  readonly drawTool: DrawTool;
  readonly eraserTool: EraserTool;
  readonly nodeMoveTool: NodeMoveTool;
  readonly scaleTool: ScaleTool | undefined;
  readonly mainSvg: SVGSVGElement;
  readonly #o: CanvasEditorOptions;
  readonly #groups: SVGGElement[] = [];
  readonly #svgs: SVGSVGElement[] = [];
  readonly #gps: SVGGElement;
  #tool: CanvasTool;
  #toolName: ToolName = 'move';
  #mode: PaintMode = 'view';
  #subMode: SubMode = 'auto';
  #stiffness: Stiffness = 'auto';
  #entry: PaletteEntry = DEFAULT_PALETTE_ENTRY;
  #frame: number | undefined;
  /**
   * The document as the layers drew it since the last change they were told of: each
   * object's body, and the pending ones. Taken again at the first drawing after a change.
   */
  #drawn: { bodies: Map<string, unknown>; pending: ReadonlySet<string> } | undefined;
  #remotePending = false;
  #scaleListeners = new Set<(mpp: number) => void>();
  #viewListeners = new Set<() => void>();
  #lastMpp: number | undefined;
  #forceScale = false;
  #offChange: () => void;
  #offBitmaps: () => void;
  #destroyed = false;
  #drawReported = false;
  #blendWatch: MutationObserver | undefined;
  readonly #timers: Timers;
  /** The view the groups' transform attribute was last written for. */
  #base: { transform: string; scale: number; origin: XY } | undefined;
  #rebase: ReturnType<Timers['setTimeout']> | undefined;
  /** The view last given, and whether its zoom differs from the one the layers were drawn at. */
  #view: string | undefined;
  #zoomedSinceDrawn = false;
  #drawnAt = -Infinity;
  /** The scale and time at which the symbols were last placed. */
  #symbolsAt = { scale: 0, at: -Infinity };

  constructor(o: CanvasEditorOptions) {
    this.#o = o;
    const doc = o.container.ownerDocument;
    const developer = isDeveloperHost(o.hostname ?? doc.defaultView?.location.hostname ?? '');
    const timers = o.timers ?? browserTimers;
    this.#timers = timers;
    const now = o.now ?? (() => performance.now());
    this.hub = pointerStateController(o.container, { now, hostname: o.hostname });
    const group = (parent: Element, cls: string) => {
      const g = svgEl(doc, 'g', { class: cls });
      parent.appendChild(g);
      this.#groups.push(g);
      return g;
    };
    // 1. multiply fills: their own blended SVG, or on Windows a plain group first in the main SVG
    this.mainSvg = layerSvg(doc, 'editor-svg', developer);
    let multiplyRoot: SVGGElement;
    const blend = o.windows
      ? undefined
      : layerSvg(doc, 'editor-svg-blend-multiply', developer, { mixBlendMode: 'multiply' });
    if (blend) {
      this.#svgs.push(blend);
      o.container.appendChild(blend);
      multiplyRoot = group(blend, 'editor');
    } else multiplyRoot = group(this.mainSvg, 'editor editor-multiply');
    const hazardFills = group(multiplyRoot, 'hazard-zones');
    const landingMultiply = group(multiplyRoot, 'landing-zones-multiply');
    const multiplyFills = group(multiplyRoot, 'multiply-fills');
    if (blend) {
      // The compositor blends the multiply layer with everything below it on every frame the
      // page draws, even when it holds nothing; so it is out of rendering while it is empty.
      const groups = [hazardFills, landingMultiply, multiplyFills];
      const show = () =>
        (blend.style.display = groups.some((g) => g.firstElementChild) ? '' : 'none');
      this.#blendWatch = new MutationObserver(show);
      this.#blendWatch.observe(multiplyRoot, { childList: true, subtree: true });
      show();
    }
    // 2. the main SVG
    this.mainSvg.appendChild(svgEl(doc, 'defs'));
    this.#svgs.push(this.mainSvg);
    o.container.appendChild(this.mainSvg);
    const editor = group(this.mainSvg, 'editor');
    // 2a. stroke previews, above the main SVG: a canvas of their own, or an SVG layer of
    // their own where the page cannot draw into a canvas
    const previewCanvas = PreviewCanvas.create(doc);
    let previewParent: SVGGElement | undefined;
    if (previewCanvas) o.container.appendChild(previewCanvas.element);
    else {
      const previews = layerSvg(doc, 'editor-svg-previews', false);
      this.#svgs.push(previews);
      o.container.appendChild(previews);
      previewParent = group(previews, 'editor');
    }
    // 2b. the drawings' labels, above the symbols (z-index 10) and below the scale overlay
    const labels = layerSvg(doc, 'editor-svg-labels', false, { zIndex: '11' });
    this.#svgs.push(labels);
    o.container.appendChild(labels);
    this.drawingLayer = new DrawingLayer({
      projection: o.projection,
      getDrawings: () => o.model.getDrawings(),
      group: editor,
      multiplyParent: multiplyFills,
      previewParent,
      previewCanvas,
      labelParent: group(labels, 'editor'),
      locale: o.locale ?? (() => 'en'),
      requestFrame: o.requestFrame,
      cancelFrame: o.cancelFrame,
      now,
      random: o.random
    });
    const symbolGraphics = group(editor, 'symbol-zones');
    const landingScreen = group(symbolGraphics, 'landing-zones-screen');
    const zoneStrokes = group(symbolGraphics, 'zone-strokes');
    this.#gps = group(editor, 'own-position');
    const eraserCursor = group(editor, 'eraser');
    // 3. the scale overlay
    const overlay = layerSvg(doc, 'editor-svg-scale-overlay', developer, { zIndex: '11' });
    this.#svgs.push(overlay);
    o.container.appendChild(overlay);
    const scaleGroup = svgEl(doc, 'g');
    overlay.appendChild(scaleGroup);

    const gesture = o.makePanZoom();
    const box = () => o.container.getBoundingClientRect();
    const context: ToolContext = {
      locale: o.locale ?? (() => 'en'),
      hub: this.hub,
      timers,
      now,
      projection: o.projection,
      model: o.model,
      isReadOnly: () => o.mission.isReadOnly(),
      layer: this.drawingLayer,
      panZoom: panZoomHandler(gesture, (x, y) => {
        const b = box();
        return { x: x - b.left, y: y - b.top };
      }),
      toLocal: (x, y) => {
        const b = box();
        return { x: x - b.left, y: y - b.top };
      },
      toDrawing: (x, y) => this.resolvePosition({ clientX: x, clientY: y }),
      setCursor: (cursor) => {
        o.container.style.cursor = cursor;
        this.mainSvg.style.cursor = cursor;
      },
      random: o.random
    };
    const bitmaps = o.bitmaps ?? pictogramBitmaps;
    this.symbolTool = new SymbolTool(context, {
      layer: new SymbolLayer(o.container, o.thumbnails),
      zones: {
        hazards: [new ZoneLayer(hazardFills, 'zones'), new ZoneLayer(zoneStrokes, 'strokes')],
        landing: [
          new ZoneLayer(landingMultiply, 'multiply'),
          new ZoneLayer(landingScreen, 'screen'),
          new ZoneLayer(zoneStrokes, 'stroke')
        ],
        group: symbolGraphics
      },
      onSelect: o.onSelect ?? (() => {}),
      canSelect: o.canSelect ?? true,
      markerSize: o.markerSize ?? (() => 45),
      wind: o.wind ?? (() => undefined),
      pictogram: (image) => bitmaps.pictogramInfo(image),
      vectorUrl: pictogramUrl,
      typeLabel: o.typeLabel ?? ((t) => t.typeDescription()),
      pendingIds: () => o.mission.getPendingObjectIds(),
      banner: dragHintBanner(doc),
      elementsAt: (x, y) => (doc.elementsFromPoint ? doc.elementsFromPoint(x, y) : []),
      mainSvg: this.mainSvg,
      trackingOn: () => o.mission.hasTrackedPositions?.() ?? false
    });
    this.drawTool = new DrawTool(context);
    this.eraserTool = new EraserTool(context, eraserCursor, o.container);
    this.nodeMoveTool = new NodeMoveTool(context);
    this.scaleTool = o.scaleHost ? new ScaleTool(context, o.scaleHost, scaleGroup) : undefined;
    // Pictures start rendering the first time a canvas shows symbols; the layer redraws once they are ready.
    if (typeof document !== 'undefined' && !o.bitmaps) void bitmaps.prerenderPictograms();
    // Bitmaps ready already are in the first drawing; only a later readiness draws again.
    const offReady = bitmaps.ready ? () => {} : bitmaps.onReady(() => this.scheduleRender(false));
    // Photo thumbnails arrive and finish uploading outside the document.
    const offThumbs = o.thumbnails?.subscribe(() => this.scheduleRender(false));
    this.#offBitmaps = () => {
      offReady();
      offThumbs?.();
    };
    this.#tool = this.symbolTool;
    this.#tool.activate();
    this.#offChange = o.mission.onAllChange((e) => {
      if (e.remote && this.#drawnAlready(e)) return;
      this.#drawn = undefined;
      this.scheduleRender(e.remote);
    });
    this.render(true);
  }

  get mode(): PaintMode {
    return this.#mode;
  }
  get toolName(): ToolName {
    return this.#toolName;
  }
  get activeTool(): CanvasTool {
    return this.#tool;
  }

  #toolOf(name: ToolName): CanvasTool {
    switch (name) {
      case 'draw':
        return this.drawTool;
      case 'erase':
        return this.eraserTool;
      case 'draw-move':
        return this.nodeMoveTool;
      case 'scale':
        return this.scaleTool ?? this.symbolTool;
      case 'photo':
        return this.#o.photoTool ?? this.symbolTool;
      default:
        return this.symbolTool;
    }
  }

  /** Picks the tool of the mode (read-only models stay in "view"). */
  setMode(mode: PaintMode, entry?: PaletteEntry): void {
    if (this.#o.mission.isReadOnly()) mode = 'view';
    if (entry) this.#entry = entry;
    this.#mode = mode;
    // the first switch to draw mode of this editor (the hook counts only demo runs in browsers)
    if (mode === 'draw' && !this.#drawReported) {
      this.#drawReported = true;
      (this.#o.trackPageview ?? trackPageview)('/demo-draw');
    }
    if (
      mode !== 'draw' &&
      (this.#subMode === 'move' || this.#subMode === 'erase' || this.#subMode === 'pump')
    )
      this.#subMode = this.#stiffness;
    this.#applyTool();
  }

  setStiffness(s: Stiffness): void {
    this.#stiffness = s;
    this.drawTool.setStiffness(s);
  }

  setDrawSubMode(subMode: SubMode): void {
    if (subMode === 'auto' || subMode === 'line') this.setStiffness(subMode);
    this.#subMode = subMode;
    if (this.#mode === 'draw') this.#applyTool();
  }

  #applyTool(): void {
    this.drawTool.setPaletteChoice(this.#entry);
    if (!(this.#toolName === 'erase' && this.#entry.type === 'eraser'))
      this.eraserTool.setPaletteChoice(this.#entry);
    this.nodeMoveTool.setPaletteChoice(this.#entry);
    this.drawTool.setPumpMode(
      this.#subMode === 'pump' && this.#entry.paletteEntryId === 'firehose'
    );
    const name = toolFor(this.#mode, this.#subMode);
    const next = this.#toolOf(name);
    if (next !== this.#tool) {
      this.#tool.deactivate();
      this.#tool = next;
      this.#tool.activate();
    }
    this.#toolName = name;
    this.drawingLayer.onModeChange(name);
    this.symbolTool.onModeChange(name);
    this.#o.photoTool?.onModeChange?.(name);
  }

  /**
   * A camera move transforms what is drawn already (the SVG layers and the symbol overlay,
   * each as a whole: the compositor moves their pictures) and draws the layers again once
   * the view rests with no pointer down, or, while a zoom with no pointer down changes,
   * once the picture is scaled too far. The first view, and any view once the layers rest, draw at once.
   */
  setViewTransform(transform: string): void {
    this.#noteDrawn();
    this.#view = transform;
    const p = this.#o.projection;
    const base = this.#base;
    if (base && base.transform !== transform) {
      const scale = p.getScreenPixelsPerSVGPixel();
      if (scale !== base.scale) this.#zoomedSinceDrawn = true;
      const now = this.#now();
      // While fingers pinch, the drawings stay the picture drawn last, scaled by the
      // compositor, however far: drawing them again mid-gesture rasters all of them anew.
      const pinching = this.hub.getState().size > 0;
      const due =
        !pinching &&
        stretch(base.scale, scale) > DRAWINGS_LAYOUT_SCALE &&
        now - this.#drawnAt >= ZOOM_LAYOUT_MS;
      if (!due) {
        this.#follow(base, scale);
        const symbols = this.#symbolsAt;
        if (
          stretch(symbols.scale, scale) > ZOOM_LAYOUT_SCALE &&
          now - symbols.at >= ZOOM_LAYOUT_MS
        ) {
          // at a new zoom nothing glides
          this.#placeSymbols(false);
        }
        this.#afterView();
        return;
      }
    }
    this.#drawView();
    this.#afterView();
  }

  /** Moves the drawn pictures to the view (a translation, and a scaling at a new zoom). */
  #follow(base: { scale: number; origin: XY }, scale: number): void {
    const origin = svgOrigin(this.#o.projection);
    const k = scale / base.scale;
    const x = origin.x - base.origin.x * k;
    const y = origin.y - base.origin.y * k;
    const shift = k === 1 ? `translate(${x}px, ${y}px)` : `translate(${x}px, ${y}px) scale(${k})`;
    for (const svg of this.#viewSvgs()) svg.style.transform = shift;
    this.drawingLayer.followView();
    this.symbolTool.followView();
    this.#atRest();
  }

  /** Writes the groups' transform for the view given last and draws every layer there. */
  #drawView(): void {
    if (this.#rebase !== undefined) this.#timers.clearTimeout(this.#rebase);
    this.#rebase = undefined;
    const transform = this.#view;
    if (this.#destroyed || transform === undefined) return;
    const p = this.#o.projection;
    const zoomed = this.#zoomedSinceDrawn || !this.#base;
    this.#zoomedSinceDrawn = false;
    this.#drawnAt = this.#now();
    this.#writeTransform(transform, p.getScreenPixelsPerSVGPixel(), svgOrigin(p));
    // A remote change not drawn yet is drawn here as remote, or its symbols would take their
    // new places without the glide and its own render would find them there; not at a new
    // zoom, where every symbol takes a new place and none should glide.
    this.#placeSymbols(this.#remotePending && !zoomed);
    this.drawingLayer.render();
    this.#drawGps();
  }

  /** Places the symbols for the view as it is and notes the scale and time of it. */
  #placeSymbols(remote: boolean): void {
    this.symbolTool.render(remote);
    this.#symbolsAt = { scale: this.#o.projection.getScreenPixelsPerSVGPixel(), at: this.#now() };
  }

  #afterView(): void {
    this.scaleTool?.render();
    const mpp = this.#o.projection.getMetersPerScreenPixel();
    if (this.#forceScale || mpp !== this.#lastMpp) {
      this.#forceScale = false;
      this.#lastMpp = mpp;
      for (const l of [...this.#scaleListeners]) l(mpp);
    }
    for (const l of [...this.#viewListeners]) l();
  }

  /**
   * Draws the view again once it rests with no finger or button down: a finger or button
   * still down is a move going on, however slowly its frames come.
   */
  #atRest(): void {
    if (this.#rebase !== undefined) this.#timers.clearTimeout(this.#rebase);
    const rest = () => {
      if (this.hub.getState().size > 0) {
        this.#rebase = this.#timers.setTimeout(rest, REBASE_MS);
        return;
      }
      this.#rebase = undefined;
      this.#drawView();
    };
    this.#rebase = this.#timers.setTimeout(rest, REBASE_MS);
  }

  #now(): number {
    return (this.#o.now ?? (() => performance.now()))();
  }

  /** The SVG layers drawn in view coordinates (the scale overlay draws in its own). */
  #viewSvgs(): SVGSVGElement[] {
    return this.#svgs.filter((svg) => this.#groups.some((g) => g.parentNode === svg));
  }

  #writeTransform(transform: string, scale: number, origin: XY): void {
    if (this.#destroyed) return;
    for (const g of this.#groups)
      if (g.classList.contains('editor')) g.setAttribute('transform', transform);
    for (const svg of this.#viewSvgs()) svg.style.transform = '';
    this.#base = { transform, scale, origin };
  }

  scheduleRender(remote: boolean): void {
    this.#remotePending ||= remote;
    if (this.#frame !== undefined || this.#destroyed) return;
    this.#frame = (this.#o.requestFrame ?? requestAnimationFrame)(() => {
      this.#frame = undefined;
      const r = this.#remotePending;
      this.#remotePending = false;
      this.render(r);
    });
  }

  render(remote = false): void {
    // Before the view is known every symbol would be built at a made-up place and moved
    // again once it comes; the view's arrival draws the layers (`setViewTransform`).
    if (this.#destroyed || this.#o.projection.hasView?.() === false) return;
    this.#noteDrawn();
    this.#o.beforeRender?.();
    this.drawingLayer.render(true);
    this.#placeSymbols(remote);
    this.#o.photoTool?.render?.();
    this.scaleTool?.render();
  }

  /** Notes the document as the layers are about to draw it, once per change told. */
  #noteDrawn(): void {
    if (this.#drawn) return;
    const objects = this.#o.mission.getObjects?.();
    if (!objects) return;
    const bodies = new Map<string, unknown>();
    for (const [id, object] of objects) bodies.set(id, object.properties);
    this.#drawn = { bodies, pending: new Set(this.#o.mission.getPendingObjectIds()) };
  }

  /**
   * Whether every object a remote change names is as the layers last drew it: the same
   * body, pending or not as then. The document's first load reaches its listeners after
   * the layers have drawn it, and drawing thousands of symbols again changes nothing.
   */
  #drawnAlready(e: ChangeEvent): boolean {
    const drawn = this.#drawn;
    const objects = this.#o.mission.getObjects?.();
    if (!drawn || !objects) return false;
    const pending = this.#o.mission.getPendingObjectIds();
    return e.changes.every(
      ({ object_id: id }) =>
        objects.get(id)?.properties === drawn.bodies.get(id) &&
        pending.has(id) === drawn.pending.has(id)
    );
  }

  resolvePosition(e: { clientX: number; clientY: number }): XY | undefined {
    const b = this.#o.container.getBoundingClientRect();
    return this.#o.projection.fromScreenToDrawing(e.clientX - b.left, e.clientY - b.top);
  }

  addAndSelectObject(object: SymbolObject): void {
    this.symbolTool.addAndSelectObject(object);
  }
  dragObject(id: string, position: XY | undefined, final: boolean): void {
    this.symbolTool.dragObject(id, position, final);
  }
  setSelectedObjectId(id: string | undefined): void {
    this.symbolTool.setSelectedObjectId(id);
  }
  getObjectScreenRect(id: string) {
    return this.symbolTool.getObjectScreenRect(id);
  }
  getMetersPerScreenPixel(): number {
    return this.#o.projection.getMetersPerScreenPixel();
  }
  hasPhysicalUnits(): boolean {
    return this.#o.projection.hasPhysicalUnits();
  }
  drawingToScreen(p: XY): XY | undefined {
    return this.#o.projection.fromDrawingToContainer(p);
  }
  getScaleMode(): ScaleTool | undefined {
    return this.scaleTool;
  }
  onScaleChange(listener: (mpp: number) => void): () => void {
    listener(this.getMetersPerScreenPixel());
    this.#scaleListeners.add(listener);
    return () => this.#scaleListeners.delete(listener);
  }
  refreshScale(): void {
    this.#forceScale = true;
  }
  onViewChange(listener: () => void): () => void {
    this.#viewListeners.add(listener);
    return () => this.#viewListeners.delete(listener);
  }

  #gpsFix: { position: XY; accuracy: number } | undefined;
  /** The own-position marker: dot 7 px, halo 9 px, the accuracy circle in metres. */
  setGpsMarker(position: XY | undefined, accuracy = 0): void {
    this.#gpsFix = position ? { position, accuracy } : undefined;
    this.#drawGps();
  }
  #drawGps(): void {
    const g = this.#gps;
    g.textContent = '';
    const fix = this.#gpsFix;
    const p = this.#o.projection;
    const at = fix && p.fromDrawingToSvg(fix.position);
    if (!fix || !at) return;
    const { offsetX, offsetY } = p.getOffsets();
    const x = at.x + offsetX;
    const y = at.y + offsetY;
    const px = 1 / p.getScreenPixelsPerSVGPixel();
    const doc = g.ownerDocument;
    g.setAttribute('data-testid', 'own-position');
    if (fix.accuracy > 0)
      g.appendChild(
        svgEl(doc, 'circle', {
          cx: x,
          cy: y,
          r: fix.accuracy * p.getMetersToDrawingScale(fix.position),
          fill: '#1a73e8',
          'fill-opacity': 0.2,
          stroke: '#1a73e8',
          'stroke-width': 1,
          'vector-effect': 'non-scaling-stroke'
        })
      );
    g.appendChild(svgEl(doc, 'circle', { cx: x, cy: y, r: 9 * px, fill: 'white' }));
    g.appendChild(svgEl(doc, 'circle', { cx: x, cy: y, r: 7 * px, fill: '#1a73e8' }));
  }

  destroy(): void {
    if (this.#destroyed) return;
    this.#destroyed = true;
    if (this.#frame !== undefined) (this.#o.cancelFrame ?? cancelAnimationFrame)(this.#frame);
    if (this.#rebase !== undefined) this.#timers.clearTimeout(this.#rebase);
    this.#offChange();
    this.#offBitmaps();
    this.#tool.deactivate();
    this.symbolTool.destroy();
    this.drawingLayer.destroy();
    this.hub.destroy();
    this.#blendWatch?.disconnect();
    for (const s of this.#svgs) s.remove();
    this.#scaleListeners.clear();
    this.#viewListeners.clear();
  }
}
