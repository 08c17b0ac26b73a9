// The three views of a drawing network: the graph, its segments and its faces.
// Computed from the stored properties whenever needed, never stored. Input from
// other clients is read leniently: nodes without finite coordinates, edges to
// missing nodes and odd offsets or widths are left out or read as none.
import { edgeKey, edgeKeyNodes } from '../mission/objects';
import { isFiniteNumber, readOffset, signedArea } from './geometry';
import type { CurveOffset, DrawingEdge, DrawingNode, DrawingProperties, XY } from './types';

export interface GraphNode extends DrawingNode {
  id: string;
  x: number;
  y: number;
}

export interface GraphEdge {
  from: string;
  to: string;
  key: string;
  storedInNode?: string;
  width?: number;
  lineType?: string;
  cp1?: CurveOffset;
  cp2?: CurveOffset;
}

export interface Neighbor {
  id: string;
  angle: number;
  edge: GraphEdge;
}

export interface Graph {
  nodes: Map<string, GraphNode>;
  /** Node ids in numeric order (the node order of the rings and single nodes). */
  order: string[];
  neighbors: Map<string, Neighbor[]>;
  edges: GraphEdge[];
  degrees: Map<string, number>;
  endpoints: string[];
  junctions: string[];
  pumps: string[];
  /** The largest decimal node id, -1 when there is none. */
  maxId: number;
}

/** An edge read along a segment: offsets oriented from `from`. */
export interface SegmentEdge {
  from: string;
  to: string;
  key: string;
  width?: number;
  lineType?: string;
  cp1?: CurveOffset;
  cp2?: CurveOffset;
  storedInNode?: string;
}

export interface Segment {
  nodes: GraphNode[];
  edges: SegmentEdge[];
  width?: number;
}

export interface Face {
  boundary: string[];
  area: number;
}

const DECIMAL_ID = /^\d+$/;

/** The largest decimal node id of a node map (non-numeric ids are left out); -1 when none. */
export function maxNodeId(nodes: Record<string, unknown> | undefined): number {
  return largestId(Object.keys(nodes ?? {}));
}

function largestId(ids: readonly string[]): number {
  let max = -1;
  for (const id of ids) {
    if (DECIMAL_ID.test(id)) max = Math.max(max, Number(id));
  }
  return max;
}

const readWidth = (w: unknown): number | undefined => (isFiniteNumber(w) && w > 0 ? w : undefined);

function compareIds(a: string, b: string): number {
  const na = DECIMAL_ID.test(a) ? Number(a) : Number.NaN;
  const nb = DECIMAL_ID.test(b) ? Number(b) : Number.NaN;
  if (na !== nb && !Number.isNaN(na) && !Number.isNaN(nb)) return na - nb;
  if (Number.isNaN(na) !== Number.isNaN(nb)) return Number.isNaN(na) ? 1 : -1;
  return a < b ? -1 : a > b ? 1 : 0;
}

/**
 * The order of `ids` by number (non-numeric ones after, by text), as positions into
 * `ids`; each id is parsed once.
 */
function numericOrder(ids: readonly string[]): number[] {
  const num = ids.map((id) => (DECIMAL_ID.test(id) ? Number(id) : Number.NaN));
  const perm = ids.map((_, i) => i);
  return perm.sort((i, j) => {
    const na = num[i]!;
    const nb = num[j]!;
    const aNum = !Number.isNaN(na);
    const bNum = !Number.isNaN(nb);
    if (aNum && bNum && na !== nb) return na - nb;
    if (aNum !== bNum) return aNum ? -1 : 1;
    const a = ids[i]!;
    const b = ids[j]!;
    return a < b ? -1 : a > b ? 1 : 0;
  });
}

const isEmptyEdge = (raw: unknown): boolean =>
  !raw || typeof raw !== 'object' || Object.keys(raw).length === 0;

/**
 * The stored edges (in stored order) then the compact ones held in `n` (in node
 * order), each pair once. A stored edge without fields that a node also names takes
 * that node as `storedInNode`, on a copy: the stored properties stay as they are.
 */
