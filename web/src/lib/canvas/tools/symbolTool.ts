// The symbol tool (modes "view" and "move"): selects symbols, moves the selected one
// with one commit, places symbols dragged out of the object picker, and nudges users
// who try to drag a symbol that is not selected. It also keeps the symbol layer and
// the zone layers up to date, dimmed while other tools draw.
import type { XY } from '../../drawing/types';
import type { SymbolObject } from '../../mission/model/drawingModel';
import type { ObjectType } from '../../mission/catalogue/objectTypes';
import { DragHintMemory, HINT_MOVE_PX, type DragHintBanner } from '../dragHint';
import type { ChainHandler } from '../handlerChain';
import { SizeSwitch } from '../sizeSwitch';
import type { HubEvent } from '../pointerHub';
import { clickOrDragMiddleware } from '../recogniser';
import type { SymbolLayer } from '../symbolLayer';
import { symbolRecords, svgOrigin, type SymbolRecord } from '../symbolRecords';
import type { ZoneLayer } from '../zoneLayer';
import type { Wind } from '../../drawing/hazards';
import type { PictogramInfo } from '../pictogramBitmaps';
import type { ToolContext } from './context';
import { StateTool, type ToolState } from './tool';

export type SelectionCallback = (
  selected: { id: string; properties: Record<string, unknown> } | undefined
) => void;

export interface SymbolToolOptions {
  layer: SymbolLayer;
  zones: { hazards: ZoneLayer[]; landing: ZoneLayer[]; group?: SVGGElement };
  onSelect: SelectionCallback;
  canSelect: boolean;
  markerSize(): number;
  wind(): Wind | undefined;
  pictogram(image: string): PictogramInfo | undefined;
  vectorUrl(image: string): string | undefined;
  typeLabel(type: ObjectType): string;
  /** Ids with writes not yet confirmed by the backend. */
  pendingIds(): ReadonlySet<string>;
  banner: DragHintBanner;
  /** Elements under a client point, topmost first. */
  elementsAt(x: number, y: number): Element[];
  mainSvg?: SVGSVGElement;
  /** Whether the mission shows tracked units (their dots before captions). */
  trackingOn?(): boolean;
}

type SymbolState = 'idle' | 'moving';

export const UNCOMMITTED_MS = 5000;
const RECHECK_MS = 1000;

export class SymbolTool extends StateTool<SymbolState> {
  readonly name = 'move';
  #selected: string | undefined;
  #move: { id: string; xOffset: number; yOffset: number; position: XY | undefined } | undefined;
  #insert: { object: SymbolObject; position: XY | undefined } | undefined;
  #records: SymbolRecord[] = [];
  /** Screen pixels per SVG unit when the symbols were last placed. */
  #drawnScale = 1;
  #memory = new DragHintMemory();
  #refusedPress:
    { ids: string[]; x: number; y: number; marked: boolean; pointerId: number } | undefined;
  #pendingSince = new Map<string, number>();
  #recheck: unknown;
  #mode = 'move';
  #remote = false;
  readonly #sizeSwitch: SizeSwitch;

  constructor(
    private readonly c: ToolContext,
    private readonly o: SymbolToolOptions
  ) {
    super(c.hub, c.timers, 'idle');
    this.#sizeSwitch = new SizeSwitch(c.timers, c.now, () => this.render(false));
  }

  get selectedId(): string | undefined {
    return this.#selected;
  }

  deselect(): void {
    this.transition('idle');
    this.#selected = undefined;
  }

  setSelectedObjectId(id: string | undefined): void {
    this.#selected = id;
    this.render(false);
  }

  onModeChange(mode: string): void {
    this.#mode = mode;
    const dampen =
      (mode === 'draw' || mode === 'erase' || mode === 'photo') &&
      !(globalThis as { __quorbelNoDampen?: boolean }).__quorbelNoDampen;
    this.o.layer.setDimmed(dampen);
    if (this.o.zones.group) this.o.zones.group.style.opacity = dampen ? '0.4' : '';
    if (this.o.mainSvg) this.o.mainSvg.style.zIndex = dampen ? '2' : '';
  }

  protected states(): Partial<Record<SymbolState, ToolState>> {
    return {
      moving: {
        exit: () => {
          this.#move = undefined;
          this.render(false);
        }
      }
    };
  }

  /** The symbols under a client point; several give the one nearest to the point first. */
  hitTest(x: number, y: number): string[] {
    const ids: string[] = [];
    for (const el of this.o.elementsAt(x, y)) {
      const id = el.closest?.('[data-object-id]')?.getAttribute('data-object-id');
      if (id && !ids.includes(id)) ids.push(id);
    }
    if (ids.length < 2) return ids;
    const at = this.c.toLocal(x, y);
    const origin = svgOrigin(this.c.projection);
    const d = (id: string) => {
      const r = this.#records.find((q) => q.id === id);
      return r
        ? Math.hypot(r.x + origin.x - at.x, r.y + origin.y - at.y)
        : Number.POSITIVE_INFINITY;
    };
    return ids.sort((a, b) => d(a) - d(b));
  }

