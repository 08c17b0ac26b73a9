// The scale tool of a floor plan: a dashed line drawn (or its ends moved) over the
// plan; the plan's editor asks for the line's length and stores the reference.
import { fixed, numberLocale } from '../../drawing/measure';
import type { XY } from '../../drawing/types';
import type { Locale } from '../../i18n/locale.svelte';
import type { ChainHandler } from '../handlerChain';
import type { HubEvent } from '../pointerHub';
import { clickOrDragMiddleware } from '../recogniser';
import { setAttrs, svgEl } from '../keyed';
import type { ToolContext } from './context';
import { StateTool, type ToolState } from './tool';

export interface ScaleReference {
  p1: XY;
  p2: XY;
  distanceMeters: number;
}

export interface ScaleToolHost {
  getReference(): ScaleReference | undefined;
  /** A new line (or a click on the existing one): ask for its length. */
  askDistance(p1: XY, p2: XY, current?: number): void;
  /** An end was moved: store the new ends, the distance stays. */
  moveEnds(p1: XY, p2: XY): void;
}

/** The distance text of the label at the line's midpoint. */
export function formatScaleDistance(metres: number, locale: Locale = 'en'): string {
  if (metres >= 1000) return `${unrounded(metres / 1000, locale)} km`;
  if (metres < 1) return `${Math.round(metres * 100)} cm`;
  if (metres < 10) return `${fixed(metres, 1, locale)} m`;
  return `${Math.round(metres)} m`;
}

const unroundedFormats = new Map<string, Intl.NumberFormat>();

/** The number as it is, up to the platform's 20 decimals, without grouping. */
function unrounded(n: number, locale: Locale): string {
  const tag = numberLocale(locale);
  let format = unroundedFormats.get(tag);
  if (!format) {
    format = new Intl.NumberFormat(tag, { useGrouping: false, maximumFractionDigits: 20 });
    unroundedFormats.set(tag, format);
  }
  return format.format(n);
}

type ScaleState = 'idle' | 'drawing' | 'movingEnd';

export class ScaleTool extends StateTool<ScaleState> {
  readonly name = 'scale';
  #draft: { p1: XY; p2: XY } | undefined;
  /** A new line whose length the host is asking for: shown until the request ends. */
  #pending: { p1: XY; p2: XY } | undefined;
  #end: 0 | 1 | undefined;
  #group: SVGGElement | undefined;
  /** The cursor this tool last set while active. */
  #cursor: string | undefined;

  constructor(
    private readonly c: ToolContext,
    private readonly host: ScaleToolHost,
    private readonly overlay?: SVGGElement
  ) {
    super(c.hub, c.timers, 'idle');
  }

