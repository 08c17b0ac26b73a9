// The stroke previews' canvas: a 2D canvas over the drawings that shows the strokes being
// drawn and their settling. Drawing into it changes its own picture only, so a preview
// frame leaves the page's paint, layering and commit of everything else as they were.
import type { XY } from '../drawing/types';

/** One preview stroke in container pixels: a white border under the coloured line. */
export interface PreviewStroke {
  points: readonly XY[];
  stroke: string;
  width: number;
  borderWidth: number;
}

/** The previews' borders are shown at this opacity, as one layer under the lines. */
const BORDER_OPACITY = 0.6;

export class PreviewCanvas {
  readonly element: HTMLCanvasElement;
  readonly #context: CanvasRenderingContext2D;
  readonly #observer: ResizeObserver | undefined;
  /** The canvas's size in device pixels and its device pixels per CSS pixel. */
  #size = { width: 0, height: 0, ratio: 1 };
  #shown: readonly PreviewStroke[] = [];
  #blank = true;

  /** A preview canvas in `doc`, or none where the page cannot draw into a 2D canvas. */
  static create(doc: Document): PreviewCanvas | undefined {
    const win = doc.defaultView;
    if (!win || typeof win.CanvasRenderingContext2D !== 'function') return undefined;
    const element = doc.createElement('canvas');
    const context = element.getContext('2d');
    return context ? new PreviewCanvas(element, context) : undefined;
  }

  private constructor(element: HTMLCanvasElement, context: CanvasRenderingContext2D) {
    this.element = element;
    this.#context = context;
    element.className = 'editor-canvas-previews';
    element.setAttribute('aria-hidden', 'true');
    Object.assign(element.style, {
      position: 'absolute',
      left: '0',
      top: '0',
      width: '100%',
      height: '100%',
      pointerEvents: 'none'
    });
    // Its size comes from the layout as it happens, never read from it during a render.
    const Observer = element.ownerDocument.defaultView?.ResizeObserver;
    this.#observer =
      Observer &&
      new Observer(([entry]) => {
        if (!entry) return;
        const ratio = element.ownerDocument.defaultView?.devicePixelRatio ?? 1;
        const box = entry.devicePixelContentBoxSize?.[0];
        const width = box ? box.inlineSize : Math.round(entry.contentRect.width * ratio);
        const height = box ? box.blockSize : Math.round(entry.contentRect.height * ratio);
        if (
          width === this.#size.width &&
          height === this.#size.height &&
          ratio === this.#size.ratio
        )
          return;
        this.#size = { width, height, ratio };
        element.width = width;
        element.height = height;
        this.#blank = true;
        this.#paint(this.#shown);
      });
    this.#observer?.observe(element);
  }

  /** Shows these strokes in place of those shown before. */
  draw(strokes: readonly PreviewStroke[]): void {
    this.#shown = strokes;
    this.#paint(strokes);
  }

  #paint(strokes: readonly PreviewStroke[]): void {
    const c = this.#context;
    const { width, height, ratio } = this.#size;
    if (width === 0 || height === 0) return;
    if (strokes.length === 0 && this.#blank) return;
    c.setTransform(1, 0, 0, 1, 0, 0);
    c.clearRect(0, 0, width, height);
    this.#blank = strokes.length === 0;
    if (this.#blank) return;
    c.setTransform(ratio, 0, 0, ratio, 0, 0);
    c.lineCap = 'round';
    c.lineJoin = 'round';
    const line = (points: readonly XY[]) => {
      const path = new Path2D();
      points.forEach((q, i) => (i === 0 ? path.moveTo(q.x, q.y) : path.lineTo(q.x, q.y)));
      return path;
    };
    const paths = strokes.map((s) => (s.points.length < 2 ? undefined : line(s.points)));
    // The borders as one layer: where two overlap the layer is not darker.
    const byWidth = new Map<number, Path2D>();
    strokes.forEach((s, i) => {
      const p = paths[i];
      if (!p) return;
      const all = byWidth.get(s.borderWidth) ?? new Path2D();
      all.addPath(p);
      byWidth.set(s.borderWidth, all);
    });
    c.globalAlpha = BORDER_OPACITY;
    c.strokeStyle = 'white';
    for (const [w, p] of byWidth) {
      c.lineWidth = w;
      c.stroke(p);
    }
    c.globalAlpha = 1;
    strokes.forEach((s, i) => {
      const p = paths[i];
      if (!p) return;
      c.strokeStyle = s.stroke;
      c.lineWidth = s.width;
      c.stroke(p);
    });
  }

  destroy(): void {
    this.#observer?.disconnect();
    this.element.remove();
  }
}
