// Small drawings built from coordinates and the committed traces, for the drawing tests.
import { readFileSync } from 'node:fs';
import { edgeKey } from '../../../src/lib/mission/model/objects';
import { formatNodeId } from '../../../src/lib/drawing/nodeIds';
import type { GesturePoint } from '../../../src/lib/drawing/gestureAnalyser';
import { intersect_segment_circle } from '../../../src/lib/mission/model/projection';
import type { XY } from '../../../src/lib/drawing/types';
import type { DrawingEdge, DrawingNode, DrawingProperties } from '../../../src/lib/drawing/types';
import { tableRecord } from '../../../src/lib/mission/model/sharedMap';

/** A drawing whose node and edge maps are plain objects, as stored. */
export type PlainDrawing = DrawingProperties & {
  nodes: Record<string, DrawingNode>;
  edges: Record<string, DrawingEdge>;
};

/** A drawing body as read or held in memory, with plain node and edge maps (the same members). */
export function plainDrawing(props: DrawingProperties): PlainDrawing {
  return {
    ...props,
    nodes: { ...tableRecord(props.nodes) },
    edges: { ...tableRecord(props.edges) }
  };
}

/** A drawing from polylines; equal coordinates share one node. */
export function drawingOf(
  lines: [number, number][][],
  edgeExtra: (i: number) => DrawingEdge = () => ({})
): PlainDrawing {
  const nodes: Record<string, DrawingNode> = {};
  const edges: Record<string, DrawingEdge> = {};
  const byPos = new Map<string, string>();
  let count = 0;
  const idAt = (x: number, y: number) => {
    const k = `${x},${y}`;
    let id = byPos.get(k);
    if (!id) {
      id = formatNodeId(count++);
      byPos.set(k, id);
      nodes[id] = { x, y };
    }
    return id;
  };
  let e = 0;
  for (const line of lines) {
    for (let i = 0; i + 1 < line.length; i++) {
      const [ax, ay] = line[i]!;
      const [bx, by] = line[i + 1]!;
      const a = idAt(ax, ay);
      const b = idAt(bx, by);
      edges[edgeKey(a, b)] = edgeExtra(e++);
    }
  }
  return { nodes, edges, stroke: 'red' };
}

/** A committed trace: samples {x, y, t} in container pixels. */
export const trace = (name: string): GesturePoint[] =>
  JSON.parse(readFileSync(new URL(`./traces/${name}.json`, import.meta.url), 'utf8'));

type Maybe = { x?: number; y?: number };
/** The erase side of a projection on the plane (drawing units are its length unit). */
export const plane = {
  computeDistance: (a: Maybe, b: Maybe) => Math.hypot(b.x! - a.x!, b.y! - a.y!),
  intersectLineAndCircle: (a: Maybe, b: Maybe, c: Maybe, r: number) =>
    intersect_segment_circle(a as XY, b as XY, c as XY, r)
};
