// Moving a node with its neighbours: the nodes between it and the nearest handles
// follow with falling factors, limited so that no edge comes to cross another.
import { isTable, tableGet } from '../mission/model/sharedMap';
import { analyzeDrawing, segmentsOfGraph, visibleNodeIds, type Graph } from './graph';
import { dist, distanceToSegment, properIntersection } from './geometry';
import type { DrawingNode, DrawingProperties, DrawingWriter, XY } from './types';

export interface AffectedNode {
  id: string;
  originalPosition: XY;
  factor: number;
}

export function getAffectedNodesForDrag(
  props: DrawingProperties,
  nodeId: string,
  graph: Graph = analyzeDrawing(props)
): AffectedNode[] {
  const grabbed = graph.nodes.get(nodeId);
  if (!grabbed) return [];
  const visible = visibleNodeIds(graph);
  const factors = new Map<string, number>([[nodeId, 1]]);
  const walk = (ids: string[]) => {
    // ids[0] is the grabbed node; the walk ends at the first visible node.
    let end = ids.length - 1;
    for (let i = 1; i < ids.length; i++) {
      if (visible.has(ids[i]!)) {
        end = i;
        break;
      }
    }
    const lengths = [0];
    for (let i = 1; i <= end; i++)
      lengths.push(
        lengths[i - 1]! + dist(graph.nodes.get(ids[i - 1]!)!, graph.nodes.get(ids[i]!)!)
      );
    const total = lengths[end]!;
    if (!(total > 0)) return;
    for (let i = 1; i <= end; i++) {
      const f = i === end ? 0 : 1 - lengths[i]! / total;
      factors.set(ids[i]!, Math.max(factors.get(ids[i]!) ?? 0, f));
    }
  };
  for (const seg of segmentsOfGraph(graph)) {
    const ids = seg.nodes.map((n) => n.id);
    ids.forEach((id, i) => {
      if (id !== nodeId) return;
      if (i > 0) walk(ids.slice(0, i + 1).reverse());
      if (i < ids.length - 1) walk(ids.slice(i));
    });
  }
  return [...factors].map(([id, factor]) => {
    const n = graph.nodes.get(id)!;
    return { id, originalPosition: { x: n.x, y: n.y }, factor };
  });
}

export const positionAt = (a: AffectedNode, offset: XY): XY => ({
  x: a.originalPosition.x + offset.x * a.factor,
  y: a.originalPosition.y + offset.y * a.factor
});

export interface CrossingLimitOptions {
  /** Clearance of visible moving nodes from static edges (2 screen pixels). */
  visibleClearance: number;
  /** Clearance of other moving nodes (0 while moving, 0.001 screen pixels on release). */
  otherClearance: number;
  log?: (line: string) => void;
}

type StaticEdge = [XY, XY, string, string];

/** Static edges in a uniform grid, so a check looks only at the edges near the moving ones. */
class EdgeGrid {
  readonly #cells = new Map<number, number[]>();
  readonly #size: number;
  readonly #seen: Uint32Array;
  #stamp = 0;
  constructor(readonly edges: readonly StaticEdge[]) {
    let total = 0;
    for (const [a, b] of edges) total += Math.abs(b.x - a.x) + Math.abs(b.y - a.y);
    this.#size = Math.max(total / Math.max(1, edges.length), 1e-9) * 2;
    this.#seen = new Uint32Array(edges.length);
    edges.forEach(([a, b], i) =>
      this.#visit(
        Math.min(a.x, b.x),
        Math.min(a.y, b.y),
        Math.max(a.x, b.x),
        Math.max(a.y, b.y),
        (key) => {
          let list = this.#cells.get(key);
          if (!list) this.#cells.set(key, (list = []));
          list.push(i);
        }
      )
    );
  }
  #visit(x0: number, y0: number, x1: number, y1: number, f: (key: number) => void): void {
    const s = this.#size;
    const i0 = Math.floor(x0 / s);
    const i1 = Math.floor(x1 / s);
    const j0 = Math.floor(y0 / s);
    const j1 = Math.floor(y1 / s);
    if ((i1 - i0 + 1) * (j1 - j0 + 1) > 4096) {
      // A box wider than the grid is worth: every cell there is.
      for (const key of [...this.#cells.keys()]) f(key);
      return;
    }
    for (let i = i0; i <= i1; i++) for (let j = j0; j <= j1; j++) f(i * 73856093 + j * 19349663);
  }
  /** Calls f for every static edge in the cells the box meets, once each; stops at the first true. */
  near(x0: number, y0: number, x1: number, y1: number, f: (e: StaticEdge) => boolean): boolean {
    const stamp = ++this.#stamp;
    let found = false;
    this.#visit(x0, y0, x1, y1, (key) => {
      if (found) return;
      for (const i of this.#cells.get(key) ?? []) {
        if (this.#seen[i] === stamp) continue;
        this.#seen[i] = stamp;
        if (f(this.edges[i]!)) {
          found = true;
          return;
        }
      }
    });
    return found;
  }
}

