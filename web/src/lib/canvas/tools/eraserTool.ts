// The eraser: a disc of 50 screen pixels erases drawings of the entry chosen last
// before it, at the press and along the drag; the press or drag commits once.
import { eraseDisc } from '../../drawing/erase';
import { DEFAULT_PALETTE_ENTRY, type PaletteEntry } from '../../mission/catalogue/palette';
import type { ChainHandler } from '../handlerChain';
import type { HubEvent } from '../pointerHub';
import { clickOrDragMiddleware } from '../recogniser';
import { svgEl } from '../keyed';
import type { ToolContext } from './context';
import { StateTool, type ToolState } from './tool';

export const ERASER_RADIUS_PX = 50;

type EraseState = 'idle' | 'erasing';

export class EraserTool extends StateTool<EraseState> {
  readonly name = 'erase';
  #entry: PaletteEntry = DEFAULT_PALETTE_ENTRY;
  #changed = 0;
  #cursor: SVGCircleElement | undefined;
  #removeHover: (() => void) | undefined;

  constructor(
    private readonly c: ToolContext,
    private readonly cursorParent?: SVGGElement,
    private readonly container?: HTMLElement
  ) {
    super(c.hub, c.timers, 'idle');
  }

  setPaletteChoice(entry: PaletteEntry): void {
    if (entry.type !== 'eraser') this.#entry = entry;
  }
  get paletteId(): string {
    return this.#entry.paletteEntryId;
  }

  protected override onActivate(): void {
    this.c.setCursor('none');
    const parent = this.cursorParent;
    const el = this.container;
    if (!parent || !el) return;
    const circle = svgEl(parent.ownerDocument, 'circle', {
      class: 'eraser-cursor',
      stroke: '#333333',
      'stroke-width': 3,
      opacity: 0.7,
      fill: 'none',
      'vector-effect': 'non-scaling-stroke',
      visibility: 'hidden'
    });
    parent.appendChild(circle);
    this.#cursor = circle;
    const move = (e: PointerEvent) => {
      if (e.pointerType === 'mouse') this.#showCursor(e.clientX, e.clientY);
    };
    const leave = () => circle.setAttribute('visibility', 'hidden');
    el.addEventListener('pointermove', move);
    el.addEventListener('pointerleave', leave);
    this.#removeHover = () => {
      el.removeEventListener('pointermove', move);
      el.removeEventListener('pointerleave', leave);
    };
  }
  protected override onDeactivate(): void {
    this.c.setCursor('');
    this.#removeHover?.();
    this.#removeHover = undefined;
    this.#cursor?.remove();
    this.#cursor = undefined;
  }

  #showCursor(x: number, y: number): void {
    const c = this.#cursor;
    const p = this.c.toDrawing(x, y);
    if (!c || !p) return;
    const { offsetX, offsetY } = this.c.projection.getOffsets();
    const q = this.c.projection.fromDrawingToSvg(p)!;
    c.setAttribute('cx', String(q.x + offsetX));
    c.setAttribute('cy', String(q.y + offsetY));
    c.setAttribute('r', String(ERASER_RADIUS_PX / this.c.projection.getScreenPixelsPerSVGPixel()));
    c.setAttribute('visibility', 'visible');
  }

  protected states(): Partial<Record<EraseState, ToolState>> {
    return {
      erasing: {
        enter: () => (this.#changed = 0),
        // Leaving the erase, however it ends, commits what it erased.
        exit: () => {
          if (this.#changed > 0) this.c.model.commit();
          this.#changed = 0;
          this.c.layer.render(true);
        }
      }
    };
  }

  protected handlers(): ChainHandler[] {
    return [
      clickOrDragMiddleware({
        threshold: 0,
        singlePointerOnly: true,
        filter: (e) => !e.ctrlKey,
        onDown: (e) => {
          if (this.c.isReadOnly()) return;
          this.transition('erasing');
          this.#erase(e);
        },
        onDragMove: (e) => this.#erase(e),
        onDragDone: () => this.#end(),
        onClick: () => this.#end()
      }),
      this.c.panZoom
    ];
  }

  #end(): void {
    this.transition('idle');
    if (this.#cursor && this.c.hub.getState().size <= 1)
      this.#cursor.setAttribute('visibility', 'hidden');
  }

  #erase(e: HubEvent): void {
    if (this.state !== 'erasing') return;
    const centre = this.c.toDrawing(e.x, e.y);
    if (!centre) return;
    if (e.pointerType === 'mouse') this.#showCursor(e.x, e.y);
    const radius = ERASER_RADIUS_PX / (100 * this.c.projection.getScreenPixelsPerCm());
    this.#changed += eraseDisc(
      this.c.model,
      this.c.projection,
      centre,
      radius,
      this.#entry.paletteEntryId,
      this.c.random
    );
    this.c.layer.render();
  }
}
