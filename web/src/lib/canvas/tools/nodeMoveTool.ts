// Moving drawing nodes: a drag from within 20 px of a visible node of the current
// entry moves it and its neighbours (never across another edge), written on release;
// a 500 ms hold without 3 px of movement hides or adds the handle there.
import { analyzeDrawing, visibleNodeIds } from '../../drawing/graph';
import { findClosestNode, handleLongPress } from '../../drawing/handles';
import {
  commitMove,
  CrossingLimit,
  getAffectedNodesForDrag,
  positionAt
} from '../../drawing/nodeMove';
import type { Drawing, XY } from '../../drawing/types';
import { DEFAULT_PALETTE_ENTRY, type PaletteEntry } from '../../mission/catalogue/palette';
import type { ChainHandler } from '../handlerChain';
import type { HubEvent } from '../pointerHub';
import { clickOrDragMiddleware } from '../recogniser';
import { pixels, type ToolContext } from './context';
import { StateTool, type ToolState } from './tool';

export const HOLD_MS = 500;

type MoveState = 'idle' | 'pressing' | 'held' | 'dragging';

interface Drag {
  drawingId: string;
  start: XY;
  limit: CrossingLimit;
  offset: XY;
}

export const visibleNodes = (d: Drawing): { id: string; x: number; y: number }[] => {
  const g = analyzeDrawing(d.properties ?? {});
  return [...visibleNodeIds(g)]
    .map((id) => g.nodes.get(id)!)
    .map((n) => ({ id: n.id, x: n.x, y: n.y }));
};

export class NodeMoveTool extends StateTool<MoveState> {
  readonly name = 'draw-move';
  #entry: PaletteEntry = DEFAULT_PALETTE_ENTRY;
  #press: XY | undefined;
  #drag: Drag | undefined;

  constructor(private readonly c: ToolContext) {
    super(c.hub, c.timers, 'idle');
  }

  setPaletteChoice(entry: PaletteEntry): void {
    this.#entry = entry;
    this.c.layer.setMovePaletteFilter(entry.paletteEntryId);
  }

  protected override onActivate(): void {
    this.c.setCursor('grab');
    this.c.layer.setShowNodeHandles(true, visibleNodes);
    this.c.layer.setMovePaletteFilter(this.#entry.paletteEntryId);
    this.c.layer.render();
  }
  protected override onDeactivate(): void {
    this.c.setCursor('');
    this.c.layer.setShowNodeHandles(false);
    this.c.layer.render();
  }

  protected states(): Partial<Record<MoveState, ToolState>> {
    return {
      pressing: {
        enter: () => this.timer(HOLD_MS, () => this.#hold())
      },
      dragging: {
        exit: () => {
          this.#drag = undefined;
          this.c.layer.setNodePositionOverrides(undefined);
          this.c.layer.render(true);
        }
      }
    };
  }

  protected handlers(): ChainHandler[] {
    return [
      clickOrDragMiddleware({
        threshold: 3,
        singlePointerOnly: true,
        filter: (e) => !e.ctrlKey,
        onDown: (e) => {
          const p = this.c.toDrawing(e.x, e.y);
          if (!p) return;
          this.#press = p;
          this.transition('pressing');
        },
        onDragStart: (e) => this.#dragStart(e),
        onDragMove: (e) => this.#dragMove(e),
        onDragSuccess: () => this.#commit(),
        onDragDone: () => this.transition('idle'),
        onClick: () => this.transition('idle')
      }),
      this.c.panZoom
    ];
  }

  #hold(): void {
    const p = this.#press;
    this.transition('held'); // the click that ends the hold does nothing more
    if (!p || this.c.isReadOnly()) return;
    handleLongPress(
      this.c.model,
      this.#entry.paletteEntryId,
      p,
      { pick: pixels(this.c, 20), onePixel: pixels(this.c, 1) },
      this.c.random
    );
    this.c.layer.render(true);
  }

  #dragStart(e: HubEvent): void {
    if (this.state === 'held' || this.c.isReadOnly()) return this.transition('idle');
    const p = this.#press;
    this.transition('idle');
    if (!p) return;
    const drawings = this.c.model.getDrawings();
    const hit = findClosestNode(drawings, p, pixels(this.c, 20), this.#entry.paletteEntryId);
    if (!hit) return; // the drag moves nothing and, one pointer being the recogniser's, does not pan
    const d = drawings.find((x) => x.id === hit.drawingId)!;
    const graph = analyzeDrawing(d.properties ?? {});
    const affected = getAffectedNodesForDrag(d.properties ?? {}, hit.nodeId, graph);
    this.#drag = {
      drawingId: d.id,
      start: p,
      limit: new CrossingLimit(graph, affected),
      offset: { x: 0, y: 0 }
    };
    this.transition('dragging');
    void e;
  }

  #dragMove(e: HubEvent): void {
    const drag = this.#drag;
    if (!drag || this.state !== 'dragging') return;
    const q = this.c.toDrawing(e.x, e.y);
    if (!q) return;
    const wanted = { x: q.x - drag.start.x, y: q.y - drag.start.y };
    drag.offset = drag.limit.limit(drag.offset, wanted, {
      visibleClearance: pixels(this.c, 2),
      otherClearance: 0
    });
    const positions = new Map(drag.limit.affected.map((a) => [a.id, positionAt(a, drag.offset)]));
    this.c.layer.setNodePositionOverrides(drag.drawingId, positions);
    this.c.layer.render();
  }

  #commit(): void {
    const drag = this.#drag;
    if (!drag) return;
    const offset = drag.limit.limit(drag.offset, drag.offset, {
      visibleClearance: pixels(this.c, 2),
      otherClearance: pixels(this.c, 0.001)
    });
    commitMove(this.c.model, drag.drawingId, drag.limit.affected, offset);
  }
}