/** The checks of one drawing's move, prepared once per drag. */
export class CrossingLimit {
  readonly #graph: Graph;
  readonly #affected: AffectedNode[];
  readonly #moving: Map<string, AffectedNode>;
  readonly #visible: Set<string>;
  readonly #movingEdges: [string, string][] = [];
  readonly #staticEdges: StaticEdge[] = [];
  readonly #grid: EdgeGrid;

  constructor(graph: Graph, affected: AffectedNode[]) {
    this.#graph = graph;
    this.#affected = affected;
    this.#moving = new Map(affected.filter((a) => a.factor > 0).map((a) => [a.id, a]));
    this.#visible = visibleNodeIds(graph);
    for (const e of graph.edges) {
      if (this.#moving.has(e.from) || this.#moving.has(e.to))
        this.#movingEdges.push([e.from, e.to]);
      else this.#staticEdges.push([graph.nodes.get(e.from)!, graph.nodes.get(e.to)!, e.from, e.to]);
    }
    this.#grid = new EdgeGrid(this.#staticEdges);
  }

  /** The reason the offset is refused, or none. */
  refusal(offset: XY, o: CrossingLimitOptions): string | undefined {
    const pos = (id: string): XY => {
      const a = this.#moving.get(id);
      return a ? positionAt(a, offset) : this.#graph.nodes.get(id)!;
    };
    const near = (p: XY, q: XY) => Math.abs(p.x - q.x) <= 1e-6 && Math.abs(p.y - q.y) <= 1e-6;
    const moved = this.#movingEdges.map(([a, b]) => [pos(a), pos(b), a, b] as const);
    const related = (
      p1: XY,
      p2: XY,
      a1: string,
      b1: string,
      q1: XY,
      q2: XY,
      a2: string,
      b2: string
    ) =>
      a1 === a2 ||
      a1 === b2 ||
      b1 === a2 ||
      b1 === b2 ||
      near(p1, q1) ||
      near(p1, q2) ||
      near(p2, q1) ||
      near(p2, q2);
    for (const [p1, p2, a1, b1] of moved) {
      const box = [
        Math.min(p1.x, p2.x),
        Math.min(p1.y, p2.y),
        Math.max(p1.x, p2.x),
        Math.max(p1.y, p2.y)
      ] as const;
      const crossed = this.#grid.near(
        ...box,
        ([q1, q2, a2, b2]) =>
          !related(p1, p2, a1, b1, q1, q2, a2, b2) && !!properIntersection(p1, p2, q1, q2)
      );
      if (crossed) return '[intersect] moving vs static';
    }
    for (let i = 0; i < moved.length; i++) {
      for (let j = i + 1; j < moved.length; j++) {
        const [p1, p2, a1, b1] = moved[i]!;
        const [q1, q2, a2, b2] = moved[j]!;
        if (!related(p1, p2, a1, b1, q1, q2, a2, b2) && properIntersection(p1, p2, q1, q2))
          return '[intersect] moving vs moving';
      }
    }
    for (const [id] of this.#moving) {
      const clearance = this.#visible.has(id) ? o.visibleClearance : o.otherClearance;
      if (!(clearance > 0)) continue;
      const p = pos(id);
      const close = this.#grid.near(
        p.x - clearance,
        p.y - clearance,
        p.x + clearance,
        p.y + clearance,
        ([q1, q2]) => !near(p, q1) && !near(p, q2) && distanceToSegment(p, q1, q2) < clearance
      );
      if (close) return '[intersect] movingNode too close to staticEdge';
    }
    return undefined;
  }

  /** The furthest offset from the last accepted one towards the wanted one that is allowed. */
  limit(from: XY, to: XY, o: CrossingLimitOptions): XY {
    const refused = this.refusal(to, o);
    if (!refused) return to;
    o.log?.(refused);
    let lo = 0;
    let hi = 1;
    for (let i = 0; i < 20; i++) {
      const mid = (lo + hi) / 2;
      const why = this.refusal(
        { x: from.x + (to.x - from.x) * mid, y: from.y + (to.y - from.y) * mid },
        o
      );
      if (why) {
        o.log?.(why);
        hi = mid;
      } else lo = mid;
    }
    return { x: from.x + (to.x - from.x) * lo, y: from.y + (to.y - from.y) * lo };
  }

  get affected(): AffectedNode[] {
    return this.#affected;
  }
}

/** Writes the moved nodes (positions only; each loses its elevation) and commits. */
export function commitMove(
  model: Pick<DrawingWriter, 'getDrawings' | 'updateDrawing' | 'commit'>,
  drawingId: string,
  affected: AffectedNode[],
  offset: XY
): void {
  const drawing = model.getDrawings().find((d) => d.id === drawingId);
  const stored = drawing?.properties?.nodes;
  const changed: Record<string, DrawingNode> = {};
  for (const a of affected) {
    const before = isTable(stored) ? tableGet(stored, a.id) : undefined;
    if (!(a.factor > 0) || !before) continue;
    const p = positionAt(a, offset);
    if (!Number.isFinite(p.x) || !Number.isFinite(p.y)) continue;
    const node: DrawingNode = { ...before, x: p.x, y: p.y };
    delete node.elevation;
    delete node.n;
    changed[a.id] = node;
  }
  if (Object.keys(changed).length === 0) return;
  model.updateDrawing(drawingId, [], changed, [], []);
  model.commit();
}
