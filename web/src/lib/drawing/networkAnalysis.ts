// A drawing's segments, faces and measurement kept from one edit to the next: the
// drawing is held as its connected parts, each analysed on its own, and an edit
// analyses again only the parts it touched (the nodes and edges it changed, with the
// parts they belonged to and now belong to). Put together, the parts give exactly what
// an analysis of the whole drawing gives, in the same order. A part is kept as its
// results (segments, traces, measurement): its graph goes once it is measured or the
// drawing is edited again, and is made again only to measure it with other options.
import {
  analyzeDrawing,
  analyzeLists,
  compareNodeIds,
  compareParsedNodeIds,
  exact,
  faceRingsOf,
  facesOf,
  orientFaces,
  parseNodeId,
  PHASE,
  segmentsOfGraph,
  segmentStartsOf,
  tracedFaceRings,
  type Face,
  type Graph,
  type GraphNode,
  type Segment
} from './graph';
import {
  measureDrawing,
  type MeasureMarks,
  type Measurement,
  type MeasureOptions
} from './measure';
import { drawingChangeOf, type DrawingChange } from '../mission/model/drawingModel';
import { isTable, tableGet, tableHas, tableKeys, type Table } from '../mission/model/sharedMap';
import type { DrawingEdge, DrawingNode, DrawingProperties } from './types';

/** One connected part of a drawing (or a node without edges) and its analysis. */
interface Part {
  /** Its node ids and edge keys; the edges in the drawing's stored order. */
  nodes: string[];
  edges: string[];
  /**
   * Its graph, from its analysis until it is measured or the drawing is edited again:
   * what the views read is kept apart from it, and it is made again to be measured.
   */
  graph: Graph | undefined;
  /** Its segments in its walks' order; per segment, its walk's phase and first node. */
  segments: readonly Segment[];
  phases: readonly number[];
  startIds: readonly string[];
  /**
   * Its closed traces with an area, both orientations, beside their rings and the
   * directed edges they began with (edge index times 2, plus 1 reversed).
   */
  traces: readonly Face[];
  rings: readonly (readonly GraphNode[])[];
  traceStarts: readonly number[];
  positive: number;
  measured?: {
    options: MeasureOptions;
    keepPositive: boolean;
    m: Measurement;
    /**
     * Where each segment's runs, ticks and rises begin (each list with one more after the
     * last segment), then where each kept face's areas begin (and after the last): one
     * list, as `MeasureMarks` holds them in four.
     */
    at: number[];
    endpointIds: string[];
  };
}

/** The drawing analysed whole. */
interface Whole {
  graph: Graph;
}

const isRecord = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === 'object';

/** Whether a stored node takes part in the graph: it has finite coordinates. */
function isGraphNode(node: unknown): boolean {
  if (!isRecord(node)) return false;
  return Number.isFinite(node['x']) && Number.isFinite(node['y']);
}

/** The two node ids of an edge key, or none when the key names no edge between two nodes. */
function halves(key: string): [string, string] | undefined {
  const at = key.indexOf('>');
  if (at < 0) return undefined;
  const a = key.slice(0, at);
  const b = key.slice(at + 1);
  return a === b ? undefined : [a, b];
}

const offsetSame = (a: unknown, b: unknown): boolean =>
  a === b ||
  (isRecord(a) && isRecord(b) && Object.is(a['dx'], b['dx']) && Object.is(a['dy'], b['dy']));

/** Whether two stored edge values read the same (a read body makes new ones each time). */
function edgeSame(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (!isRecord(a) || !isRecord(b)) return false;
  if (Object.keys(a).length !== Object.keys(b).length) return false;
  return (
    Object.is(a['width'], b['width']) &&
    a['lineType'] === b['lineType'] &&
    a['storedInNode'] === b['storedInNode'] &&
    offsetSame(a['cp1'], b['cp1']) &&
    offsetSame(a['cp2'], b['cp2'])
  );
}

/**
 * Whether a node's `n` changes what the stored edges say: it names an edge that is not
 * stored, or one stored without members. Read bodies store every such edge with its
 * holder, so their `n` changes nothing.
 */
