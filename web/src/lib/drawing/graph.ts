// The three views of a drawing network: the graph, its segments and its faces.
// Computed from the stored properties whenever needed, never stored. Input from
// other clients is read leniently: nodes without finite coordinates, edges to
// missing nodes and odd offsets or widths are left out or read as none.
import { edgeKey } from '../mission/model/objects';
import {
  isTable,
  SharedMap,
  tableEntries,
  tableGet,
  tableHas,
  tableKeys,
  type Table
} from '../mission/model/sharedMap';
import { readOffset, signedArea } from './geometry';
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
  /** Nodes by id: a view over `order`, whose ids are found by binary search. */
  nodes: ReadonlyMap<string, GraphNode>;
  /** Node ids in numeric order (the node order of the rings and single nodes). */
  order: string[];
  /** Each node's neighbours by angle; a node's list is made when it is first read. */
  neighbors: ReadonlyMap<string, Neighbor[]>;
  edges: GraphEdge[];
  degrees: ReadonlyMap<string, number>;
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

/** The step between the phases of segment walks' starts (see `segmentStartsOf`). */
export const PHASE = 2 ** 31;

/** The largest decimal node id of a node map (non-numeric ids are left out); -1 when none. */
export function maxNodeId(nodes: Table<unknown> | undefined): number {
  return largestId(isTable(nodes) ? tableKeys(nodes) : []);
}

function largestId(ids: readonly string[]): number {
  let max = -1;
  for (const id of ids) {
    if (DECIMAL_ID.test(id)) max = Math.max(max, Number(id));
  }
  return max;
}

// Numbers read once per node or edge are tested in place rather than through
// `isFiniteNumber`: under the test runner's module loader each call to another
// module's export is a lookup of its own.
const readWidth = (w: unknown): number | undefined =>
  Number.isFinite(w) && (w as number) > 0 ? (w as number) : undefined;

/** Ids by number, non-numeric ones after them, by text; `na`/`nb` are the ids parsed (NaN when not decimal). */
function compareParsed(na: number, a: string, nb: number, b: string): number {
  const aNum = !Number.isNaN(na);
  const bNum = !Number.isNaN(nb);
  if (aNum && bNum && na !== nb) return na - nb;
  if (aNum !== bNum) return aNum ? -1 : 1;
  return a < b ? -1 : a > b ? 1 : 0;
}

/** The order of `ids` (parsed as `num`) by `compareParsed`, as positions into `ids`. */
function numericOrder(ids: readonly string[], num: Float64Array): number[] {
  const perm = ids.map((_, i) => i);
  return perm.sort((i, j) => compareParsed(num[i]!, ids[i]!, num[j]!, ids[j]!));
}

/** Whether `ids` (parsed as `num`) are in `numericOrder` already. */
function isInNumericOrder(ids: readonly string[], num: Float64Array): boolean {
  for (let i = 1; i < ids.length; i++)
    if (compareParsed(num[i - 1]!, ids[i - 1]!, num[i]!, ids[i]!) >= 0) return false;
  return true;
}

/** The number of `text[from .. to)` when it is 1 to 15 decimal digits (exact), else NaN. */
function shortDecimal(text: string, from: number, to: number): number {
  if (to <= from || to - from > 15) return Number.NaN;
  let n = 0;
  for (let i = from; i < to; i++) {
    const d = text.charCodeAt(i) - 48;
    if (d < 0 || d > 9) return Number.NaN;
    n = n * 10 + d;
  }
  return n;
}

/** A node id's number, NaN when it is not decimal. */
function parseId(id: string): number {
  if (id.length <= 15) return shortDecimal(id, 0, id.length);
  return DECIMAL_ID.test(id) ? Number(id) : Number.NaN;
}

/**
 * Node ranks by id, found by binary search over `order` (sorted by `compareParsed`,
 * with `num` the ids parsed): no hash table to fill, which gets slow to grow past a
 * few thousand entries.
 */
class Ranks {
  /** The rank `inText` found last: edges mostly join nodes next to each other in rank. */
  #hint = 0;
  constructor(
    readonly order: readonly string[],
    readonly num: Float64Array
  ) {}

  /** The rank of `id`, -1 when no node has it. */
  of(id: unknown): number {
    if (typeof id !== 'string') return -1;
    const n = parseId(id);
    const { order, num } = this;
    let lo = 0;
    let hi = order.length - 1;
    while (lo <= hi) {
      const mid = (lo + hi) >> 1;
      const c = compareParsed(num[mid]!, order[mid]!, n, id);
      if (c === 0) return mid;
      if (c < 0) lo = mid + 1;
      else hi = mid - 1;
    }
    return -1;
  }