function listEdges(
  props: DrawingProperties,
  nodeIds: readonly string[],
  visit: (key: string, edge: DrawingEdge) => void
): void {
  const stored: Record<string, DrawingEdge> =
    props.edges && typeof props.edges === 'object' ? props.edges : {};
  const compact = new Map<string, string>();
  const claimed = new Map<string, string>();
  const rawNodes = props.nodes ?? {};
  for (const id of nodeIds) {
    const node = rawNodes[id];
    const n = node && typeof node === 'object' ? node.n : undefined;
    if (typeof n !== 'string' || n === id) continue;
    const key = edgeKey(id, n);
    if (Object.hasOwn(stored, key)) {
      if (!claimed.has(key) && isEmptyEdge(stored[key])) claimed.set(key, id);
    } else if (!compact.has(key)) compact.set(key, id);
  }
  for (const key of Object.keys(stored)) {
    if (!key.includes('>')) continue;
    const by = claimed.get(key);
    const raw = stored[key];
    visit(key, by !== undefined ? { storedInNode: by } : raw && typeof raw === 'object' ? raw : {});
  }
  for (const [key, id] of compact) visit(key, { storedInNode: id });
}

/** The stored edges plus the compact ones held in `n`, each pair once. */
export function readEdges(props: DrawingProperties): Map<string, DrawingEdge> {
  const out = new Map<string, DrawingEdge>();
  listEdges(props, Object.keys(props.nodes ?? {}), (key, edge) => out.set(key, edge));
  return out;
}

/**
 * The graph by position in `order`: neighbour lists as flat arrays (the list of node i
 * lies at start[i] .. start[i + 1], in the order of `neighbors`), edges by position in
 * `edges`. Walks over large drawings use these instead of sets of string keys, whose
 * tables get slow to fill beyond a few thousand entries.
 */
interface GraphIndex {
  nodes: GraphNode[];
  start: Int32Array;
  neighborNode: Int32Array;
  neighborEdge: Int32Array;
  edgeFrom: Int32Array;
  edgeTo: Int32Array;
  /** The walks' starting nodes: ends, junctions, pumps. */
  starts: number[];
  /** Junctions and pumps. */
  stops: Uint8Array;
}

/** The index of each graph made here; graphs are read-only once built. */
const indexes = new WeakMap<Graph, GraphIndex>();

interface Slot {
  nb: Neighbor;
  node: number;
  edge: number;
}

const bySlotAngle = (p: Slot, q: Slot) => p.nb.angle - q.nb.angle || compareIds(p.nb.id, q.nb.id);

/** Sorts a node's neighbours by angle: most have two or three, where a call to `sort` costs more than the work. */
function sortSlots(list: Slot[]): void {
  if (list.length > 8) {
    list.sort(bySlotAngle);
    return;
  }
  // Stable insertion sort, the same order as `sort` with the same comparison.
  for (let i = 1; i < list.length; i++) {
    const x = list[i]!;
    let j = i - 1;
    while (j >= 0 && bySlotAngle(list[j]!, x) > 0) {
      list[j + 1] = list[j]!;
      j--;
    }
    list[j + 1] = x;
  }
}

/** Ranks of the ends, junctions and pumps, in the graph's lists' order. */
interface StartRanks {
  endpoints: number[];
  junctions: number[];
  pumps: number[];
}

function buildIndex(
  nodes: GraphNode[],
  lists: readonly (readonly { node: number; edge: number }[])[],
  edgeFrom: number[],
  edgeTo: number[],
  ranks: StartRanks
): GraphIndex {
  const n = nodes.length;
  const start = new Int32Array(n + 1);
  for (let i = 0; i < n; i++) start[i + 1] = start[i]! + lists[i]!.length;
  const neighborNode = new Int32Array(start[n]!);
  const neighborEdge = new Int32Array(start[n]!);
  for (let i = 0; i < n; i++) {
    let s = start[i]!;
    for (const nb of lists[i]!) {
      neighborNode[s] = nb.node;
      neighborEdge[s++] = nb.edge;
    }
  }
  const stops = new Uint8Array(n);
  for (const k of ranks.junctions) stops[k] = 1;
  for (const k of ranks.pumps) stops[k] = 1;
  return {
    nodes,
    start,
    neighborNode,
    neighborEdge,
    edgeFrom: Int32Array.from(edgeFrom),
    edgeTo: Int32Array.from(edgeTo),
    starts: [...ranks.endpoints, ...ranks.junctions, ...ranks.pumps],
    stops
  };
}