function namesCompactEdge(id: string, node: unknown, edges: Table<DrawingEdge>): boolean {
  if (!isRecord(node)) return false;
  const n = node['n'];
  if (typeof n !== 'string' || n === id) return false;
  const key = id < n ? `${id}>${n}` : `${n}>${id}`;
  if (!tableHas(edges, key)) return true;
  const raw = tableGet(edges, key);
  return !raw || typeof raw !== 'object' || Object.keys(raw).length === 0;
}

const nodesOf = (props: DrawingProperties): Table<DrawingNode> =>
  isTable(props.nodes) ? props.nodes : {};
const edgesOf = (props: DrawingProperties): Table<DrawingEdge> =>
  isTable(props.edges) ? props.edges : {};

/** A record of lists, each copied without the spare room its growth left (a part keeps them). */
function exactLists<T extends Record<keyof T, unknown[]>>(lists: T): T {
  const out = { ...lists };
  for (const key of Object.keys(out) as (keyof T)[]) out[key] = exact(out[key]) as T[keyof T];
  return out;
}

export class NetworkAnalysis {
  #props: DrawingProperties;
  /**
   * Set while the drawing is analysed whole: before its first edit, and while its nodes
   * hold edges of their own in `n`.
   */
  #whole: Whole | undefined;
  readonly #parts = new Set<Part>();
  /** The part of every node that takes part in the graph. */
  readonly #partOf = new Map<string, Part>();
  /**
   * Stored edge keys in no part (a node they name is missing or unreadable), by the ids
   * they name: a node that becomes readable brings them into its part.
   */
  readonly #dangling = new Map<string, string[]>();
  /** Each stored edge key's place in the stored order. */
  readonly #place = new Map<string, number>();
  #nextPlace = 0;
  #nodeCount = 0;
  #edgeCount = 0;
  #views: { segments: Segment[]; faces: Face[]; faceRings: GraphNode[][] } | undefined;
  #measured: { options: MeasureOptions; m: Measurement } | undefined;
  #segmentOrder: { parts: Part[]; indices: number[] } | undefined;
  /** The whole drawing's graph while it is kept as its parts: the collector may drop it. */
  #graph: WeakRef<Graph> | undefined;
  /** The parts that still hold their graphs: those the last edit made. */
  #unsettled: Part[] = [];

  /**
   * A drawing first seen is analysed whole, as quick as it gets; its parts are made at
   * its first edit (which costs about three whole analyses once) and kept from then on.
   */
  constructor(props: DrawingProperties) {
    this.#props = props;
    this.#whole = { graph: analyzeDrawing(props) };
  }

  get props(): DrawingProperties {
    return this.#props;
  }

  /** The analysis of `props`, an edit of the drawing analysed last. */
  update(props: DrawingProperties): void {
    const before = this.#props;
    if (props === before) return;
    this.#props = props;
    this.#views = undefined;
    this.#measured = undefined;
    this.#segmentOrder = undefined;
    this.#graph = undefined;
    this.#settle();
    if (this.#whole) {
      this.#rebuild(props);
      return;
    }
    const change = drawingChangeOf(props);
    const touched =
      change?.from === before ? this.#replay(before, props, change) : this.#changes(before, props);
    this.#reanalyse(props, touched.nodes, touched.edges);
  }

  /** The segments of the whole drawing (shared: read them, never change them). */
  get segments(): Segment[] {
    return this.#assemble().segments;
  }

  get faces(): Face[] {
    return this.#assemble().faces;
  }

  get faceRings(): GraphNode[][] {
    return this.#assemble().faceRings;
  }

