// The stored form of a drawing network, as the canvas's drawing model reads and
// writes it; other clients may have written anything into it.
import type {
  DrawingModel,
  DrawingProperties as StoredDrawing
} from '../mission/model/drawingModel';

export type {
  CurveOffset,
  DrawingEdge,
  DrawingModel,
  DrawingNode,
  EdgeToRemove,
  EdgeToSet,
  NodeShow
} from '../mission/model/drawingModel';

/** Drawing properties as read: every member may be missing. */
export type DrawingProperties = Partial<StoredDrawing>;

/** A drawing as the canvas model hands it out. */
export interface Drawing {
  id: string;
  properties: DrawingProperties;
}

export interface XY {
  x: number;
  y: number;
}

/** What the drawing edits need of the canvas's drawing model. */
export type DrawingWriter = Pick<
  DrawingModel,
  'getDrawings' | 'addDrawing' | 'updateDrawing' | 'setNodePump' | 'commit'
>;
