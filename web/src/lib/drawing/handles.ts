// Long presses on drawings: hiding and adding handles, and placing pumps on hoses.
// Each change is written and committed at once.
import { tableEntries } from '../mission/model/sharedMap';
import { analyzeDrawing, visibleNodeIds, type Graph } from './graph';
import { dist, nearestOnSegment } from './geometry';
import { EditableNetwork } from './network';
import type { Drawing, DrawingWriter, XY } from './types';

export const FIREHOSE = 'firehose';

export interface NodeHit {
  drawingId: string;
  nodeId: string;
  position: XY;
}

/** The nearest visible node within the radius, over the given drawings. */
export function findClosestNode(
  drawings: readonly Drawing[],
  p: XY,
  radius: number,
  paletteFilter?: string
): NodeHit | undefined {
  let best: (NodeHit & { d: number }) | undefined;
  for (const d of drawings) {
    if (paletteFilter !== undefined && d.properties?.stroke !== paletteFilter) continue;
    const g = analyzeDrawing(d.properties ?? {});
    for (const id of visibleNodeIds(g)) {
      const n = g.nodes.get(id)!;
      const dd = dist(p, n);
      if (dd <= radius && (!best || dd < best.d))
        best = { drawingId: d.id, nodeId: id, position: { x: n.x, y: n.y }, d: dd };
    }
  }
  if (!best) return undefined;
  const { d: _d, ...hit } = best;
  return hit;
}

export interface PressRadii {
  /** 20 screen pixels in drawing units. */
  pick: number;
  /** 1 screen pixel in drawing units. */
  onePixel: number;
}

/**
 * The node to use on the nearest edge within the pick radius: a hidden node there,
 * else a new "manual" node splitting the edge. None near an end or junction.
 */
function nodeOnNearestEdge(
  drawings: readonly Drawing[],
  p: XY,
  r: PressRadii,
  random?: () => number
): { drawing: Drawing; net: EditableNetwork; nodeId: string; created: boolean } | undefined {
  let best:
    | {
        drawing: Drawing;
        graph: Graph;
        from: string;
        to: string;
        key: string;
        point: XY;
        d: number;
      }
    | undefined;
  for (const drawing of drawings) {
    const graph = analyzeDrawing(drawing.properties ?? {});
    for (const e of graph.edges) {
      const hit = nearestOnSegment(p, graph.nodes.get(e.from)!, graph.nodes.get(e.to)!);
      if (hit.distance <= r.pick && (!best || hit.distance < best.d))
        best = {
          drawing,
          graph,
          from: e.from,
          to: e.to,
          key: e.key,
          point: hit.point,
          d: hit.distance
        };
    }
  }
  if (!best) return undefined;
  const { drawing, graph, point } = best;
  const ends = [best.from, best.to];
  for (const id of ends) {
    if (graph.degrees.get(id) !== 2 && dist(graph.nodes.get(id)!, point) <= r.pick)
      return undefined;
  }
  const net = new EditableNetwork(drawing.properties ?? {}, random);
  // A node without a handle (hidden, or never shown) right there is used instead of a new one.
  const visible = visibleNodeIds(graph);
  for (const id of ends) {
    if (!visible.has(id) && dist(graph.nodes.get(id)!, point) <= r.onePixel) {
      return { drawing, net, nodeId: id, created: false };
    }
  }
  net.removeEdge(best.key);
  const nodeId = net.addNode(point, { show: 'manual' });
  net.addEdge(best.from, nodeId);
  net.addEdge(nodeId, best.to);
  return { drawing, net, nodeId, created: true };
}

/** Node-move tool: a long press on the drawings of the current palette entry. */
export function handleLongPress(
  model: Pick<DrawingWriter, 'getDrawings' | 'updateDrawing' | 'commit'>,
  paletteId: string,
  p: XY,
  r: PressRadii,
  random?: () => number
): boolean {
  const drawings = model.getDrawings().filter((d) => d.properties?.stroke === paletteId);
  const hit = findClosestNode(drawings, p, r.pick);
  if (hit) {
    const drawing = drawings.find((d) => d.id === hit.drawingId)!;
    const net = new EditableNetwork(drawing.properties ?? {}, random);
    if (net.degree(hit.nodeId) !== 2) return false; // ends and junctions keep their handles
    net.changeNode(hit.nodeId, { show: 'hide' });
    net.write(model, drawing.id);
    model.commit();
    return true;
  }
  const on = nodeOnNearestEdge(drawings, p, r, random);
  if (!on) return false;
  if (!on.created) on.net.changeNode(on.nodeId, { show: 'manual' });
  on.net.write(model, on.drawing.id);
  model.commit();
  return true;
}

/** Pump handling of the draw tool: a long press on firehose drawings. */
export function pumpLongPress(
  model: Pick<DrawingWriter, 'getDrawings' | 'updateDrawing' | 'setNodePump' | 'commit'>,
  p: XY,
  r: PressRadii,
  random?: () => number
): boolean {
  const drawings = model.getDrawings();
  const hoses = drawings.filter((d) => d.properties?.stroke === FIREHOSE);
  let pump: { drawing: Drawing; id: string; d: number } | undefined;
  for (const drawing of hoses) {
    for (const [id, node] of tableEntries(drawing.properties?.nodes)) {
      if (node?.pump !== true || typeof node.x !== 'number' || typeof node.y !== 'number') continue;
      const d = dist(p, { x: node.x, y: node.y });
      if (d <= r.pick && (!pump || d < pump.d)) pump = { drawing, id, d };
    }
  }
  if (pump) {
    model.setNodePump(pump.drawing.id, pump.id, false);
    const net = new EditableNetwork(pump.drawing.properties ?? {}, random);
    if (net.degree(pump.id) === 2) {
      net.changeNode(pump.id, { show: 'hide' });
      net.write(model, pump.drawing.id);
    }
    model.commit();
    return true;
  }
  const hit = findClosestNode(drawings, p, r.pick);
  if (hit) {
    const drawing = drawings.find((d) => d.id === hit.drawingId)!;
    if (drawing.properties?.stroke !== FIREHOSE) return false;
    model.setNodePump(drawing.id, hit.nodeId, true);
    model.commit();
    return true;
  }
  const on = nodeOnNearestEdge(hoses, p, r, random);
  if (!on) return false;
  if (on.created) {
    on.net.changeNode(on.nodeId, { pump: true });
    on.net.write(model, on.drawing.id);
  } else {
    on.net.changeNode(on.nodeId, { show: 'manual' });
    on.net.write(model, on.drawing.id);
    model.setNodePump(on.drawing.id, on.nodeId, true);
  }
  model.commit();
  return true;
}
