// A drawing network being edited: the stored nodes and edges with the changes of
// one action laid over them, written at the end as one `updateDrawing`.
import { isTable, tableEntries } from '../mission/model/sharedMap';
import { edgeKey } from '../mission/model/objects';
import { isFiniteNumber, nearestOnSegment, readOffset, dist } from './geometry';
import { maxNodeId, readEdges } from './graph';
import { createNodeIdAllocator, type NodeIdAllocator } from './nodeIds';
import type {
  CurveOffset,
  DrawingNode,
  DrawingProperties,
  DrawingWriter,
  EdgeToRemove,
  EdgeToSet,
  XY
} from './types';

export interface NetEdge {
  from: string;
  to: string;
  key: string;
  width?: number;
  lineType?: 'line';
  cp1?: CurveOffset;
  cp2?: CurveOffset;
  storedInNode?: string;
}

export type EdgeAttributes = Pick<NetEdge, 'width' | 'lineType'>;

export class EditableNetwork {
  readonly nodes = new Map<string, XY & { stored?: DrawingNode }>();
  readonly edges = new Map<string, NetEdge>();
  readonly newNodes = new Map<string, DrawingNode>();
  readonly changedNodes = new Map<string, DrawingNode>();
  readonly removedNodes = new Set<string>();
  readonly addedEdges = new Map<string, EdgeToSet>();
  readonly removedEdges = new Map<string, EdgeToRemove>();
  readonly ids: NodeIdAllocator;
  /** The edge keys read from the document. */
  readonly #stored = new Set<string>();
  readonly strokeWidth: number | undefined;

  constructor(props: DrawingProperties, random: () => number = Math.random) {
    for (const [id, node] of tableEntries(isTable(props.nodes) ? props.nodes : undefined)) {
      if (node && isFiniteNumber(node.x) && isFiniteNumber(node.y))
        this.nodes.set(id, { x: node.x, y: node.y, stored: node });
    }
    for (const [key, raw] of readEdges(props)) {
      const at = key.indexOf('>');
      const from = key.slice(0, at);
      const to = key.slice(at + 1);
      if (!this.nodes.has(from) || !this.nodes.has(to) || from === to) continue;
      const e: NetEdge = { from, to, key };
      if (isFiniteNumber(raw.width) && raw.width > 0) e.width = raw.width;
      if (raw.lineType === 'line') e.lineType = 'line';
      if (raw.storedInNode !== undefined) e.storedInNode = raw.storedInNode;
      const cp1 = readOffset(raw.cp1);
      const cp2 = readOffset(raw.cp2);
      if (cp1 && cp2) {
        e.cp1 = cp1;
        e.cp2 = cp2;
      }
      this.edges.set(key, e);
      this.#stored.add(key);
    }
    this.ids = createNodeIdAllocator(maxNodeId(props.nodes), random);
    this.strokeWidth =
      isFiniteNumber(props.strokeWidth) && props.strokeWidth > 0 ? props.strokeWidth : undefined;
  }

  position(id: string): XY | undefined {
    return this.nodes.get(id);
  }

  degree(id: string): number {
    let d = 0;
    for (const e of this.edges.values()) if (e.from === id || e.to === id) d++;
    return d;
  }

  degrees(): Map<string, number> {
    const out = new Map<string, number>();
    for (const id of this.nodes.keys()) out.set(id, 0);
    for (const e of this.edges.values()) {
      out.set(e.from, (out.get(e.from) ?? 0) + 1);
      out.set(e.to, (out.get(e.to) ?? 0) + 1);
    }
    return out;
  }

  edgesAt(id: string): NetEdge[] {
    return [...this.edges.values()].filter((e) => e.from === id || e.to === id);
  }

  addNode(p: XY, extra: DrawingNode = {}): string {
    const id = this.ids.next();
    const node: DrawingNode = { ...extra, x: p.x, y: p.y };
    delete node.n;
    this.nodes.set(id, { x: p.x, y: p.y, stored: node });
    this.newNodes.set(id, node);
    return id;
  }

  /** Sets members of a stored or new node (written member by member by the model). */
  changeNode(id: string, members: DrawingNode): void {
    const fresh = this.newNodes.get(id);
    if (fresh) {
      Object.assign(fresh, members);
    } else {
      const base = this.changedNodes.get(id) ?? { ...(this.nodes.get(id)?.stored ?? {}) };
      delete base.n;
      this.changedNodes.set(id, Object.assign(base, members));
    }
    const node = this.nodes.get(id);
    if (node && isFiniteNumber(members.x) && isFiniteNumber(members.y)) {
      node.x = members.x;
      node.y = members.y;
    }
  }