function indexOf(graph: Graph): GraphIndex {
  const known = indexes.get(graph);
  if (known) return known;
  // A graph put together elsewhere: index it from its maps.
  const rank = new Map<string, number>();
  graph.order.forEach((id, i) => rank.set(id, i));
  const rankOf = (id: string) => rank.get(id) ?? -1;
  const edgeAt = new Map<GraphEdge, number>();
  graph.edges.forEach((e, i) => edgeAt.set(e, i));
  const index = buildIndex(
    graph.order.map((id) => graph.nodes.get(id)!),
    graph.order.map((id) =>
      (graph.neighbors.get(id) ?? []).map((nb) => ({
        node: rankOf(nb.id),
        edge: edgeAt.get(nb.edge) ?? -1
      }))
    ),
    graph.edges.map((e) => rankOf(e.from)),
    graph.edges.map((e) => rankOf(e.to)),
    {
      endpoints: graph.endpoints.map(rankOf),
      junctions: graph.junctions.map(rankOf),
      pumps: graph.pumps.map(rankOf)
    }
  );
  indexes.set(graph, index);
  return index;
}

export function analyzeDrawing(props: DrawingProperties): Graph {
  const nodes = new Map<string, GraphNode>();
  const rawNodes = props.nodes && typeof props.nodes === 'object' ? props.nodes : {};
  const read: GraphNode[] = [];
  const rawIds = Object.keys(rawNodes);
  for (const id of rawIds) {
    const node = rawNodes[id];
    if (!node || typeof node !== 'object') continue;
    if (!isFiniteNumber(node.x) || !isFiniteNumber(node.y)) continue;
    const g: GraphNode = { ...node, id, x: node.x, y: node.y };
    nodes.set(id, g);
    read.push(g);
  }
  const byRank = numericOrder(read.map((g) => g.id)).map((i) => read[i]!);
  const order = byRank.map((g) => g.id);
  // `degrees` holds each node's position in `order` until the edges are read, then its
  // degree: one table fewer to fill.
  const degrees = new Map<string, number>();
  for (let i = 0; i < order.length; i++) degrees.set(order[i]!, i);
  const lists: Slot[][] = order.map(() => []);
  const edges: GraphEdge[] = [];
  const edgeFrom: number[] = [];
  const edgeTo: number[] = [];
  listEdges(props, rawIds, (key, raw) => {
    const [from, to] = edgeKeyNodes(key);
    const ia = degrees.get(from);
    const ib = degrees.get(to);
    if (ia === undefined || ib === undefined || from === to) return;
    const a = byRank[ia]!;
    const b = byRank[ib]!;
    const edge: GraphEdge = { from, to, key };
    if (raw.storedInNode !== undefined) edge.storedInNode = raw.storedInNode;
    const width = readWidth(raw.width);
    if (width !== undefined) edge.width = width;
    if (typeof raw.lineType === 'string') edge.lineType = raw.lineType;
    const cp1 = readOffset(raw.cp1);
    const cp2 = readOffset(raw.cp2);
    if (cp1 && cp2) {
      edge.cp1 = cp1;
      edge.cp2 = cp2;
    }
    const e = edges.length;
    edges.push(edge);
    edgeFrom.push(ia);
    edgeTo.push(ib);
    lists[ia]!.push({
      nb: { id: to, angle: Math.atan2(b.y - a.y, b.x - a.x), edge },
      node: ib,
      edge: e
    });
    lists[ib]!.push({
      nb: { id: from, angle: Math.atan2(a.y - b.y, a.x - b.x), edge },
      node: ia,
      edge: e
    });
  });
  const neighbors = new Map<string, Neighbor[]>();
  const endpoints: string[] = [];
  const junctions: string[] = [];
  const pumps: string[] = [];
  const ranks: StartRanks = { endpoints: [], junctions: [], pumps: [] };
  for (let i = 0; i < order.length; i++) {
    const id = order[i]!;
    const list = lists[i]!;
    sortSlots(list);
    neighbors.set(
      id,
      list.map((s) => s.nb)
    );
    const d = list.length;
    degrees.set(id, d);
    if (d === 1) {
      endpoints.push(id);
      ranks.endpoints.push(i);
    }
    if (d >= 3) {
      junctions.push(id);
      ranks.junctions.push(i);
    }
    if (byRank[i]!.pump === true) {
      pumps.push(id);
      ranks.pumps.push(i);
    }
  }
  const graph: Graph = {
    nodes,
    order,
    neighbors,
    edges,
    degrees,
    endpoints,
    junctions,
    pumps,
    maxId: largestId(rawIds)
  };
  indexes.set(graph, buildIndex(byRank, lists, edgeFrom, edgeTo, ranks));
  return graph;
}

