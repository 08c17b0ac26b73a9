// What every tool of one canvas editor shares: the hub, the projection, the drawing
// model (the only writer), the drawing layer and the navigation handler.
import type { DrawingModel } from '../../mission/model/drawingModel';
import type { CanvasProjection } from '../../mission/model/projection';
import type { DrawingLayer } from '../drawingLayer';
import type { ChainHandler } from '../handlerChain';
import type { PointerHub } from '../pointerHub';
import type { Timers } from './tool';
import type { XY } from '../../drawing/types';
import type { Locale } from '../../i18n/locale.svelte';

export interface ToolContext {
  hub: PointerHub;
  timers: Timers;
  now(): number;
  projection: CanvasProjection;
  model: DrawingModel;
  isReadOnly(): boolean;
  layer: DrawingLayer;
  /** The always-last navigation handler (pan and pinch). */
  panZoom: ChainHandler;
  /** Client pixels to container pixels. */
  toLocal(x: number, y: number): XY;
  /** Client pixels to a drawing point; none while the view is not set. */
  toDrawing(x: number, y: number): XY | undefined;
  setCursor(cursor: string): void;
  /** The interface's language, for the numbers tools write. */
  locale?(): Locale;
  random?: () => number;
}

/** Screen pixels in the projection's drawing units. */
export const pixels = (c: ToolContext, px: number): number =>
  px / c.projection.getScreenPixelsPerSVGPixel();
