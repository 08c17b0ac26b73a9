// The draw tool: a free-hand or line stroke per drag, stored as one change and one
// commit when the drag ends (also when a second finger aborts it), and, on the
// firehose in pump handling, a 500 ms hold that toggles a pump.
import { pumpLongPress } from '../../drawing/handles';
import { StrokeBuilder } from '../../drawing/strokeBuilder';
import { DEFAULT_PALETTE_ENTRY, type PaletteEntry } from '../../mission/catalogue/palette';
import type { ChainHandler } from '../handlerChain';
import type { HubEvent } from '../pointerHub';
import { clickOrDragMiddleware, type Recogniser } from '../recogniser';
import { snapRadius } from '../snap';
import type { Stiffness } from '../paintState';
import { pixels, type ToolContext } from './context';
import { StateTool, type ToolState } from './tool';

export const PUMP_HOLD_MS = 500;
export const PUMP_SLOP_PX = 10;
export const FINISH_MS = 500;

type DrawState = 'idle' | 'stroke' | 'pumpHold';

export class DrawTool extends StateTool<DrawState> {
  readonly name = 'draw';
  #entry: PaletteEntry = DEFAULT_PALETTE_ENTRY;
  #stiffness: Stiffness = 'auto';
  #pump = false;
  #builder: StrokeBuilder | undefined;
  #run = 0;
  #press: { x: number; y: number; point: { x: number; y: number } } | undefined;
  #recogniser: Recogniser | undefined;

  constructor(private readonly c: ToolContext) {
    super(c.hub, c.timers, 'idle');
  }