  /**
   * The graph of the whole drawing, analysed whole (for readers that need all of it).
   * While the drawing is kept as its parts it is held only as long as the collector
   * leaves it: held beside the parts, it would cost the drawing's memory twice, while
   * its readers keep what they make of it and ask again only when the zoom changes.
   */
  graph(): Graph {
    if (this.#whole) return this.#whole.graph;
    let graph = this.#graph?.deref();
    if (!graph) this.#graph = new WeakRef((graph = analyzeDrawing(this.#props)));
    return graph;
  }

  /**
   * The drawing's measurement. Parts measured before with the same `options` (the same
   * object) are not measured again.
   */
  measure(options: MeasureOptions): Measurement {
    if (this.#measured?.options === options) return this.#measured.m;
    const m = this.#whole
      ? measureDrawing(this.#whole.graph, options)
      : this.#measureParts(options);
    this.#measured = { options, m };
    return m;
  }

  // ---- keeping the parts ----

  /** Drops the graphs the parts still hold: untouched, they are kept as their results. */
  #settle(): void {
    for (const part of this.#unsettled) part.graph = undefined;
    this.#unsettled = [];
  }

  /** The graph of the given nodes and edges of the drawing (a part's). */
  #analyse(props: DrawingProperties, ids: readonly string[], keys: readonly string[]): Graph {
    const nodes = nodesOf(props);
    const edges = edgesOf(props);
    // Parts are handed over as lists: small objects made for them, each of its own
    // shape, cost more to make and to read than the analysis saves.
    return analyzeLists({
      nodeIds: ids,
      nodes: ids.map((id) => tableGet(nodes, id)),
      edgeKeys: keys,
      edges: keys.map((key) => tableGet(edges, key)),
      storedEdge: (key) => (tableHas(edges, key) ? { value: tableGet(edges, key) } : undefined)
    });
  }

  #rebuild(props: DrawingProperties): void {
    this.#parts.clear();
    this.#partOf.clear();
    this.#dangling.clear();
    this.#place.clear();
    this.#unsettled = [];
    this.#nextPlace = 0;
    this.#whole = undefined;
    const nodes = nodesOf(props);
    const edges = edgesOf(props);
    const ids = tableKeys(nodes);
    const keys = tableKeys(edges);
    this.#nodeCount = ids.length;
    this.#edgeCount = keys.length;
    const valid: string[] = [];
    for (const id of ids) {
      const node = tableGet(nodes, id);
      if (namesCompactEdge(id, node, edges)) {
        this.#whole = { graph: analyzeDrawing(props) };
        return;
      }
      if (isGraphNode(node)) valid.push(id);
    }
    for (const key of keys) this.#noteKey(key);
    this.#split(props, valid, keys);
  }

  #noteKey(key: string): void {
    this.#place.set(key, this.#nextPlace++);
  }

