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
  let max = -1;
  for (const id of Object.keys(nodes ?? {})) {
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

/** Ids in numeric order (non-numeric ones after, by text), without re-parsing on every comparison. */
function sortIds(ids: string[]): string[] {
  const num = new Map<string, number>();
  for (const id of ids) num.set(id, DECIMAL_ID.test(id) ? Number(id) : Number.NaN);
  return ids.sort((a, b) => {
    const na = num.get(a)!;
    const nb = num.get(b)!;
    const aNum = !Number.isNaN(na);
    const bNum = !Number.isNaN(nb);
    if (aNum && bNum && na !== nb) return na - nb;
    if (aNum !== bNum) return aNum ? -1 : 1;
    return a < b ? -1 : a > b ? 1 : 0;
  });
}

/** The stored edges plus the compact ones held in `n`, each pair once. */
export function readEdges(props: DrawingProperties): Map<string, DrawingEdge> {
  const out = new Map<string, DrawingEdge>();
  const edges = props.edges && typeof props.edges === 'object' ? props.edges : {};
  for (const [key, raw] of Object.entries(edges)) {
    if (!key.includes('>')) continue;
    out.set(key, raw && typeof raw === 'object' ? raw : {});
  }
  for (const [id, node] of Object.entries(props.nodes ?? {})) {
    const n = node && typeof node === 'object' ? node.n : undefined;
    if (typeof n !== 'string' || n === id) continue;
    const key = edgeKey(id, n);
    const known = out.get(key);
    if (!known) out.set(key, { storedInNode: id });
    else if (known.storedInNode === undefined && Object.keys(known).length === 0)
      known.storedInNode = id;
  }
  return out;
}

export function analyzeDrawing(props: DrawingProperties): Graph {
  const nodes = new Map<string, GraphNode>();
  const rawNodes = props.nodes && typeof props.nodes === 'object' ? props.nodes : {};
  for (const [id, node] of Object.entries(rawNodes)) {
    if (!node || typeof node !== 'object') continue;
    if (!isFiniteNumber(node.x) || !isFiniteNumber(node.y)) continue;
    nodes.set(id, { ...node, id, x: node.x, y: node.y });
  }
  const order = sortIds([...nodes.keys()]);
  const neighbors = new Map<string, Neighbor[]>();
  const degrees = new Map<string, number>();
  for (const id of order) {
    neighbors.set(id, []);
    degrees.set(id, 0);
  }
  const edges: GraphEdge[] = [];
  for (const [key, raw] of readEdges(props)) {
    const [from, to] = edgeKeyNodes(key);
    const a = nodes.get(from);
    const b = nodes.get(to);
    if (!a || !b || from === to) continue;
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
    edges.push(edge);
    neighbors.get(from)!.push({ id: to, angle: Math.atan2(b.y - a.y, b.x - a.x), edge });
    neighbors.get(to)!.push({ id: from, angle: Math.atan2(a.y - b.y, a.x - b.x), edge });
    degrees.set(from, degrees.get(from)! + 1);
    degrees.set(to, degrees.get(to)! + 1);
  }
  for (const list of neighbors.values())
    list.sort((p, q) => p.angle - q.angle || compareIds(p.id, q.id));
  const endpoints: string[] = [];
  const junctions: string[] = [];
  const pumps: string[] = [];
  for (const id of order) {
    const d = degrees.get(id)!;
    if (d === 1) endpoints.push(id);
    if (d >= 3) junctions.push(id);
    if (nodes.get(id)!.pump === true) pumps.push(id);
  }
  return {
    nodes,
    order,
    neighbors,
    edges,
    degrees,
    endpoints,
    junctions,
    pumps,
    maxId: maxNodeId(rawNodes)
  };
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
  const walked = new Set<string>();
  const done = new Set<string>();
  const reached = new Set<string>();
  const stops = new Set([...graph.junctions, ...graph.pumps]);
  const segments: Segment[] = [];

  const emit = (nodeIds: string[], edges: SegmentEdge[]) => {
    // A new segment begins wherever the edge width changes.
    let startIdx = 0;
    for (let i = 1; i <= edges.length; i++) {
      if (i === edges.length || edges[i]!.width !== edges[i - 1]!.width) {
        const part = edges.slice(startIdx, i);
        segments.push({
          nodes: nodeIds.slice(startIdx, i + 1).map((id) => graph.nodes.get(id)!),
          edges: part,
          ...(part[0]!.width !== undefined ? { width: part[0]!.width } : {})
        });
        startIdx = i;
      }
    }
  };

  const walk = (start: string, first: Neighbor) => {
    const ids = [start];
    const edges: SegmentEdge[] = [];
    reached.add(start);
    let current = start;
    let step: Neighbor | undefined = first;
    while (step) {
      walked.add(step.edge.key);
      edges.push(orientEdge(step.edge, current));
      current = step.id;
      ids.push(current);
      reached.add(current);
      if (stops.has(current) || graph.degrees.get(current) === 1) break;
      done.add(current);
      step = graph.neighbors.get(current)!.find((nb) => !walked.has(nb.edge.key));
    }
    emit(ids, edges);
  };

  for (const start of [...graph.endpoints, ...graph.junctions, ...graph.pumps]) {
    for (const nb of graph.neighbors.get(start)!) {
      if (!walked.has(nb.edge.key)) walk(start, nb);
    }
  }
  // What is left lies on closed rings without ends or stops.
  for (const id of graph.order) {
    if (done.has(id) || stops.has(id)) continue;
    const first = graph.neighbors.get(id)!.find((nb) => !walked.has(nb.edge.key));
    if (first) {
      done.add(id);
      walk(id, first);
    }
  }
  for (const id of graph.order) {
    if (!reached.has(id)) segments.push({ nodes: [graph.nodes.get(id)!], edges: [] });
  }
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
  const dirKey = (a: string, b: string) => `${a}\u0000${b}`;
  const successor = (a: string, b: string): string | undefined => {
    const list = graph.neighbors.get(b);
    if (!list || list.length === 0) return undefined;
    const i = list.findIndex((nb) => nb.id === a);
    if (i < 0) return undefined;
    return list[(i - 1 + list.length) % list.length]!.id;
  };
  const used = new Set<string>();
  const directed: [string, string][] = [];
  for (const e of graph.edges) directed.push([e.from, e.to], [e.to, e.from]);
  const limit = directed.length + 5;
  const faces: Face[] = [];
  for (const [s0, s1] of directed) {
    const startKey = dirKey(s0, s1);
    if (used.has(startKey)) continue;
    const trace = new Set<string>([startKey]);
    const boundary = [s0, s1];
    let a = s0;
    let b = s1;
    let closed = false;
    for (let step = 0; step < limit; step++) {
      const c = successor(a, b);
      if (c === undefined) break;
      const k = dirKey(b, c);
      if (k === startKey) {
        closed = true;
        break;
      }
      if (trace.has(k) || used.has(k)) break;
      trace.add(k);
      boundary.push(c);
      a = b;
      b = c;
    }
    for (const k of trace) used.add(k);
    if (!closed) continue;
    if (boundary.length < 4 || new Set(boundary).size < 3) continue;
    const area = signedArea(boundary.map((id) => graph.nodes.get(id)! as XY));
    if (Math.abs(area) <= 1e-10) continue;
    faces.push({ boundary, area });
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
