// The stored form of a drawing network, as other clients may have written it.

export interface CurveOffset {
  dx: number;
  dy: number;
}

export type ShowFlag = 'first' | 'last' | 'rdp' | 'manual' | 'hide';

export interface DrawingNode {
  x?: number;
  y?: number;
  lat?: number;
  lng?: number;
  /** The one neighbour whose edge this node holds (a compact edge). */
  n?: string;
  elevation?: number;
  pump?: boolean;
  show?: ShowFlag | string;
  [member: string]: unknown;
}

export interface DrawingEdge {
  width?: number;
  lineType?: string;
  cp1?: CurveOffset;
  cp2?: CurveOffset;
  /** Set by readers for an edge held in a node's `n`. */
  storedInNode?: string;
}

export interface DrawingProperties {
  nodes?: Record<string, DrawingNode>;
  edges?: Record<string, DrawingEdge>;
  stroke?: string;
  strokeWidth?: number;
  canvasId?: string;
}

/** A drawing as the canvas model hands it out. */
export interface Drawing {
  id: string;
  properties: DrawingProperties;
}

export interface XY {
  x: number;
  y: number;
}

/** An edge to write: the attributes that are defined are written. */
export interface EdgeToSet {
  from: string;
  to: string;
  width?: number;
  lineType?: string;
  cp1?: CurveOffset;
  cp2?: CurveOffset;
}

export interface EdgeToRemove {
  from: string;
  to: string;
  storedInNode?: string;
}

/** What the drawing code needs of the canvas's drawing model. */
export interface DrawingWriter {
  getDrawings(): Drawing[];
  addDrawing(
    id: string,
    body: {
      nodes: Record<string, DrawingNode>;
      edges: Record<string, DrawingEdge>;
      stroke: string;
      strokeWidth?: number;
    }
  ): void;
  updateDrawing(
    drawingId: string,
    removedNodeIds: string[],
    changedNodes: Record<string, DrawingNode>,
    edgesToSet: EdgeToSet[],
    edgesToRemove: EdgeToRemove[]
  ): void;
  setNodePump(drawingId: string, nodeId: string, on: boolean): void;
  commit(): void;
}