/** An edge read from `from`: the offsets swap when read against its key. */
export function orientEdge(edge: GraphEdge, from: string): SegmentEdge {
  const forward = edge.from === from;
  const out: SegmentEdge = { from, to: forward ? edge.to : edge.from, key: edge.key };
  if (edge.width !== undefined) out.width = edge.width;
  if (edge.lineType !== undefined) out.lineType = edge.lineType;
  if (edge.storedInNode !== undefined) out.storedInNode = edge.storedInNode;
  if (edge.cp1 && edge.cp2) {
    out.cp1 = forward ? edge.cp1 : edge.cp2;
    out.cp2 = forward ? edge.cp2 : edge.cp1;
  }
  return out;
}

export function segmentsOfGraph(graph: Graph): Segment[] {
  const { nodes, start, neighborNode, neighborEdge, starts, stops } = indexOf(graph);
  const n = nodes.length;
  const walked = new Uint8Array(graph.edges.length);
  const done = new Uint8Array(n);
  const reached = new Uint8Array(n);
  const segments: Segment[] = [];

  const emit = (path: number[], edges: SegmentEdge[]) => {
    // A new segment begins wherever the edge width changes.
    let startIdx = 0;
    for (let i = 1; i <= edges.length; i++) {
      if (i === edges.length || edges[i]!.width !== edges[i - 1]!.width) {
        const part = edges.slice(startIdx, i);
        segments.push({
          nodes: path.slice(startIdx, i + 1).map((k) => nodes[k]!),
          edges: part,
          ...(part[0]!.width !== undefined ? { width: part[0]!.width } : {})
        });
        startIdx = i;
      }
    }
  };

  /** The first neighbour slot of node k whose edge is not walked yet, or -1. */
  const unwalked = (k: number): number => {
    for (let s = start[k]!; s < start[k + 1]!; s++) if (!walked[neighborEdge[s]!]) return s;
    return -1;
  };

  const walk = (first: number, slot: number) => {
    const path = [first];
    const edges: SegmentEdge[] = [];
    reached[first] = 1;
    let current = first;
    let step = slot;
    while (step >= 0) {
      const e = neighborEdge[step]!;
      walked[e] = 1;
      edges.push(orientEdge(graph.edges[e]!, nodes[current]!.id));
      current = neighborNode[step]!;
      path.push(current);
      reached[current] = 1;
      if (stops[current] || start[current + 1]! - start[current]! === 1) break;
      done[current] = 1;
      step = unwalked(current);
    }
    emit(path, edges);
  };

  for (const k of starts) {
    for (let s = start[k]!; s < start[k + 1]!; s++) if (!walked[neighborEdge[s]!]) walk(k, s);
  }
  // What is left lies on closed rings without ends or stops.
  for (let k = 0; k < n; k++) {
    if (done[k] || stops[k]) continue;
    const first = unwalked(k);
    if (first >= 0) {
      done[k] = 1;
      walk(k, first);
    }
  }
  for (let k = 0; k < n; k++) if (!reached[k]) segments.push({ nodes: [nodes[k]!], edges: [] });
  return segments;
}