  protected override onActivate(): void {
    this.#cursor = undefined;
    if (this.overlay) {
      this.#group = svgEl(this.overlay.ownerDocument, 'g', { class: 'scale-overlay' });
      this.overlay.appendChild(this.#group);
    }
    this.render();
  }
  protected override onDeactivate(): void {
    this.#pending = undefined;
    this.#cursor = undefined;
    this.c.setCursor('');
    this.#group?.remove();
    this.#group = undefined;
  }

  /** The host's distance request ended (saved or cancelled): the pending line goes. */
  endDistanceRequest(): void {
    this.#pending = undefined;
    this.render();
  }

  /** While active: the crosshair only while a new line can be drawn (no reference, none pending). */
  #followCursor(): void {
    if (!this.active) return;
    const cursor = !this.#pending && !this.host.getReference() ? 'crosshair' : '';
    if (cursor === this.#cursor) return;
    this.#cursor = cursor;
    this.c.setCursor(cursor);
  }

  protected states(): Partial<Record<ScaleState, ToolState>> {
    return {
      drawing: { exit: () => (this.#draft = undefined) },
      movingEnd: {
        exit: () => {
          this.#draft = undefined;
          this.#end = undefined;
        }
      }
    };
  }

  #screen(p: XY): XY {
    return this.c.projection.fromDrawingToContainer(p) ?? { x: 0, y: 0 };
  }

  #nearEnd(e: HubEvent, ref: ScaleReference): 0 | 1 | undefined {
    const at = this.c.toLocal(e.x, e.y);
    const d = [ref.p1, ref.p2].map((p) => {
      const s = this.#screen(p);
      return Math.hypot(s.x - at.x, s.y - at.y);
    });
    if (d[0]! <= 20 && d[0]! <= d[1]!) return 0;
    if (d[1]! <= 20) return 1;
    return undefined;
  }

  protected handlers(): ChainHandler[] {
    const draw = clickOrDragMiddleware({
      threshold: 5,
      singlePointerOnly: true,
      filter: () => !this.host.getReference() && !this.#pending,
      onDragStart: (_e, start) => {
        const p = this.c.toDrawing(start.x, start.y);
        if (!p) return;
        this.transition('drawing');
        this.#draft = { p1: p, p2: p };
      },
      onDragMove: (e) => {
        const q = this.c.toDrawing(e.x, e.y);
        if (this.#draft && q) this.#draft.p2 = q;
        this.render();
      },
      onDragSuccess: () => {
        const d = this.#draft;
        if (d && Math.hypot(d.p2.x - d.p1.x, d.p2.y - d.p1.y) > 5) {
          this.#pending = { p1: d.p1, p2: d.p2 };
          this.host.askDistance(d.p1, d.p2);
        }
      },
      onDragDone: () => {
        this.transition('idle');
        this.render();
      }
    });
    const edit = clickOrDragMiddleware({
      threshold: 3,
      singlePointerOnly: true,
      filter: (e) => {
        const ref = this.host.getReference();
        if (!ref) return false;
        if (this.#nearEnd(e, ref) !== undefined) return true;
        const mid = this.#screen({ x: (ref.p1.x + ref.p2.x) / 2, y: (ref.p1.y + ref.p2.y) / 2 });
        const at = this.c.toLocal(e.x, e.y);
        return Math.hypot(mid.x - at.x, mid.y - at.y) <= 30;
      },
      onDragStart: (e) => {
        const ref = this.host.getReference();
        const end = ref && this.#nearEnd(e, ref);
        if (!ref || end === undefined) return;
        this.transition('movingEnd');
        this.#end = end;
        this.#draft = { p1: ref.p1, p2: ref.p2 };
      },
      onDragMove: (e) => {
        const q = this.c.toDrawing(e.x, e.y);
        if (!this.#draft || this.#end === undefined || !q) return;
        if (this.#end === 0) this.#draft.p1 = q;
        else this.#draft.p2 = q;
        this.render();
      },
      onDragSuccess: () => {
        if (this.#draft) this.host.moveEnds(this.#draft.p1, this.#draft.p2);
      },
      onDragDone: () => {
        this.transition('idle');
        this.render();
      },
      onClick: () => {
        const ref = this.host.getReference();
        if (ref) this.host.askDistance(ref.p1, ref.p2, ref.distanceMeters);
      }
    });
    return [draw, edit, this.c.panZoom];
  }

  /** Draws the reference (or the line being drawn) in screen pixels. */
  render(): void {
    this.#followCursor();
    const g = this.#group;
    if (!g) return;
    const ref = this.host.getReference();
    const line = this.#draft ?? this.#pending ?? ref;
    g.textContent = '';
    if (!line) return;
    const doc = g.ownerDocument;
    const a = this.#screen(line.p1);
    const b = this.#screen(line.p2);
    const seg = (attrs: Record<string, string | number>) =>
      g.appendChild(svgEl(doc, 'line', { x1: a.x, y1: a.y, x2: b.x, y2: b.y, ...attrs }));
    seg({ stroke: 'black', 'stroke-width': 4, 'stroke-dasharray': '8 6' });
    seg({ stroke: 'white', 'stroke-width': 2, 'stroke-dasharray': '8 6' });
    for (const p of [a, b]) {
      const x = svgEl(doc, 'g', { class: 'scale-end', style: 'cursor: grab' });
      for (const [w, colour] of [
        [4, 'black'],
        [2, 'white']
      ] as const)
        for (const [dx, dy] of [
          [7, 7],
          [7, -7]
        ] as const)
          x.appendChild(
            svgEl(doc, 'line', {
              x1: p.x - dx,
              y1: p.y - dy,
              x2: p.x + dx,
              y2: p.y + dy,
              stroke: colour,
              'stroke-width': w
            })
          );
      g.appendChild(x);
    }
    const metres = this.#pending ? undefined : ref?.distanceMeters;
    if (metres === undefined) return;
    const text = formatScaleDistance(metres, this.c.locale?.() ?? 'en');
    const label = svgEl(doc, 'g', {
      class: 'scale-label',
      transform: `translate(${(a.x + b.x) / 2} ${(a.y + b.y) / 2})`
    });
    const w = text.length * 13 * 0.6 + 16;
    label.appendChild(
      svgEl(doc, 'rect', {
        x: -w / 2,
        y: -10.5,
        width: w,
        height: 21,
        rx: 4,
        fill: 'rgba(0,0,0,0.75)'
      })
    );
    const t = svgEl(doc, 'text', {
      fill: 'white',
      'font-weight': 'bold',
      'font-size': 13,
      'text-anchor': 'middle',
      y: 4.5
    });
    t.textContent = text;
    label.appendChild(t);
    g.appendChild(label);
    setAttrs(g, {});
  }
}