  addEdge(
    from: string,
    to: string,
    attrs: EdgeAttributes & { cp1?: CurveOffset; cp2?: CurveOffset } = {}
  ): void {
    if (from === to) return;
    const key = edgeKey(from, to);
    const e: NetEdge = { from, to, key };
    const set: EdgeToSet = { from, to };
    if (attrs.width !== undefined) e.width = set.width = attrs.width;
    if (attrs.lineType !== undefined) e.lineType = set.lineType = attrs.lineType;
    if (attrs.cp1 && attrs.cp2) {
      e.cp1 = set.cp1 = attrs.cp1;
      e.cp2 = set.cp2 = attrs.cp2;
    }
    this.edges.set(key, e);
    this.addedEdges.set(key, set);
  }

  removeEdge(key: string): void {
    const e = this.edges.get(key);
    if (!e) return;
    this.edges.delete(key);
    this.addedEdges.delete(key);
    if (!this.#stored.has(key)) return;
    const rm: EdgeToRemove = { from: e.from, to: e.to };
    if (e.storedInNode !== undefined) rm.storedInNode = e.storedInNode;
    this.removedEdges.set(key, rm);
  }

  removeNode(id: string): void {
    for (const e of this.edgesAt(id)) this.removeEdge(e.key);
    this.nodes.delete(id);
    if (this.newNodes.delete(id)) return;
    this.changedNodes.delete(id);
    this.removedNodes.add(id);
  }

  /**
   * Splits an edge at a point: an end within `tolerance` is used as it is; otherwise a
   * new node takes its place with two edges carrying `attrs` (default: the old width,
   * or the drawing's stroke width, and line type).
   */
  splitEdge(key: string, p: XY, tolerance = 0.01, attrs?: EdgeAttributes): string | undefined {
    const e = this.edges.get(key);
    if (!e) return undefined;
    const a = this.nodes.get(e.from)!;
    const b = this.nodes.get(e.to)!;
    if (dist(a, p) <= tolerance) return e.from;
    if (dist(b, p) <= tolerance) return e.to;
    const keep: EdgeAttributes = attrs ?? {
      ...((e.width ?? this.strokeWidth) !== undefined
        ? { width: (e.width ?? this.strokeWidth)! }
        : {}),
      ...(e.lineType ? { lineType: e.lineType } : {})
    };
    this.removeEdge(key);
    const id = this.addNode(p);
    this.addEdge(e.from, id, keep);
    this.addEdge(id, e.to, keep);
    return id;
  }

  /** The nearest edge (by its chord) within a radius, with the nearest point on it. */
  nearestEdge(
    p: XY,
    radius: number,
    accept: (e: NetEdge) => boolean = () => true
  ): { edge: NetEdge; point: XY; distance: number } | undefined {
    let best: { edge: NetEdge; point: XY; distance: number } | undefined;
    for (const e of this.edges.values()) {
      if (!accept(e)) continue;
      const hit = nearestOnSegment(p, this.nodes.get(e.from)!, this.nodes.get(e.to)!);
      if (hit.distance <= radius && (!best || hit.distance < best.distance))
        best = { edge: e, point: hit.point, distance: hit.distance };
    }
    return best;
  }

  get changed(): boolean {
    return (
      this.newNodes.size +
        this.changedNodes.size +
        this.removedNodes.size +
        this.addedEdges.size +
        this.removedEdges.size >
      0
    );
  }

  /** One `updateDrawing` with every change; nothing when there is none. */
  write(model: Pick<DrawingWriter, 'updateDrawing'>, drawingId: string): boolean {
    if (!this.changed) return false;
    const changed: Record<string, DrawingNode> = {};
    for (const [id, node] of this.newNodes) changed[id] = node;
    for (const [id, node] of this.changedNodes) changed[id] = node;
    // An edge both removed and set again is only set.
    const removed = [...this.removedEdges]
      .filter(([key]) => !this.addedEdges.has(key))
      .map(([, e]) => e);
    model.updateDrawing(
      drawingId,
      [...this.removedNodes],
      changed,
      [...this.addedEdges.values()],
      removed
    );
    return true;
  }
}