  #symbol(id: string): SymbolObject | undefined {
    return this.c.model.getObjects().find((s) => s.id === id);
  }

  protected handlers(): ChainHandler[] {
    const move = clickOrDragMiddleware({
      threshold: 2,
      singlePointerOnly: true,
      filter: (e) => {
        if (e.ctrlKey) return false;
        const ids = this.hitTest(e.x, e.y);
        if (this.#selected && ids[0] === this.#selected) return true;
        this.#refusedPress = { ids, x: e.x, y: e.y, marked: false, pointerId: e.pointerId };
        return false;
      },
      onDragStart: (e) => this.#moveStart(e),
      onDragMove: (e) => this.#moveTo(e),
      onDragDone: () => this.#moveDone(),
      onClick: (e) => this.#toggle(this.hitTest(e.x, e.y)[0])
    });
    const hint: ChainHandler = {
      onPointerMove: (e) => {
        const p = this.#refusedPress;
        if (!p || p.marked || p.pointerId !== e.pointerId) return;
        if (Math.hypot(e.x - p.x, e.y - p.y) < HINT_MOVE_PX) return;
        p.marked = true;
        if (this.#memory.mark(p.ids, this.c.now())) this.o.banner.show();
      },
      onPointerUp: (e) => {
        if (this.#refusedPress?.pointerId === e.pointerId) this.#refusedPress = undefined;
      }
    };
    // Navigation keeps the moves of a pan from this recogniser, so a click is judged by
    // where the pointer went down and came up.
    let down: { x: number; y: number } | undefined;
    const click = clickOrDragMiddleware({
      threshold: 3,
      singlePointerOnly: true,
      onDown: (e) => (down = { x: e.x, y: e.y }),
      onClick: (e) => {
        if (!down || Math.hypot(e.x - down.x, e.y - down.y) > 3) return;
        const id = this.hitTest(e.x, e.y)[0];
        if (id) this.#toggle(id);
        else if (this.#selected !== undefined) {
          this.#selected = undefined;
          this.o.onSelect(undefined);
          this.render(false);
        }
      }
    });
    return [move, hint, this.c.panZoom, click];
  }

  #toggle(id: string | undefined): void {
    if (!id || !this.o.canSelect) return;
    this.#selected = this.#selected === id ? undefined : id;
    const s = this.#selected ? this.#symbol(this.#selected) : undefined;
    this.o.onSelect(
      s ? { id: s.id, properties: s.properties as Record<string, unknown> } : undefined
    );
    this.render(false);
  }

  #moveStart(e: HubEvent): void {
    const id = this.hitTest(e.x, e.y)[0];
    if (this.c.isReadOnly() || !id || id !== this.#selected) return;
    const s = this.#symbol(id);
    if (!s || s.gpsFix) return;
    const pos = (s.properties as { position?: XY }).position;
    const at = pos && this.c.projection.fromDrawingToContainer(pos);
    if (!at) return;
    const local = this.c.toLocal(e.x, e.y);
    this.transition('moving');
    this.#move = { id, xOffset: local.x - at.x, yOffset: local.y - at.y, position: undefined };
  }

  #moveTo(e: HubEvent): void {
    const m = this.#move;
    if (!m) return;
    const local = this.c.toLocal(e.x, e.y);
    m.position = this.c.projection.fromScreenToDrawing(local.x - m.xOffset, local.y - m.yOffset);
    this.render(false);
  }

  #moveDone(): void {
    const m = this.#move;
    if (m?.position && !this.c.isReadOnly()) {
      this.c.model.moveObject(m.id, m.position);
      this.c.model.commit();
    }
    this.transition('idle');
  }

  /** Starts inserting an unsaved symbol; it is drawn and follows `dragObject`. */
  addAndSelectObject(object: SymbolObject): void {
    this.#insert = { object, position: (object.properties as { position?: XY }).position };
    this.#selected = object.id;
    this.render(false);
  }

  /** Moves the symbol being inserted; with `final` it is stored, selected and the insertion ends. */
  dragObject(id: string, position: XY | undefined, final: boolean): void {
    const ins = this.#insert;
    if (!ins || ins.object.id !== id) return;
    if (position) ins.position = position;
    if (final) {
      this.#insert = undefined;
      if (ins.position && !this.c.isReadOnly()) {
        this.c.model.addObject(id, {
          ...(ins.object.properties as Record<string, unknown>),
          position: ins.position
        });
        this.c.model.commit();
        this.#selected = id;
        const s = this.#symbol(id);
        this.o.onSelect(
          s ? { id, properties: s.properties as Record<string, unknown> } : undefined
        );
      }
    }
    this.render(false);
  }

  /** Ends an insertion without storing (an aborted picker drag). */
  cancelInsert(): void {
    if (this.#insert && this.#selected === this.#insert.object.id) this.#selected = undefined;
    this.#insert = undefined;
    this.render(false);
  }

  #uncommitted(): (id: string) => boolean {
    const now = this.c.now();
    const pending = this.o.pendingIds();
    for (const id of [...this.#pendingSince.keys()])
      if (!pending.has(id)) this.#pendingSince.delete(id);
    for (const id of pending) if (!this.#pendingSince.has(id)) this.#pendingSince.set(id, now);
    if (this.#recheck !== undefined) this.c.timers.clearTimeout(this.#recheck);
    this.#recheck = undefined;
    if (pending.size > 0)
      this.#recheck = this.c.timers.setTimeout(() => this.render(false), RECHECK_MS);
    return (id) => {
      const since = this.#pendingSince.get(id);
      return since !== undefined && now - since >= UNCOMMITTED_MS;
    };
  }

  /**
   * Follows a camera move with the symbols as last drawn: the overlay moves, and at a new
   * zoom scales, as a whole until the next render places each symbol again.
   */
  followView(): void {
    const p = this.c.projection;
    this.o.layer.setOrigin(svgOrigin(p), p.getScreenPixelsPerSVGPixel() / this.#drawnScale);
  }

  /** Rebuilds the symbol records and updates the layers. */
  render(remote: boolean): void {
    // at a new zoom every symbol takes a new place: none glides
    remote &&= this.c.projection.getScreenPixelsPerSVGPixel() === this.#drawnScale;
    this.#remote = remote;
    const symbols = [...this.c.model.getObjects()];
    if (this.#insert)
      symbols.push({
        ...this.#insert.object,
        properties: {
          ...(this.#insert.object.properties as object),
          position: this.#insert.position
        }
      });
    if (this.#selected && !this.#insert && !symbols.some((s) => s.id === this.#selected)) {
      this.#selected = undefined;
      this.o.onSelect(undefined);
    }
    const p = this.c.projection;
    const uncommitted = this.#uncommitted();
    const records = symbolRecords({
      symbols,
      projection: p,
      markerSize: this.o.markerSize(),
      selectedId: this.#selected,
      draggedId: this.#move?.id ?? this.#insert?.object.id,
      draggedPosition: this.#move?.position ?? this.#insert?.position,
      pictogram: this.o.pictogram,
      vectorUrl: this.o.vectorUrl,
      uncommitted,
      remote,
      typeLabel: this.o.typeLabel,
      sizeState: (threshold, natural) => this.#sizeSwitch.state(threshold, natural),
      trackingOn: this.o.trackingOn?.() ?? false
    });
    this.#records = records;
    this.#drawnScale = p.getScreenPixelsPerSVGPixel();
    this.o.layer.setOrigin(svgOrigin(p));
    this.o.layer.render(records, this.o.markerSize());
    const { offsetX, offsetY } = p.getOffsets();
    const zoneOf = (s: SymbolObject, dragged: boolean) => {
      const props = s.properties as Record<string, unknown>;
      const pos = dragged
        ? (this.#move?.position ?? this.#insert?.position)
        : (props['position'] as XY | undefined);
      const q = pos && p.fromDrawingToSvg(pos);
      if (!q) return undefined;
      return {
        id: s.id,
        at: { x: q.x + offsetX, y: q.y + offsetY },
        scale: p.getMetersToDrawingScale(pos!),
        dangerInfo: props['dangerInfo'] as never,
        helicopterZones: (props['helicopterInfo'] as { zones?: string[] } | undefined)?.zones,
        glide: remote && !dragged,
        // faded while not yet sent, as its symbol is
        pending: uncommitted(s.id)
      };
    };
    const of = (type: string) =>
      symbols
        .filter((s) => (s.properties as { type?: string }).type === type)
        .map((s) => zoneOf(s, s.id === (this.#move?.id ?? this.#insert?.object.id)))
        .filter((z): z is NonNullable<typeof z> => !!z);
    const hazards = of('cbrne');
    const wind = p.hasPhysicalUnits() ? this.o.wind() : undefined;
    for (const l of this.o.zones.hazards)
      l.renderHazards(hazards, wind, p.getScreenPixelsPerSVGPixel());
    const landing = of('helicopter');
    for (const l of this.o.zones.landing) l.renderLandingSites(landing);
    void this.#mode;
    void this.#remote;
  }

  /** A square around the symbol in page coordinates. */
  getObjectScreenRect(
    id: string
  ): { left: number; top: number; right: number; bottom: number } | undefined {
    const r = this.#records.find((q) => q.id === id);
    const el = this.o.layer.elementOf(id);
    if (!r || !el) return undefined;
    const box = el.getBoundingClientRect();
    const cx = box.left + box.width / 2;
    const cy = box.top + box.height / 2;
    const half =
      r.form === 'photo' ? 31.4 : r.form === 'cbrne' || r.form === 'helicopter' ? 33 : 34;
    return { left: cx - half, top: cy - half, right: cx + half, bottom: cy + half };
  }

  get records(): readonly SymbolRecord[] {
    return this.#records;
  }

  destroy(): void {
    this.deactivate();
    if (this.#recheck !== undefined) this.c.timers.clearTimeout(this.#recheck);
    this.#sizeSwitch.destroy();
    this.o.layer.destroy();
    for (const l of [...this.o.zones.hazards, ...this.o.zones.landing]) l.destroy();
  }
}