export function segmentsOf(props: DrawingProperties): {
  segments: Segment[];
  edges: GraphEdge[];
  maxId: number;
  graph: Graph;
} {
  const graph = analyzeDrawing(props);
  return { segments: segmentsOfGraph(graph), edges: graph.edges, maxId: graph.maxId, graph };
}

export function facesOf(graph: Graph): Face[] {
  const { nodes, start, neighborNode, edgeFrom, edgeTo } = indexOf(graph);
  // A directed pair a → b is named by the first slot of b among a's neighbours, so
  // that parallel edges between one pair of nodes share it.
  const pairSlot = (a: number, b: number): number => {
    for (let s = start[a]!; s < start[a + 1]!; s++) if (neighborNode[s] === b) return s;
    return -1;
  };
  /** The node after a → b turning to the next neighbour clockwise at b, or -1. */
  const successor = (a: number, b: number): number => {
    const s = pairSlot(b, a);
    if (s < 0) return -1;
    return neighborNode[s === start[b]! ? start[b + 1]! - 1 : s - 1]!;
  };
  const slots = neighborNode.length;
  const used = new Uint8Array(slots);
  /** The walk number that last put a pair on its trace (walks count from 1). */
  const onTrace = new Uint32Array(slots);
  const seen = new Uint32Array(nodes.length);
  const limit = 2 * graph.edges.length + 5;
  const faces: Face[] = [];
  let walkNo = 0;
  const tryFrom = (s0: number, s1: number) => {
    const startSlot = pairSlot(s0, s1);
    if (used[startSlot]) return;
    walkNo++;
    const trace = [startSlot];
    onTrace[startSlot] = walkNo;
    const boundary = [s0, s1];
    let a = s0;
    let b = s1;
    let closed = false;
    for (let step = 0; step < limit; step++) {
      const c = successor(a, b);
      if (c < 0) break;
      const k = pairSlot(b, c);
      if (k === startSlot) {
        closed = true;
        break;
      }
      if (onTrace[k] === walkNo || used[k]) break;
      onTrace[k] = walkNo;
      trace.push(k);
      boundary.push(c);
      a = b;
      b = c;
    }
    for (const k of trace) used[k] = 1;
    if (!closed || boundary.length < 4) return;
    let distinct = 0;
    for (const k of boundary) {
      if (seen[k] !== walkNo) {
        seen[k] = walkNo;
        distinct++;
      }
    }
    if (distinct < 3) return;
    const ring = boundary.map((k) => nodes[k]!);
    const area = signedArea(ring);
    if (Math.abs(area) <= 1e-10) return;
    faces.push({ boundary: ring.map((p) => p.id), area });
  };
  for (let e = 0; e < edgeFrom.length; e++) {
    tryFrom(edgeFrom[e]!, edgeTo[e]!);
    tryFrom(edgeTo[e]!, edgeFrom[e]!);
  }
  const positive = faces.filter((f) => f.area > 0).length;
  const keepPositive = positive >= faces.length - positive;
  return faces.filter((f) => f.area > 0 === keepPositive);
}

/** The nodes that have handles: ends, junctions, shown nodes and both ends of "line" edges; never "hide". */
export function visibleNodeIds(graph: Graph): Set<string> {
  const out = new Set<string>();
  for (const id of graph.endpoints) out.add(id);
  for (const id of graph.junctions) out.add(id);
  for (const [id, node] of graph.nodes)
    if (typeof node.show === 'string' && node.show !== 'hide') out.add(id);
  for (const e of graph.edges) {
    if (e.lineType === 'line') {
      out.add(e.from);
      out.add(e.to);
    }
  }
  for (const id of [...out]) if (graph.nodes.get(id)?.show === 'hide') out.delete(id);
  return out;
}