  /** The rank of the id `text[from .. to)`, read in place when it is a short decimal. */
  inText(text: string, from: number, to: number): number {
    const len = to - from;
    const n = shortDecimal(text, from, to);
    if (Number.isNaN(n)) return this.of(text.slice(from, to));
    const { order, num } = this;
    // Two decimal ids of one length and one number have the same digits, so comparing
    // the lengths of ids whose numbers match settles it without reading the text.
    // The id is unique, so a rank near the last one found that holds it is the one.
    for (let h = this.#hint; h <= this.#hint + 1 && h < order.length; h++) {
      if (num[h] === n && order[h]!.length === len) return (this.#hint = h);
    }
    // The first rank whose number is not below n, then the ids of that number by length.
    let lo = 0;
    let hi = order.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (num[mid]! < n) lo = mid + 1;
      else hi = mid;
    }
    for (let i = lo; i < order.length && num[i] === n; i++) {
      if (order[i]!.length === len) return (this.#hint = i);
    }
    return -1;
  }
}

/**
 * A read-only map from node id to values by rank; a value is made when it is read.
 * It iterates in rank order, or over `ids` / `valueOf` when given (the order the
 * nodes were stored in).
 */
class RankedMap<V> implements ReadonlyMap<string, V> {
  readonly #ranks: Ranks;
  readonly #at: (rank: number) => V;
  readonly #ids: readonly string[];
  readonly #valueOf: (i: number) => V;
  constructor(
    ranks: Ranks,
    at: (rank: number) => V,
    ids: readonly string[] = ranks.order,
    valueOf: (i: number) => V = at
  ) {
    this.#ranks = ranks;
    this.#at = at;
    this.#ids = ids;
    this.#valueOf = valueOf;
  }
  get size(): number {
    return this.#ids.length;
  }
  get(id: string): V | undefined {
    const r = this.#ranks.of(id);
    return r < 0 ? undefined : this.#at(r);
  }
  has(id: string): boolean {
    return this.#ranks.of(id) >= 0;
  }
  forEach(
    f: (value: V, key: string, map: ReadonlyMap<string, V>) => void,
    thisArg?: unknown
  ): void {
    const ids = this.#ids;
    for (let i = 0; i < ids.length; i++) f.call(thisArg, this.#valueOf(i), ids[i]!, this);
  }
  *entries(): MapIterator<[string, V]> {
    const ids = this.#ids;
    for (let i = 0; i < ids.length; i++) yield [ids[i]!, this.#valueOf(i)];
  }
  *keys(): MapIterator<string> {
    yield* this.#ids;
  }
  *values(): MapIterator<V> {
    for (let i = 0; i < this.#ids.length; i++) yield this.#valueOf(i);
  }
  [Symbol.iterator](): MapIterator<[string, V]> {
    return this.entries();
  }
}

const isEmptyEdge = (raw: unknown): boolean =>
  !raw || typeof raw !== 'object' || Object.keys(raw).length === 0;

/** A node whose `n` names another node: a compact edge between the two. */
interface NamedNeighbour {
  id: string;
  n: string;
}

/** Adds the node to `named` when its `n` names another node. */
function noteNamed(named: NamedNeighbour[], id: string, node: unknown): void {
  const n = node && typeof node === 'object' ? (node as DrawingNode).n : undefined;
  if (typeof n === 'string' && n !== id) named.push({ id, n });
}

/**
 * The stored edges (in stored order) then the compact ones held in `n` (`named`, in
 * node order), each pair once. A stored edge without fields that a node also names takes
 * that node as `storedInNode`, on a copy: the stored properties stay as they are.
 */
/**
 * A drawing's stored nodes and edges as lists, ids and keys beside their values in
 * stored order; `storedEdge` tells a stored edge by key (undefined: none is stored).
 */
export interface DrawingLists {
  nodeIds: readonly string[];
  nodes: readonly unknown[];
  edgeKeys: readonly string[];
  edges: readonly unknown[];
  storedEdge(key: string): { value: unknown } | undefined;
}

/** The stored properties as lists: each node and edge looked up once. */
function listsOf(props: DrawingProperties): DrawingLists {
  const rawNodes = props.nodes;
  const stored = props.edges;
  if (rawNodes instanceof SharedMap || stored instanceof SharedMap) return sharedListsOf(props);
  const nodeIds = Object.keys(rawNodes && typeof rawNodes === 'object' ? rawNodes : {});
  const nodes = new Array<unknown>(nodeIds.length);
  for (let i = 0; i < nodeIds.length; i++) nodes[i] = rawNodes![nodeIds[i]!];
  const edgeKeys = Object.keys(stored && typeof stored === 'object' ? stored : {});
  const edges = new Array<unknown>(edgeKeys.length);
  for (let i = 0; i < edgeKeys.length; i++) edges[i] = stored![edgeKeys[i]!];
  return {
    nodeIds,
    nodes,
    edgeKeys,
    edges,
    storedEdge: (key) =>
      stored && typeof stored === 'object' && Object.hasOwn(stored, key)
        ? { value: stored[key] }
        : undefined
  };
}

/** The same lists of node and edge maps held as shared maps (or one of them). */
function sharedListsOf(props: DrawingProperties): DrawingLists {
  const split = (table: unknown): [string[], unknown[]] => {
    const keys: string[] = [];
    const values: unknown[] = [];
    if (isTable(table))
      for (const [key, value] of tableEntries(table)) {
        keys.push(key);
        values.push(value);
      }
    return [keys, values];
  };
  const [nodeIds, nodes] = split(props.nodes);
  const [edgeKeys, edges] = split(props.edges);
  const stored = isTable(props.edges) ? props.edges : {};
  return {
    nodeIds,
    nodes,
    edgeKeys,
    edges,
    storedEdge: (key) => (tableHas(stored, key) ? { value: tableGet(stored, key) } : undefined)
  };
}

/**
 * The stored edges (in stored order) then the compact ones held in `n` (`named`, in
 * node order), each pair once. A stored edge without fields that a node also names takes
 * that node as `storedInNode`, on a copy: the stored properties stay as they are.
 */
function listEdges(
  lists: DrawingLists,
  named: readonly NamedNeighbour[],
  visit: (key: string, edge: DrawingEdge) => void
): void {
  const compact = new Map<string, string>();
  const claimed = new Map<string, string>();
  for (const { id, n } of named) {
    const key = edgeKey(id, n);
    const stored = lists.storedEdge(key);
    if (stored) {
      if (!claimed.has(key) && isEmptyEdge(stored.value)) claimed.set(key, id);
    } else if (!compact.has(key)) compact.set(key, id);
  }
  const anyClaimed = claimed.size > 0;
  const { edgeKeys, edges } = lists;
  for (let i = 0; i < edgeKeys.length; i++) {
    const key = edgeKeys[i]!;
    if (!key.includes('>')) continue;
    const by = anyClaimed ? claimed.get(key) : undefined;
    const raw = edges[i];
    visit(
      key,
      by !== undefined
        ? { storedInNode: by }
        : raw && typeof raw === 'object'
          ? (raw as DrawingEdge)
          : {}
    );
  }
  for (const [key, id] of compact) visit(key, { storedInNode: id });
}

/** The stored edges plus the compact ones held in `n`, each pair once. */
export function readEdges(props: DrawingProperties): Map<string, DrawingEdge> {
  const out = new Map<string, DrawingEdge>();
  const named: NamedNeighbour[] = [];
  for (const [id, node] of isTable(props.nodes) ? tableEntries(props.nodes) : [])
    noteNamed(named, id, node);
  listEdges(listsOf(props), named, (key, edge) => out.set(key, edge));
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
  /** Where in `starts` the junctions begin and the pumps begin. */
  startPhases: [number, number];
  /** Junctions and pumps. */
  stops: Uint8Array;
  /** The rank of a node id, -1 when no node has it. */
  rankOf: (id: string) => number;
  /** The graph's segments and faces once walked: a graph is read-only, so they hold. */
  segments?: Segment[];
  /**
   * Per segment, where its walk began: the phase (0 ends, 1 junctions, 2 pumps, 3 rings,
   * 4 single nodes) times 2^31 plus the start node's rank; the order the walks run in.
   */
  segmentStarts?: number[];
  /** Every closed trace with an area, before the orientation is chosen. */
  traced?: TracedFaces;
  faces?: Face[];
  /** Whether the kept faces are the positive ones. */
  keptPositive?: boolean;
  /** Per kept face: the directed edge its trace began with (edge index times 2, plus 1 reversed). */
  faceStarts?: number[];
  /** Each face's boundary as nodes, beside `faces`. */
  faceRings?: GraphNode[][];
  /** Per neighbour slot: whether the pair it names (see `facesOf`) runs along a face. */
  faceSlots?: Uint8Array;
}

/**
 * Where a graph holds its index (graphs are read-only once built): a property that is
 * neither listed, copied by a spread nor compared. Not a WeakMap: the engine's young
 * generation collections keep a WeakMap's values alive while their keys are young, so
 * each collection copied the indexes of every graph made since the last one.
 */
const INDEX = Symbol('graph index');

function knownIndex(graph: Graph): GraphIndex | undefined {
  return (graph as Graph & { [INDEX]?: GraphIndex })[INDEX];
}

function keepIndex(graph: Graph, index: GraphIndex): GraphIndex {
  if (Object.isExtensible(graph)) Object.defineProperty(graph, INDEX, { value: index });
  return index;
}

/**
 * Neighbour order at one node: by angle, ties by the neighbour's rank in `order` (the
 * same order as comparing their ids by number, then text), then by slot (stable).
 */
function before(angleP: number, nodeP: number, angleQ: number, nodeQ: number): boolean {
  const d = angleP - angleQ;
  if (d !== 0) return d < 0;
  return nodeP < nodeQ;
}

/**
 * Sorts each node's slot range in place by `before`, the three slot arrays together:
 * insertion sort, as most nodes have two or three neighbours.
 */
function sortSlotRanges(
  start: Int32Array,
  angle: Float64Array,
  node: Int32Array,
  edge: Int32Array
): void {
  for (let i = 0; i + 1 < start.length; i++) {
    const lo = start[i]!;
    const hi = start[i + 1]!;
    if (hi - lo > 32) {
      sortHub(lo, hi, angle, node, edge);
      continue;
    }
    for (let a = lo + 1; a < hi; a++) {
      const xa = angle[a]!;
      const xn = node[a]!;
      const xe = edge[a]!;
      let b = a - 1;
      while (b >= lo && before(xa, xn, angle[b]!, node[b]!)) {
        angle[b + 1] = angle[b]!;
        node[b + 1] = node[b]!;
        edge[b + 1] = edge[b]!;
        b--;
      }
      angle[b + 1] = xa;
      node[b + 1] = xn;
      edge[b + 1] = xe;
    }
  }
}

/** A hub's slots lo .. hi: a stable sort instead of the quadratic one. */
function sortHub(
  lo: number,
  hi: number,
  angle: Float64Array,
  node: Int32Array,
  edge: Int32Array
): void {
  const slotBefore = (p: number, q: number) => before(angle[p]!, node[p]!, angle[q]!, node[q]!);
  const perm = Array.from({ length: hi - lo }, (_, k) => lo + k).sort((p, q) =>
    slotBefore(p, q) ? -1 : slotBefore(q, p) ? 1 : 0
  );
  const a = Float64Array.from(perm, (p) => angle[p]!);
  const n = Int32Array.from(perm, (p) => node[p]!);
  const e = Int32Array.from(perm, (p) => edge[p]!);
  angle.set(a, lo);
  node.set(n, lo);
  edge.set(e, lo);
}

/** The graph's starts (ends, junctions, pumps in that order) and stops from its degrees. */
function startsAndStops(
  start: Int32Array,
  pumps: readonly number[]
): { starts: number[]; startPhases: [number, number]; stops: Uint8Array } {
  const n = start.length - 1;
  const stops = new Uint8Array(n);
  const starts: number[] = [];
  for (let i = 0; i < n; i++) if (start[i + 1]! - start[i]! === 1) starts.push(i);
  const ends = starts.length;
  for (let i = 0; i < n; i++)
    if (start[i + 1]! - start[i]! >= 3) {
      starts.push(i);
      stops[i] = 1;
    }
  const startPhases: [number, number] = [ends, starts.length];
  for (const k of pumps) {
    starts.push(k);
    stops[k] = 1;
  }
  return { starts: exact(starts), startPhases, stops };
}

function indexOf(graph: Graph): GraphIndex {
  const known = knownIndex(graph);
  if (known) return known;
  // A graph put together elsewhere: index it from its maps.
  const rank = new Map<string, number>();
  graph.order.forEach((id, i) => rank.set(id, i));
  const rankOf = (id: string) => rank.get(id) ?? -1;
  const edgeAt = new Map<GraphEdge, number>();
  graph.edges.forEach((e, i) => edgeAt.set(e, i));
  const n = graph.order.length;
  const lists = graph.order.map((id) => graph.neighbors.get(id) ?? []);
  const start = new Int32Array(n + 1);
  for (let i = 0; i < n; i++) start[i + 1] = start[i]! + lists[i]!.length;
  const neighborNode = new Int32Array(start[n]!);
  const neighborEdge = new Int32Array(start[n]!);
  for (let i = 0; i < n; i++) {
    let s = start[i]!;
    for (const nb of lists[i]!) {
      neighborNode[s] = rankOf(nb.id);
      neighborEdge[s++] = edgeAt.get(nb.edge) ?? -1;
    }
  }
  const stops = new Uint8Array(n);
  for (const id of graph.junctions) stops[rankOf(id)] = 1;
  for (const id of graph.pumps) stops[rankOf(id)] = 1;
  const index: GraphIndex = {
    nodes: graph.order.map((id) => graph.nodes.get(id)!),
    start,
    neighborNode,
    neighborEdge,
    edgeFrom: Int32Array.from(graph.edges, (e) => rankOf(e.from)),
    edgeTo: Int32Array.from(graph.edges, (e) => rankOf(e.to)),
    starts: [...graph.endpoints, ...graph.junctions, ...graph.pumps].map(rankOf),
    startPhases: [graph.endpoints.length, graph.endpoints.length + graph.junctions.length],
    stops,
    rankOf
  };
  return keepIndex(graph, index);
}

/** A growable list of edge ends by rank, typed so that reading a drawing makes no object per edge. */
class RankPairs {
  from: Int32Array;
  to: Int32Array;
  length = 0;
  constructor(capacity: number) {
    this.from = new Int32Array(Math.max(capacity, 1));
    this.to = new Int32Array(Math.max(capacity, 1));
  }
  push(a: number, b: number): void {
    if (this.length === this.from.length) {
      const from = new Int32Array(this.length * 2);
      const to = new Int32Array(this.length * 2);
      from.set(this.from);
      to.set(this.to);
      this.from = from;
      this.to = to;
    }
    this.from[this.length] = a;
    this.to[this.length++] = b;
  }
}

export function analyzeDrawing(props: DrawingProperties): Graph {
  return analyzeLists(listsOf(props));
}

/** `analyzeDrawing` of a drawing given as lists (the parts of a larger drawing are). */
export function analyzeLists(drawing: DrawingLists): Graph {
  const rawIds = drawing.nodeIds;
  const rawNodes = drawing.nodes;
  // Each stored node is looked up once, here, and the compact edges its `n` holds are
  // noted on the way: lookups in a large node map are not cheap.
  const named: NamedNeighbour[] = [];
  const found: GraphNode[] = [];
  const foundIds: string[] = [];
  const readNum = new Float64Array(rawIds.length);
  let maxId = -1;
  for (let i = 0; i < rawIds.length; i++) {
    const id = rawIds[i]!;
    const v = parseId(id);
    if (v > maxId) maxId = v;
    const node = rawNodes[i] as DrawingNode | undefined;
    noteNamed(named, id, node);
    if (!node || typeof node !== 'object') continue;
    const { x, y } = node;
    if (!Number.isFinite(x) || !Number.isFinite(y)) continue;
    readNum[found.length] = v;
    // Coordinates that the copy holds as its own already need not be written again.
    let g: GraphNode = { ...node, id } as GraphNode;
    if (g.x !== x || g.y !== y) g = { ...node, id, x: x as number, y: y as number };
    found.push(g);
    foundIds.push(id);
  }
  // The graph keeps these lists: each held without the spare room its growth left.
  const read = exact(found);
  const readIds = exact(foundIds);
  const count = read.length;
  // Object keys mostly come in numeric order already; sort only when they do not.
  let num = count === readNum.length ? readNum : readNum.slice(0, count);
  let byRank: GraphNode[];
  let order: string[];
  if (isInNumericOrder(readIds, num)) {
    byRank = read;
    order = readIds;
  } else {
    const perm = numericOrder(readIds, num);
    byRank = perm.map((i) => read[i]!);
    order = byRank.map((g) => g.id);
    num = Float64Array.from(perm, (i) => readNum[i]!);
  }
  const ranks = new Ranks(order, num);
  const edges: GraphEdge[] = [];
  // Sized for every stored edge and every edge a node holds: most drawings have no more.
  const pairs = new RankPairs(drawing.edgeKeys.length + named.length);
  const degree = new Int32Array(count + 1);
  listEdges(drawing, named, (key, raw) => {
    const at = key.indexOf('>');
    const ia = ranks.inText(key, 0, at);
    if (ia < 0) return;
    const ib = ranks.inText(key, at + 1, key.length);
    if (ib < 0 || ia === ib) return;
    // The ids as the nodes hold them: the same text as the key's halves.
    // Members in the order `orientEdge` writes them, so that a segment can hold the edge itself.
    const edge: GraphEdge = { from: order[ia]!, to: order[ib]!, key };
    const width = readWidth(raw.width);
    if (width !== undefined) edge.width = width;
    if (typeof raw.lineType === 'string') edge.lineType = raw.lineType;
    if (raw.storedInNode !== undefined) edge.storedInNode = raw.storedInNode;
    if (raw.cp1 && raw.cp2) {
      const cp1 = readOffset(raw.cp1);
      const cp2 = readOffset(raw.cp2);
      if (cp1 && cp2) {
        edge.cp1 = cp1;
        edge.cp2 = cp2;
      }
    }
    edges.push(edge);
    pairs.push(ia, ib);
    degree[ia]!++;
    degree[ib]!++;
  });
  // Neighbour slots laid out flat: node i's lie at start[i] .. start[i + 1], filled in
  // the order the edges were read (each edge adds its `to` to `from`'s list, then back).
  const m = edges.length;
  const start = new Int32Array(count + 1);
  for (let i = 0; i < count; i++) start[i + 1] = start[i]! + degree[i]!;
  const slots = start[count]!;
  const neighborNode = new Int32Array(slots);
  const neighborEdge = new Int32Array(slots);
  const neighborAngle = new Float64Array(slots);
  const fill = degree; // reused as each node's next free slot
  for (let i = 0; i < count; i++) fill[i] = start[i]!;
  // Exact lists, not views: a view would keep the whole growable list with the graph.
  const edgeFrom = pairs.from.length === m ? pairs.from : pairs.from.slice(0, m);
  const edgeTo = pairs.to.length === m ? pairs.to : pairs.to.slice(0, m);
  for (let e = 0; e < m; e++) {
    const ia = edgeFrom[e]!;
    const ib = edgeTo[e]!;
    const a = byRank[ia]!;
    const b = byRank[ib]!;
    let s = fill[ia]!++;
    neighborNode[s] = ib;
    neighborEdge[s] = e;
    neighborAngle[s] = Math.atan2(b.y - a.y, b.x - a.x);
    s = fill[ib]!++;
    neighborNode[s] = ia;
    neighborEdge[s] = e;
    neighborAngle[s] = Math.atan2(a.y - b.y, a.x - b.x);
  }
  sortSlotRanges(start, neighborAngle, neighborNode, neighborEdge);
  const endpoints: string[] = [];
  const junctions: string[] = [];
  const pumps: string[] = [];
  const pumpRanks: number[] = [];
  for (let i = 0; i < count; i++) {
    const d = start[i + 1]! - start[i]!;
    if (d === 1) endpoints.push(order[i]!);
    if (d >= 3) junctions.push(order[i]!);
    if (byRank[i]!.pump === true) {
      pumps.push(order[i]!);
      pumpRanks.push(i);
    }
  }
  const graph = graphOver(
    {
      ranks,
      order,
      byRank,
      read,
      readIds,
      edges: exact(edges),
      start,
      neighborNode,
      neighborEdge,
      neighborAngle
    },
    { endpoints: exact(endpoints), junctions: exact(junctions), pumps: exact(pumps), maxId }
  );
  const { starts, startPhases, stops } = startsAndStops(start, pumpRanks);
  keepIndex(graph, {
    nodes: byRank,
    start,
    neighborNode,
    neighborEdge,
    edgeFrom,
    edgeTo,
    starts,
    startPhases,
    stops,
    rankOf: rankLookup(ranks)
  });
  return graph;
}

/** Made apart from the analysis, so that it keeps only the ranks. */
const rankLookup =
  (ranks: Ranks) =>
  (id: string): number =>
    ranks.of(id);

/** Every kept list with no members: a graph's lists are read, never written. */
const NONE: never[] = Object.freeze([]) as never[];

/**
 * A list whose storage holds just its members (a list grown by `push` keeps spare room),
 * or the one shared empty list: for lists that are only read from then on.
 */
export function exact<T>(list: T[]): T[] {
  return list.length === 0 ? NONE : list.slice();
}

/**
 * The graph's views over its flat lists. Made apart from the analysis, so that what
 * they keep is only what they read, not every list the analysis made on its way.
 */
function graphOver(
  lists: {
    ranks: Ranks;
    order: string[];
    byRank: GraphNode[];
    read: GraphNode[];
    readIds: string[];
    edges: GraphEdge[];
    start: Int32Array;
    neighborNode: Int32Array;
    neighborEdge: Int32Array;
    neighborAngle: Float64Array;
  },
  rest: Pick<Graph, 'endpoints' | 'junctions' | 'pumps' | 'maxId'>
): Graph {
  const { ranks, order, byRank, read, readIds, edges, start, neighborNode, neighborEdge } = lists;
  const { neighborAngle } = lists;
  const count = order.length;
  // Made when a first list is read: most readers of a graph read none.
  let made: (Neighbor[] | undefined)[] | undefined;
  const neighborsAt = (i: number): Neighbor[] => {
    made ??= new Array<Neighbor[] | undefined>(count);
    let list = made[i];
    if (list) return list;
    const lo = start[i]!;
    list = new Array<Neighbor>(start[i + 1]! - lo);
    for (let k = 0; k < list.length; k++)
      list[k] = {
        id: order[neighborNode[lo + k]!]!,
        angle: neighborAngle[lo + k]!,
        edge: edges[neighborEdge[lo + k]!]!
      };
    return (made[i] = list);
  };
  return {
    // Stored order when iterated, as the stored properties hold them.
    nodes: new RankedMap(
      ranks,
      (i) => byRank[i]!,
      readIds,
      (i) => read[i]!
    ),
    order,
    neighbors: new RankedMap(ranks, neighborsAt),
    edges,
    degrees: new RankedMap(ranks, (i) => start[i + 1]! - start[i]!),
    ...rest
  };
}

/** An edge read from `from`: the offsets swap when read against its key. */
export function orientEdge(edge: GraphEdge, from: string): SegmentEdge {
  const forward = edge.from === from;
  // Read along its key an edge is its own reading (graphs and their edges are read-only).
  if (forward && !edge.cp1 === !edge.cp2) return edge;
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

/** The graph's segments, walked once per graph (the list is shared: read it, never change it). */
export function segmentsOfGraph(graph: Graph): Segment[] {
  const index = indexOf(graph);
  return (index.segments ??= walkSegments(graph, index));
}

function walkSegments(graph: Graph, index: GraphIndex): Segment[] {
  const { nodes, start, neighborNode, neighborEdge, starts, stops } = index;
  const n = nodes.length;
  const walked = new Uint8Array(graph.edges.length);
  const done = new Uint8Array(n);
  const reached = new Uint8Array(n);
  const segments: Segment[] = [];
  const tags: number[] = [];
  let tag = 0;

  const emit = (path: GraphNode[], edges: SegmentEdge[]) => {
    // A new segment begins wherever the edge width changes.
    let startIdx = 0;
    for (let i = 1; i <= edges.length; i++) {
      if (i === edges.length || edges[i]!.width !== edges[i - 1]!.width) {
        const whole = startIdx === 0 && i === edges.length;
        const part = whole ? edges : edges.slice(startIdx, i);
        const segment: Segment = {
          nodes: whole ? exact(path) : path.slice(startIdx, i + 1),
          edges: whole ? exact(part) : part
        };
        if (part[0]!.width !== undefined) segment.width = part[0]!.width;
        segments.push(segment);
        tags.push(tag);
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
    const path = [nodes[first]!];
    const edges: SegmentEdge[] = [];
    reached[first] = 1;
    let current = first;
    let step = slot;
    while (step >= 0) {
      const e = neighborEdge[step]!;
      walked[e] = 1;
      edges.push(orientEdge(graph.edges[e]!, path[path.length - 1]!.id));
      current = neighborNode[step]!;
      path.push(nodes[current]!);
      reached[current] = 1;
      if (stops[current] || start[current + 1]! - start[current]! === 1) break;
      done[current] = 1;
      step = unwalked(current);
    }
    emit(path, edges);
  };

  // Starts are listed ends first, then junctions, then pumps, each in rank order.
  const [ends, junctionsEnd] = index.startPhases;
  for (let i = 0; i < starts.length; i++) {
    const k = starts[i]!;
    tag = (i < ends ? 0 : i < junctionsEnd ? 1 : 2) * PHASE + k;
    for (let s = start[k]!; s < start[k + 1]!; s++) if (!walked[neighborEdge[s]!]) walk(k, s);
  }
  // What is left lies on closed rings without ends or stops.
  for (let k = 0; k < n; k++) {
    if (done[k] || stops[k]) continue;
    const first = unwalked(k);
    if (first >= 0) {
      done[k] = 1;
      tag = 3 * PHASE + k;
      walk(k, first);
    }
  }
  for (let k = 0; k < n; k++)
    if (!reached[k]) {
      segments.push({ nodes: [nodes[k]!], edges: [] });
      tags.push(4 * PHASE + k);
    }
  index.segmentStarts = exact(tags);
  return exact(segments);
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

/** The graph's faces, found once per graph (the list is shared: read it, never change it). */
export function facesOf(graph: Graph): Face[] {
  return facedIndex(graph).faces!;
}

/**
 * The graph's index with its faces found. One index for both: a graph that cannot keep
 * its index (one that is not extensible) is indexed anew on every call.
 */
function facedIndex(graph: Graph): GraphIndex {
  const index = indexOf(graph);
  if (!index.faces) {
    const traced = tracedFaces(graph, index);
    const positive = traced.faces.filter((f) => f.area > 0).length;
    keepOrientation(index, positive >= traced.faces.length - positive);
  }
  return index;
}

/** The closed traces of a graph with an area, both orientations, in the order found. */
interface TracedFaces {
  faces: Face[];
  /** Each face's boundary by rank and as nodes. */
  rings: Int32Array[];
  ringNodes: GraphNode[][];
  /** The directed edge each trace began with: edge index times 2, plus 1 when reversed. */
  starts: number[];
}

function tracedFaces(graph: Graph, index: GraphIndex): TracedFaces {
  return (index.traced ??= traceFaces(graph, index));
}

/** The slot naming the directed pair a → b: the first slot of b among a's neighbours. */
function pairSlotOf(index: GraphIndex, a: number, b: number): number {
  const { start, neighborNode } = index;
  for (let s = start[a]!; s < start[a + 1]!; s++) if (neighborNode[s] === b) return s;
  return -1;
}

/** Keeps the faces of one orientation (positive areas or negative ones) as the graph's faces. */
function keepOrientation(index: GraphIndex, keepPositive: boolean): void {
  const traced = index.traced!;
  const faceSlots = new Uint8Array(index.neighborNode.length);
  const kept: Face[] = [];
  const keptRings: GraphNode[][] = [];
  const keptStarts: number[] = [];
  traced.faces.forEach((f, i) => {
    if (f.area > 0 !== keepPositive) return;
    kept.push(f);
    keptRings.push(traced.ringNodes[i]!);
    keptStarts.push(traced.starts[i]!);
    const ring = traced.rings[i]!;
    for (let k = 0; k + 1 < ring.length; k++)
      faceSlots[pairSlotOf(index, ring[k]!, ring[k + 1]!)] = 1;
  });
  index.faces = exact(kept);
  index.faceSlots = faceSlots;
  index.faceRings = exact(keptRings);
  index.faceStarts = exact(keptStarts);
  index.keptPositive = keepPositive;
}

/** The graph's closed traces with an area, before an orientation is kept. */
export function tracedFaceAreas(graph: Graph): readonly Face[] {
  return tracedFaces(graph, indexOf(graph)).faces;
}

/**
 * The graph's closed traces with an area (both orientations, in the order found), each
 * with its boundary's nodes and the directed edge its trace began with (edge index
 * times 2, plus 1 reversed): the faces of either orientation are those of its sign.
 */
export function tracedFaceRings(graph: Graph): {
  faces: readonly Face[];
  rings: readonly (readonly GraphNode[])[];
  starts: readonly number[];
} {
  const { faces, ringNodes, starts } = tracedFaces(graph, indexOf(graph));
  return { faces, rings: ringNodes, starts };
}

/**
 * Makes the graph's faces those of the given orientation, whatever its own majority:
 * a part of a larger drawing keeps the orientation the whole drawing's majority has.
 */
export function orientFaces(graph: Graph, keepPositive: boolean): void {
  const index = indexOf(graph);
  tracedFaces(graph, index);
  if (!index.faces || index.keptPositive !== keepPositive) keepOrientation(index, keepPositive);
}

/** Per face of `facesOf`: the directed edge its trace began with (edge index × 2, + 1 reversed). */
export function faceStartsOf(graph: Graph): readonly number[] {
  return facedIndex(graph).faceStarts!;
}

/** Per segment of `segmentsOfGraph`: its walk's phase times `PHASE` plus its start node's rank. */
export function segmentStartsOf(graph: Graph): readonly number[] {
  segmentsOfGraph(graph);
  return indexOf(graph).segmentStarts!;
}

function traceFaces(graph: Graph, index: GraphIndex): TracedFaces {
  const { nodes, start, neighborNode, edgeFrom, edgeTo } = index;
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
  /** Each face's boundary by rank and as nodes, beside `faces`. */
  const rings: Int32Array[] = [];
  const ringNodes: GraphNode[][] = [];
  const starts: number[] = [];
  let startOf = 0;
  // The pairs and the nodes of the current walk (a step adds one of each), kept here
  // rather than in new lists for every walk: most walks are not faces.
  const trace = new Int32Array(limit + 1);
  const boundary = new Int32Array(limit + 2);
  let walkNo = 0;
  const tryFrom = (s0: number, s1: number) => {
    const startSlot = pairSlot(s0, s1);
    if (used[startSlot]) return;
    walkNo++;
    trace[0] = startSlot;
    let traced = 1;
    onTrace[startSlot] = walkNo;
    boundary[0] = s0;
    boundary[1] = s1;
    let length = 2;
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
      trace[traced++] = k;
      boundary[length++] = c;
      a = b;
      b = c;
    }
    for (let i = 0; i < traced; i++) used[trace[i]!] = 1;
    if (!closed || length < 4) return;
    let distinct = 0;
    for (let i = 0; i < length; i++) {
      const k = boundary[i]!;
      if (seen[k] !== walkNo) {
        seen[k] = walkNo;
        distinct++;
      }
    }
    if (distinct < 3) return;
    const ring = new Array<GraphNode>(length);
    for (let i = 0; i < length; i++) ring[i] = nodes[boundary[i]!]!;
    const area = signedArea(ring);
    if (Math.abs(area) <= 1e-10) return;
    faces.push({ boundary: ring.map((p) => p.id), area });
    rings.push(boundary.slice(0, length));
    ringNodes.push(ring);
    starts.push(startOf);
  };
  for (let e = 0; e < edgeFrom.length; e++) {
    startOf = 2 * e;
    tryFrom(edgeFrom[e]!, edgeTo[e]!);
    startOf = 2 * e + 1;
    tryFrom(edgeTo[e]!, edgeFrom[e]!);
  }
  return {
    faces: exact(faces),
    rings: exact(rings),
    ringNodes: exact(ringNodes),
    starts: exact(starts)
  };
}

/**
 * The nodes of each face's boundary, beside `facesOf` (shared: read them, never change
 * them): the boundaries' ids need no lookups.
 */
export function faceRingsOf(graph: Graph): readonly (readonly GraphNode[])[] {
  return facedIndex(graph).faceRings!;
}

/** Whether a face's boundary runs from node `from` straight to node `to`. */
export function bordersFace(graph: Graph, from: string, to: string): boolean {
  const index = facedIndex(graph);
  const a = index.rankOf(from);
  const b = index.rankOf(to);
  if (a < 0 || b < 0) return false;
  for (let s = index.start[a]!; s < index.start[a + 1]!; s++)
    if (index.neighborNode[s] === b) return index.faceSlots![s] === 1;
  return false;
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

/** Node ids in the graph's order: by number, non-numeric ones after them, by text. */
export function compareNodeIds(a: string, b: string): number {
  return compareParsed(parseId(a), a, parseId(b), b);
}

/** `compareNodeIds` of ids already parsed by `parseNodeId`. */
export const compareParsedNodeIds = compareParsed;

/** A node id's number, NaN when it is not decimal. */
export const parseNodeId = parseId;