  setPaletteChoice(entry: PaletteEntry): void {
    this.#entry = entry;
  }
  setStiffness(s: Stiffness): void {
    this.#stiffness = s;
  }
  setPumpMode(on: boolean): void {
    if (on === this.#pump) return;
    this.#pump = on;
    this.transition('idle'); // a running stroke is discarded
  }
  get pumpMode(): boolean {
    return this.#pump;
  }

  protected override onActivate(): void {
    this.c.setCursor('crosshair');
    this.c.layer.setOnAnimationFrame(() => this.#preview());
  }
  protected override onDeactivate(): void {
    this.c.setCursor('');
    this.c.layer.setOnAnimationFrame(undefined);
    this.c.layer.cancelTransientsByPrefix(`stroke-${this.#run}:`);
  }

  protected states(): Partial<Record<DrawState, ToolState>> {
    return {
      idle: {
        enter: () => {
          this.#builder?.reset();
          this.#builder = undefined;
          this.#press = undefined;
          this.c.layer.setDraftDrawing(undefined);
          this.c.layer.setDraftLine(undefined);
          this.c.layer.setTransientSegments([]);
          this.c.layer.render();
        }
      },
      pumpHold: {
        enter: () => this.timer(PUMP_HOLD_MS, () => this.#togglePump())
      }
    };
  }

  protected handlers(): ChainHandler[] {
    this.#recogniser = clickOrDragMiddleware({
      threshold: 0,
      singlePointerOnly: true,
      filter: (e) => !e.ctrlKey,
      onDown: (e) => this.#down(e),
      onDragStart: (e, start) => this.#dragStart(e, start),
      onDragMove: (e) => this.#dragMove(e),
      onDragDone: () => this.#dragDone(),
      onClick: () => this.transition('idle')
    });
    return [this.#recogniser, this.c.panZoom];
  }

  #down(e: HubEvent): void {
    if (!this.#pump) return;
    const point = this.c.toDrawing(e.x, e.y);
    if (!point) return;
    this.#press = { x: e.x, y: e.y, point };
    this.transition('pumpHold');
  }

  #togglePump(): void {
    const press = this.#press;
    this.transition('idle');
    if (!press || this.c.isReadOnly()) return;
    pumpLongPress(
      this.c.model,
      press.point,
      { pick: pixels(this.c, 20), onePixel: pixels(this.c, 1) },
      this.c.random
    );
    this.c.layer.render(true);
  }

  #dragStart(e: HubEvent, start: { x: number; y: number }): void {
    if (this.#pump || this.c.isReadOnly()) return;
    const p = this.c.projection;
    const point = this.c.toDrawing(start.x, start.y);
    if (!point) return;
    const entry = this.#entry;
    const texture = entry.type === 'texture';
    const special = entry.type === 'special';
    this.#builder = new StrokeBuilder({
      model: this.c.model,
      fromContainer: (x, y) => p.fromScreenToDrawing(x, y),
      gesturePoint: (q) => ({
        ...(p.fromDrawingToContainer(q) ?? { x: 0, y: 0 }),
        t: this.c.now()
      }),
      getSnapRadius: () => snapRadius(p),
      stiffness: this.#stiffness === 'line' ? 'line' : 'free',
      stroke: entry.paletteEntryId,
      strokeWidth: texture ? 20 / p.getScreenPixelsPerCm() : undefined,
      moveThreshold: 5 / (100 * p.getScreenPixelsPerCm()),
      rawPolyline: texture,
      straightEdgesOnly: special,
      splitOnIntersection: !special,
      random: this.c.random
    });
    this.#run++;
    this.#builder.begin(point);
    this.transition('stroke');
    void e;
  }

  #dragMove(e: HubEvent): void {
    if (this.#pump) {
      if (this.#press && Math.hypot(e.x - this.#press.x, e.y - this.#press.y) > PUMP_SLOP_PX)
        this.transition('idle');
      return;
    }
    const b = this.#builder;
    if (!b || this.state !== 'stroke') return;
    const point = this.c.toDrawing(e.x, e.y);
    if (!point) return;
    if (this.#stiffness === 'line') {
      b.setDraftNode(point);
      const line = b.draftLine;
      this.c.layer.setDraftLine(line && { ...line, stroke: this.#entry.paletteEntryId });
    } else {
      const local = this.c.toLocal(e.x, e.y);
      b.addFreehandPoint(point, { x: local.x, y: local.y, t: e.time });
      if (this.#entry.type === 'texture')
        this.c.layer.setDraftDrawing({
          id: '__draft__',
          properties: draftOf(b.line, this.#entry.paletteEntryId)
        });
      else this.#preview();
    }
    this.c.layer.render();
  }

  #preview(): void {
    const b = this.#builder;
    if (!b) return;
    const style = { stroke: this.#entry.colorCode ?? 'red' };
    b.updateTransientAnimations(this.#run, this.c.layer, style, 250);
    this.c.layer.setTransientSegments(b.getTransientSegments(this.#run, style));
  }

  #dragDone(): void {
    if (this.#pump) {
      this.transition('idle');
      return;
    }
    const b = this.#builder;
    if (!b || this.state !== 'stroke') return this.transition('idle');
    this.#builder = undefined; // the idle state must not reset the stroke being stored
    if (this.#stiffness === 'line') b.commitDraftNode();
    const run = this.#run;
    const style = { stroke: this.#entry.colorCode ?? 'red' };
    this.transition('idle');
    // Fewer than two nodes: finish discards the stroke (a drawing made for it still goes out).
    b.finish({
      renderer: this.c.layer,
      style,
      run,
      durationMs: FINISH_MS,
      onCommitted: () => this.c.layer.render(true)
    });
    this.c.layer.render(true);
  }
}

function draftOf(line: { x: number; y: number }[], stroke: string) {
  const nodes: Record<string, { x: number; y: number }> = {};
  const edges: Record<string, object> = {};
  line.forEach((p, i) => {
    const id = String(i).padStart(5, '0');
    nodes[id] = p;
    if (i > 0) edges[`${String(i - 1).padStart(5, '0')}>${id}`] = {};
  });
  return { nodes, edges, stroke };
}
