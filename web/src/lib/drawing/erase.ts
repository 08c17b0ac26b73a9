// Erasing with a disc: every chord of the chosen drawings is cut where it meets the
// circle; what lies strictly inside goes. Curved edges are erased by their chords.
import { isTable, tableValues, type Table } from '../mission/model/sharedMap';
import type { CanvasProjection, DrawingPoint, Point } from '../mission/model/projection';
import { dist, isFiniteNumber } from './geometry';
import { EditableNetwork } from './network';
import type { DrawingNode, DrawingWriter } from './types';

export type EraseProjection = Pick<CanvasProjection, 'computeDistance' | 'intersectLineAndCircle'>;

interface Box {
  minX: number;
  minY: number;
  maxX: number;
  maxY: number;
}

/** The box of each node map's placed nodes, kept while the map is the same object. */
const boxes = new WeakMap<object, Box | null>();

function boxOf(nodes: Table<DrawingNode> | undefined): Box | null {
  if (!isTable(nodes)) return null;
  const known = boxes.get(nodes);
  if (known !== undefined) return known;
  let box: Box | null = null;
  for (const n of tableValues(nodes)) {
    if (!n || !isFiniteNumber(n.x) || !isFiniteNumber(n.y)) continue;
    if (!box) box = { minX: n.x, minY: n.y, maxX: n.x, maxY: n.y };
    else {
      if (n.x < box.minX) box.minX = n.x;
      if (n.x > box.maxX) box.maxX = n.x;
      if (n.y < box.minY) box.minY = n.y;
      if (n.y > box.maxY) box.maxY = n.y;
    }
  }
  boxes.set(nodes, box);
  return box;
}

/**
 * Whether the disc can reach the drawing at all: its nodes and chords lie in their
 * box, and both projections measure distances as a fixed multiple of the drawing
 * plane's, so the box's nearest point bounds them all. A small margin keeps drawings
 * at the circle itself to the exact test below.
 */
function mayReach(
  box: Box | null,
  projection: EraseProjection,
  centre: DrawingPoint,
  radius: number
): boolean {
  if (!box || !isFiniteNumber(centre.x) || !isFiniteNumber(centre.y)) return box !== null;
  const nearest = {
    x: Math.min(Math.max(centre.x, box.minX), box.maxX),
    y: Math.min(Math.max(centre.y, box.minY), box.maxY)
  };
  return projection.computeDistance(nearest, centre) <= radius * 1.001;
}

/**
 * One `updateDrawing` per drawing that changes; the eraser commits when its press or
 * drag ends. `paletteId` limits the erase to drawings of that entry.
 */
export function eraseDisc(
  model: Pick<DrawingWriter, 'getDrawings' | 'updateDrawing'>,
  projection: EraseProjection,
  centre: DrawingPoint,
  radius: number,
  paletteId?: string,
  random: () => number = Math.random
): number {
  let changed = 0;
  for (const drawing of model.getDrawings()) {
    if (paletteId !== undefined && drawing.properties?.stroke !== paletteId) continue;
    if (!mayReach(boxOf(drawing.properties?.nodes), projection, centre, radius)) continue;
    const net = new EditableNetwork(drawing.properties ?? {}, random);
    const inside = new Map<string, boolean>();
    for (const [id, p] of net.nodes) inside.set(id, projection.computeDistance(p, centre) < radius);
    const joins: { at: Point; to: string; width?: number }[] = [];
    const cut: string[] = [];
    for (const e of [...net.edges.values()]) {
      const a = net.position(e.from)!;
      const b = net.position(e.to)!;
      const ai = inside.get(e.from)!;
      const bi = inside.get(e.to)!;
      if (ai && bi) continue; // goes with its nodes
      const hits = projection.intersectLineAndCircle(a, b, centre, radius);
      const width = e.width !== undefined ? { width: e.width } : {};
      if (!ai && !bi) {
        // Two crossings cut the middle out; a single touch, at an end on the circle or
        // a tangent, leaves nothing strictly inside.
        if (hits.length === 2) {
          cut.push(e.key);
          joins.push({ at: hits[0]!, to: e.from, ...width }, { at: hits[1]!, to: e.to, ...width });
        }
        continue;
      }
      // Exactly one end inside: the edge goes with it, and the outside end keeps the
      // piece up to the circle. Where rounding gives no crossing or two, the crossing
      // nearest the outside end is taken, or the inside end itself.
      const outside = ai ? e.to : e.from;
      const inner = ai ? a : b;
      const outerPos = ai ? b : a;
      const at = hits.length
        ? hits.reduce((best, h) => (dist(h, outerPos) < dist(best, outerPos) ? h : best))
        : { x: inner.x, y: inner.y };
      cut.push(e.key);
      joins.push({ at, to: outside, ...width });
    }
    for (const key of cut) net.removeEdge(key);
    for (const [id, isIn] of inside) if (isIn) net.removeNode(id);
    for (const j of joins) {
      const id = net.addNode(j.at);
      net.addEdge(id, j.to, j.width !== undefined ? { width: j.width } : {});
    }
    if (net.write(model, drawing.id)) changed++;
  }
  return changed;
}