  #forgetKey(key: string): void {
    this.#place.delete(key);
  }

  /** The node ids and edge keys that differ between two readings of the drawing. */
  #changes(
    before: DrawingProperties,
    after: DrawingProperties
  ): { nodes: string[]; edges: string[] } {
    const oldNodes = nodesOf(before);
    const newNodes = nodesOf(after);
    const oldEdges = edgesOf(before);
    const newEdges = edgesOf(after);
    const nodes: string[] = [];
    const edges: string[] = [];
    let kept = 0;
    const ids = tableKeys(newNodes);
    for (const id of ids) {
      if (tableHas(oldNodes, id)) {
        kept++;
        if (tableGet(oldNodes, id) === tableGet(newNodes, id)) continue;
      }
      nodes.push(id);
    }
    if (kept < this.#nodeCount)
      for (const id of tableKeys(oldNodes)) if (!tableHas(newNodes, id)) nodes.push(id);
    this.#nodeCount = ids.length;
    kept = 0;
    const keys = tableKeys(newEdges);
    const added: string[] = [];
    // A key removed and stored again comes after the others: its place before is behind
    // one already passed. It counts as changed, as its part's edge order did.
    let moved = false;
    let latest = -1;
    for (const key of keys) {
      if (tableHas(oldEdges, key)) {
        kept++;
        const place = this.#place.get(key) ?? -1;
        const inOrder = place > latest;
        if (inOrder) latest = place;
        else moved = true;
        if (inOrder && edgeSame(tableGet(oldEdges, key), tableGet(newEdges, key))) continue;
      } else added.push(key);
      edges.push(key);
    }
    if (kept < this.#edgeCount)
      for (const key of tableKeys(oldEdges))
        if (!tableHas(newEdges, key)) {
          edges.push(key);
          this.#forgetKey(key);
        }
    this.#edgeCount = keys.length;
    // New keys mostly come after the kept ones, as they were added; where one does not
    // (a reading that puts edges held in `n` last) or a key moved, every key takes its
    // place anew.
    const tail = keys.length - added.length;
    if (!moved && added.every((key, i) => keys[tail + i] === key))
      for (const key of added) this.#noteKey(key);
    else {
      for (const key of added) this.#noteKey(key);
      keys.forEach((key, i) => this.#place.set(key, i));
      this.#nextPlace = keys.length;
    }
    return { nodes, edges };
  }

  /**
   * The node ids and edge keys an edit named, as the drawing model noted them: nothing
   * else is read. Stored order follows the edit: a key set anew goes last, a key set
   * again keeps its place.
   */
  #replay(
    before: DrawingProperties,
    after: DrawingProperties,
    change: DrawingChange
  ): { nodes: string[]; edges: string[] } {
    const oldNodes = nodesOf(before);
    const newNodes = nodesOf(after);
    const oldEdges = edgesOf(before);
    const newEdges = edgesOf(after);
    const nodes = [...new Set(change.nodes)];
    for (const id of nodes) this.#nodeCount += +tableHas(newNodes, id) - +tableHas(oldNodes, id);
    const edges = new Set<string>();
    for (const { key, removed } of change.edges) {
      if (!edges.has(key)) {
        edges.add(key);
        this.#edgeCount += +tableHas(newEdges, key) - +tableHas(oldEdges, key);
      }
      if (removed) {
        if (this.#place.has(key)) this.#forgetKey(key);
      } else if (!this.#place.has(key)) this.#noteKey(key);
    }
    // A key set and later removed by the same edit was placed but is gone.
    for (const key of edges)
      if (!tableHas(newEdges, key) && this.#place.has(key)) this.#forgetKey(key);
    return { nodes, edges: [...edges] };
  }

  /** Analyses again the parts of the touched nodes and edges, as the drawing now is. */
  #reanalyse(props: DrawingProperties, touchedNodes: string[], touchedEdges: string[]): void {
    const nodes = nodesOf(props);
    const edges = edgesOf(props);
    // The touched nodes, the ends of the touched edges, every node that shares a part or
    // an edge key with one of them, and so on: a node that became readable again brings
    // the edges stored for it, and their other ends.
    const region = new Set<string>();
    const dropped = new Set<Part>();
    const queue: string[] = [];
    const take = (id: string) => {
      if (region.has(id)) return;
      region.add(id);
      queue.push(id);
      const part = this.#partOf.get(id);
      if (part && !dropped.has(part)) {
        dropped.add(part);
        for (const other of part.nodes) take(other);
      }
    };
    const keys = new Set<string>();
    for (const id of touchedNodes) take(id);
    for (const key of touchedEdges) {
      const h = halves(key);
      if (h) {
        keys.add(key);
        take(h[0]);
        take(h[1]);
      }
    }
    while (queue.length > 0) {
      const id = queue.pop()!;
      const list = this.#dangling.get(id);
      if (!list) continue;
      this.#dangling.delete(id);
      for (const key of list) {
        if (keys.has(key)) continue;
        keys.add(key);
        const h = halves(key)!;
        take(h[0] === id ? h[1] : h[0]);
      }
    }
    for (const part of dropped) for (const key of part.edges) keys.add(key);
    const valid: string[] = [];
    for (const id of region) {
      const node = tableGet(nodes, id);
      if (namesCompactEdge(id, node, edges)) {
        this.#rebuild(props);
        return;
      }
      if (tableHas(nodes, id) && isGraphNode(node)) valid.push(id);
    }
    for (const part of dropped) {
      this.#parts.delete(part);
      for (const id of part.nodes) this.#partOf.delete(id);
    }
    this.#split(props, valid, [...keys]);
  }

  /**
   * Splits the given nodes (every node of the parts they form) into connected parts over
   * the given edge keys and analyses each.
   */
  #split(props: DrawingProperties, ids: readonly string[], keys: readonly string[]): void {
    const edges = edgesOf(props);
    const at = new Map<string, number>();
    ids.forEach((id, i) => at.set(id, i));
    const parent = Int32Array.from(ids, (_, i) => i);
    const root = (i: number): number => {
      while (parent[i] !== i) {
        parent[i] = parent[parent[i]!]!;
        i = parent[i]!;
      }
      return i;
    };
    const joined: [string, number][] = [];
    for (const key of keys) {
      if (!tableHas(edges, key)) continue;
      const h = halves(key);
      if (!h) continue;
      const a = at.get(h[0]);
      const b = at.get(h[1]);
      if (a === undefined || b === undefined) {
        for (const id of h) {
          const list = this.#dangling.get(id);
          if (list) list.push(key);
          else this.#dangling.set(id, [key]);
        }
        continue;
      }
      parent[root(a)] = root(b);
      joined.push([key, a]);
    }
    const groups = new Map<number, { nodes: string[]; edges: string[] }>();
    ids.forEach((id, i) => {
      const r = root(i);
      let g = groups.get(r);
      if (!g) groups.set(r, (g = { nodes: [], edges: [] }));
      g.nodes.push(id);
    });
    joined.sort((p, q) => this.#place.get(p[0])! - this.#place.get(q[0])!);
    for (const [key, a] of joined) groups.get(root(a))!.edges.push(key);
    for (const g of groups.values()) {
      const graph = this.#analyse(props, g.nodes, g.edges);
      const starts = segmentStartsOf(graph);
      const order = graph.order;
      const phases = starts.map((tag) => Math.floor(tag / PHASE));
      const startIds = starts.map((tag, i) => order[tag - phases[i]! * PHASE]!);
      const traced = tracedFaceRings(graph);
      let positive = 0;
      for (const f of traced.faces) if (f.area > 0) positive++;
      // Parts are kept for as long as the drawing is shown: their lists without spare room.
      const part: Part = {
        nodes: exact(g.nodes),
        edges: exact(g.edges),
        graph,
        segments: segmentsOfGraph(graph),
        phases: exact(phases),
        startIds: exact(startIds),
        traces: traced.faces,
        rings: traced.rings,
        traceStarts: traced.starts,
        positive
      };
      this.#parts.add(part);
      this.#unsettled.push(part);
      for (const id of g.nodes) this.#partOf.set(id, part);
    }
  }

  // ---- putting the parts together ----

  #keepPositive(): boolean {
    let positive = 0;
    let traced = 0;
    for (const part of this.#parts) {
      positive += part.positive;
      traced += part.traces.length;
    }
    return positive >= traced - positive;
  }

  /** The parts' segments in the order of the whole drawing's walks: each segment's part and place in it. */
  #orderedSegments(): { parts: Part[]; indices: number[] } {
    if (this.#segmentOrder) return this.#segmentOrder;
    const entries: { part: Part; index: number; phase: number; id: string; num: number }[] = [];
    for (const part of this.#parts) {
      const { phases, startIds } = part;
      for (let i = 0; i < phases.length; i++) {
        const id = startIds[i]!;
        entries.push({ part, index: i, phase: phases[i]!, id, num: parseNodeId(id) });
      }
    }
    entries.sort(
      (p, q) =>
        p.phase - q.phase ||
        (p.part === q.part ? p.index - q.index : compareParsedNodeIds(p.num, p.id, q.num, q.id))
    );
    // Kept until the next edit as two lists: an object per entry costs more.
    return (this.#segmentOrder = {
      parts: entries.map((e) => e.part),
      indices: entries.map((e) => e.index)
    });
  }

  /**
   * The parts' kept faces (the traces of the kept orientation) in the order of the whole
   * drawing's traces: each as its trace and its place among its part's kept faces.
   */
  #orderedFaces(keepPositive: boolean): { part: Part; index: number; trace: number }[] {
    const entries: { part: Part; index: number; trace: number; place: number }[] = [];
    for (const part of this.#parts) {
      const { traces, traceStarts } = part;
      let index = 0;
      for (let i = 0; i < traces.length; i++) {
        if (traces[i]!.area > 0 !== keepPositive) continue;
        const s = traceStarts[i]!;
        const place = this.#place.get(part.edges[s >> 1]!)!;
        entries.push({ part, index: index++, trace: i, place: 2 * place + (s & 1) });
      }
    }
    entries.sort((p, q) => p.place - q.place);
    return entries;
  }

  #assemble(): { segments: Segment[]; faces: Face[]; faceRings: GraphNode[][] } {
    if (this.#views) return this.#views;
    if (this.#whole) {
      const g = this.#whole.graph;
      return (this.#views = {
        segments: segmentsOfGraph(g),
        faces: facesOf(g),
        faceRings: faceRingsOf(g) as GraphNode[][]
      });
    }
    const { parts, indices } = this.#orderedSegments();
    const segments = parts.map((part, i) => part.segments[indices[i]!]!);
    const faces: Face[] = [];
    const faceRings: GraphNode[][] = [];
    for (const { part, trace } of this.#orderedFaces(this.#keepPositive())) {
      faces.push(part.traces[trace]!);
      faceRings.push(part.rings[trace] as GraphNode[]);
    }
    return (this.#views = { segments, faces, faceRings });
  }

  #measureParts(options: MeasureOptions): Measurement {
    const keepPositive = this.#keepPositive();
    for (const part of this.#parts) {
      const known = part.measured;
      const faced = part.traces.length > 0;
      // Without faces, a part measures the same whichever orientation the drawing keeps.
      if (known?.options === options && (!faced || known.keepPositive === keepPositive)) continue;
      const graph = part.graph ?? this.#analyse(this.#props, part.nodes, part.edges);
      part.graph = undefined;
      if (faced) orientFaces(graph, keepPositive);
      const marks: MeasureMarks = {
        runsAt: [],
        ticksAt: [],
        deltasAt: [],
        areasAt: [],
        endpointIds: []
      };
      const m = measureDrawing(graph, options, marks);
      part.measured = {
        options,
        keepPositive,
        m: exactLists(m),
        at: [...marks.runsAt, ...marks.ticksAt, ...marks.deltasAt, ...marks.areasAt],
        endpointIds: exact(marks.endpointIds)
      };
    }
    const out: Measurement = {
      runs: [],
      ticks: [],
      areas: [],
      endpointElevations: [],
      segmentDeltas: []
    };
    const { parts, indices } = this.#orderedSegments();
    for (let k = 0; k < parts.length; k++) {
      const part = parts[k]!;
      const index = indices[k]!;
      const { m, at } = part.measured!;
      // The marks' lists, one more than the part's segments each, lie one after another.
      const ticks = part.phases.length + 1;
      const deltas = 2 * ticks;
      const firstRun = at[index]!;
      const offset = out.runs.length - firstRun;
      for (let r = firstRun; r < at[index + 1]!; r++) out.runs.push(m.runs[r]!);
      for (let t = at[ticks + index]!; t < at[ticks + index + 1]!; t++) out.ticks.push(m.ticks[t]!);
      for (let d = at[deltas + index]!; d < at[deltas + index + 1]!; d++) {
        const delta = m.segmentDeltas[d]!;
        out.segmentDeltas.push({ ...delta, runIndex: delta.runIndex + offset });
      }
    }
    for (const { part, index } of this.#orderedFaces(keepPositive)) {
      const { m, at } = part.measured!;
      const areas = 3 * (part.phases.length + 1) + index;
      for (let a = at[areas]!; a < at[areas + 1]!; a++) out.areas.push(m.areas[a]!);
    }
    const ends: { id: string; e: Measurement['endpointElevations'][number] }[] = [];
    for (const part of this.#parts) {
      const { m, endpointIds } = part.measured!;
      m.endpointElevations.forEach((e, i) => ends.push({ id: endpointIds[i]!, e }));
    }
    if (ends.length > 0) {
      ends.sort((p, q) => compareNodeIds(p.id, q.id));
      for (const { e } of ends) out.endpointElevations.push(e);
    }
    return out;
  }
}
