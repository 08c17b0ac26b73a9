// Turns one free-hand stroke into nodes and edges of the drawing of its palette
// entry: recognised while drawn, snapped at its ends, split where it crosses lines
// of the same entry or itself, and written as one change and one commit.
import { v4 as uuidv4 } from 'uuid';
import {
  dist,
  isFinitePoint,
  lineParameters,
  nearestOnSegment,
  pointAlong,
  properIntersection
} from './geometry';
import { GestureAnalyser, type GesturePoint } from './gestureAnalyser';
import { fitPoints, type Fit } from './fits';
import { pairShapes } from './layerMath';
import { wetShape } from './preview';
import { EditableNetwork, type NetEdge } from './network';
import { formatNodeId } from './nodeIds';
import { STROKE_PARAMETERS, type StrokeParameters } from './parameters';
import { rdpIndices } from './rdp';
import { analyzeDrawing, segmentsOfGraph } from './graph';
import type {
  CurveOffset,
  DrawingEdge,
  DrawingNode,
  DrawingProperties,
  DrawingWriter,
  XY
} from './types';
import { edgeKey } from '../mission/model/objects';

export const NO_TARGET_DRAWING = 'No target drawing';
const TOUCH = 0.01;

/** The preview side of the drawing layer that the builder drives. */
export interface TransientRenderer {
  commitTransient(
    id: string,
    from: XY[],
    to: XY[],
    style: unknown,
    options: { durationMs: number; onDone?: () => void }
  ): void;
  cancelTransientsByPrefix(prefix: string): void;
}

export interface TransientSegment {
  id: string;
  nodes: XY[];
  style: unknown;
}

export interface FinishOptions {
  renderer?: TransientRenderer;
  style?: unknown;
  durationMs?: number;
  run?: number;
  onCommitted?: () => void;
}

export interface StrokeBuilderOptions {
  model: DrawingWriter;
  /** Container pixels to a drawing point (through the canvas projection). */
  fromContainer(x: number, y: number): XY | undefined;
  /** A drawing point to container pixels and the current time. */
  gesturePoint(p: XY): GesturePoint;
  /** The snap radius in drawing units. */
  getSnapRadius(): number;
  stiffness?: 'free' | 'line';
  stroke: string;
  /** Centimetres; texture strokes only. */
  strokeWidth?: number;
  /** Drawing units. */
  moveThreshold: number;
  parameters?: StrokeParameters;
  rawPolyline?: boolean;
  splitOnIntersection?: boolean;
  straightEdgesOnly?: boolean;
  /** Random source of the node-id offsets; tests give their own. */
  random?: () => number;
  newDrawingId?: () => string;
}

interface DraftNode extends XY {
  /** The target node this draft node stands for. */
  target?: string;
  show?: DrawingNode['show'];
}

interface DraftEdge {
  a: number;
  b: number;
  lineType?: 'line';
  cp1?: CurveOffset;
  cp2?: CurveOffset;
}

export class StrokeBuilder {
  readonly #o: Required<
    Pick<
      StrokeBuilderOptions,
      'stiffness' | 'rawPolyline' | 'splitOnIntersection' | 'straightEdgesOnly'
    >
  > &
    StrokeBuilderOptions;
  #target: { id: string; props: DrawingProperties; created: boolean } | undefined;
  #net: EditableNetwork | undefined;
  #draft: DraftNode[] = [];
  #edges: DraftEdge[] = [];
  #startTarget: string | undefined;
  #snapOffset: XY = { x: 0, y: 0 };
  #draftLineEnd: XY | undefined;
  #raw: XY[] = [];
  #analyser: GestureAnalyser | undefined;
  #animated = new Set<number>();

  constructor(options: StrokeBuilderOptions) {
    this.#o = {
      stiffness: 'free',
      rawPolyline: false,
      splitOnIntersection: true,
      straightEdgesOnly: false,
      ...options
    };
  }

  get targetDrawing(): string | undefined {
    return this.#target?.id;
  }
  get snapOffset(): XY {
    return { ...this.#snapOffset };
  }
  get lastNodeKey(): string | undefined {
    return this.#draft.length ? formatNodeId(this.#draft.length - 1) : undefined;
  }
  get hasMinimumNodes(): boolean {
    return this.#draft.length >= 2;
  }
  get analysis(): GestureAnalyser | undefined {
    return this.#analyser;
  }
  /** The line-stiffness segment in progress. */
  get draftLine(): { from: XY; to: XY } | undefined {
    const last = this.#draft[this.#draft.length - 1];
    return last && this.#draftLineEnd
      ? { from: { x: last.x, y: last.y }, to: this.#draftLineEnd }
      : undefined;
  }
  /** The draft nodes drawn so far. */
  get line(): XY[] {
    return this.#draft.map((n) => ({ x: n.x, y: n.y }));
  }

  reset(): void {
    this.#target = undefined;
    this.#net = undefined;
    this.#draft = [];
    this.#edges = [];
    this.#startTarget = undefined;
    this.#snapOffset = { x: 0, y: 0 };
    this.#draftLineEnd = undefined;
    this.#raw = [];
    this.#analyser = undefined;
    this.#animated = new Set();
  }

  begin(point: XY): void {
    this.reset();
    const o = this.#o;
    if (!o.rawPolyline) this.#analyser = new GestureAnalyser(o.parameters ?? STROKE_PARAMETERS);
    const drawings = o.model.getDrawings().filter((d) => d.properties?.stroke === o.stroke);
    const last = drawings[drawings.length - 1];
    if (last) {
      this.#target = { id: last.id, props: last.properties, created: false };
    } else {
      const id = (o.newDrawingId ?? uuidv4)();
      o.model.addDrawing(id, { nodes: {}, edges: {}, stroke: o.stroke });
      this.#target = { id, props: { nodes: {}, edges: {}, stroke: o.stroke }, created: true };
    }
    const net = new EditableNetwork(this.#target.props, o.random);
    this.#net = net;
    const snap = this.#snapToNetwork(point, o.getSnapRadius());
    if (snap) {
      this.#startTarget = snap.node;
      this.#snapOffset = { x: snap.point.x - point.x, y: snap.point.y - point.y };
    }
    if (o.stiffness === 'line') this.#addDraftNode(this.applySnapOffset(point));
  }

  /** The nearest end or junction within the radius, else the nearest edge point (split there). */
  #snapToNetwork(p: XY, radius: number): { node: string; point: XY } | undefined {
    const net = this.#net!;
    const degrees = net.degrees();
    let best: { node: string; d: number } | undefined;
    for (const [id, d] of degrees) {
      if (d === 2 || d === 0) continue;
      const q = net.position(id)!;
      const dd = dist(p, q);
      if (dd <= radius && (!best || dd < best.d)) best = { node: id, d: dd };
    }
    if (best) return { node: best.node, point: { ...net.position(best.node)! } };
    const hit = net.nearestEdge(p, radius);
    if (!hit) return undefined;
    const node = net.splitEdge(hit.edge.key, hit.point, TOUCH)!;
    return { node, point: { ...net.position(node)! } };
  }

  applySnapOffset(p: XY): XY {
    const o = this.#o;
    if (!o.rawPolyline && o.stiffness !== 'line') return { x: p.x, y: p.y };
    return { x: p.x + this.#snapOffset.x, y: p.y + this.#snapOffset.y };
  }

  #addDraftNode(p: XY): void {
    const node: DraftNode = { x: p.x, y: p.y };
    if (this.#draft.length === 0 && this.#startTarget !== undefined)
      node.target = this.#startTarget;
    this.#draft.push(node);
    const n = this.#draft.length;
    if (n > 1)
      this.#edges.push({
        a: n - 2,
        b: n - 1,
        ...(this.#o.stiffness === 'line' ? { lineType: 'line' as const } : {})
      });
  }

  addFreehandPoint(point: XY, gesture?: GesturePoint): boolean {
    const p = this.applySnapOffset(point);
    if (this.#analyser) this.#analyser.push(gesture ?? this.#o.gesturePoint(point));
    this.#raw.push(p);
    const last = this.#draft[this.#draft.length - 1];
    if (last && !(dist(last, p) > this.#o.moveThreshold)) return false;
    this.#addDraftNode(p);
    return true;
  }

  setDraftNode(point: XY): void {
    this.#draftLineEnd = this.applySnapOffset(point);
  }

  commitDraftNode(): void {
    const end = this.#draftLineEnd;
    this.#draftLineEnd = undefined;
    if (!end) return;
    const last = this.#draft[this.#draft.length - 1];
    if (last && !(dist(last, end) > this.#o.moveThreshold)) return;
    this.#addDraftNode(end);
  }

  /** Previews of the run: the newest wet fit as the tail (container pixels turned into drawing points). */
  getTransientSegments(run: number, style: unknown): TransientSegment[] {
    const a = this.#analyser;
    if (!a) return [];
    const wet = [...a.fits.values()]
      .filter((f) => !f.dried)
      .sort((x, y) => y.startIdx - x.startIdx)[0];
    if (!wet) return [];
    return [
      { id: `stroke-${run}:tail`, nodes: this.#toDrawing(wetShape(wet, a.buffer, true)), style }
    ];
  }

  /** Starts a morph for every newly dried fit, from its wet shape to its recognised shape. */
  updateTransientAnimations(
    run: number,
    renderer: TransientRenderer,
    style: unknown,
    durationMs: number
  ): void {
    const a = this.#analyser;
    if (!a) return;
    for (const f of a.fits.values()) {
      if (!f.dried || this.#animated.has(f.startIdx)) continue;
      this.#animated.add(f.startIdx);
      const [from, to] = this.#morphShapes(f);
      renderer.commitTransient(`stroke-${run}:fit-${f.startIdx}`, from, to, style, { durationMs });
    }
  }

  /** A dried fit's wet shape and its recognised shape paired with it, in drawing points. */
  #morphShapes(f: Fit): [XY[], XY[]] {
    const buffer = this.#analyser?.buffer;
    const from = this.#toDrawing(buffer ? wetShape(f, buffer, true) : fitPoints(f));
    return [from, pairShapes(from, this.#toDrawing(fitPoints(f)))];
  }

  #toDrawing(points: XY[]): XY[] {
    const out: XY[] = [];
    for (const p of points) {
      const q = this.#o.fromContainer(p.x, p.y);
      if (q && isFinitePoint(q)) out.push(q);
    }
    return out;
  }

  finish(options: FinishOptions = {}): GestureAnalyser | undefined {
    const o = this.#o;
    if (!this.#target || !this.#net) throw new Error(NO_TARGET_DRAWING);
    const analysis = this.#analyser;
    analysis?.finalize();
    if (o.stiffness === 'line') this.commitDraftNode();
    const target = this.#target;
    if (this.#draft.length < 2) {
      // A drawing made for this stroke still goes out, empty.
      if (target.created) o.model.commit();
      this.#handOver(options, []);
      this.reset();
      return analysis;
    }
    if (analysis && o.stiffness !== 'line') this.#useRecognisedShape(analysis);
    const closed = this.#snapEnd();
    if (o.splitOnIntersection) this.#splitCrossings(closed);
    this.#setShowFlags(closed);
    this.#write();
    o.model.commit();
    this.#handOver(options, analysis ? [...analysis.fits.values()] : []);
    this.reset();
    return analysis;
  }

  #useRecognisedShape(analysis: GestureAnalyser): void {
    const shape = analysis.shape();
    if (shape.length < 2) return;
    const nodes: DraftNode[] = [];
    const edges: DraftEdge[] = [];
    for (let i = 0; i < shape.length; i++) {
      const v = shape[i]!;
      const p = this.#o.fromContainer(v.x, v.y);
      if (!p || !isFinitePoint(p)) return; // keep the raw draft nodes
      nodes.push({ x: p.x, y: p.y });
      if (i === 0) continue;
      const edge: DraftEdge = { a: i - 1, b: i };
      if (v.cp1 && v.cp2 && !this.#o.straightEdgesOnly) {
        const prev = shape[i - 1]!;
        const c1 = this.#o.fromContainer(prev.x + v.cp1.dx, prev.y + v.cp1.dy);
        const c2 = this.#o.fromContainer(v.x + v.cp2.dx, v.y + v.cp2.dy);
        const from = nodes[i - 1]!;
        if (c1 && c2 && isFinitePoint(c1) && isFinitePoint(c2)) {
          edge.cp1 = { dx: c1.x - from.x, dy: c1.y - from.y };
          edge.cp2 = { dx: c2.x - p.x, dy: c2.y - p.y };
        }
      }
      edges.push(edge);
    }
    // Node 00000 keeps the start snap.
    const start =
      this.#startTarget !== undefined ? this.#net!.position(this.#startTarget) : undefined;
    if (start) {
      nodes[0] = { x: start.x, y: start.y, target: this.#startTarget };
    }
    this.#draft = nodes;
    this.#edges = edges;
  }

  /** Snaps the last node; answers whether the stroke closed onto its own start. */
  #snapEnd(): boolean {
    const net = this.#net!;
    const r = this.#o.getSnapRadius();
    const n = this.#draft.length;
    const last = this.#draft[n - 1]!;
    const first = this.#draft[0]!;
    if (n >= 3 && dist(last, first) <= r) {
      // The last node moves onto the first and becomes it.
      const lastEdge = this.#edges[this.#edges.length - 1];
      this.#draft.pop();
      if (lastEdge && lastEdge.b === n - 1) lastEdge.b = 0;
      return true;
    }
    const degrees = net.degrees();
    let best: { id: string; d: number } | undefined;
    for (const [id, d] of degrees) {
      if (d === 2 || d === 0 || id === first.target) continue;
      const dd = dist(last, net.position(id)!);
      if (dd <= r && (!best || dd < best.d)) best = { id, d: dd };
    }
    if (best) {
      const q = net.position(best.id)!;
      this.#draft[n - 1] = { x: q.x, y: q.y, target: best.id };
      return false;
    }
    const edge = net.nearestEdge(last, r);
    const prev = this.#draft[n - 2]!;
    if (edge) {
      const a = net.position(edge.edge.from)!;
      const b = net.position(edge.edge.to)!;
      const hit = rayHit(prev, last, a, b);
      if (hit) {
        const id = net.splitEdge(edge.edge.key, hit, TOUCH)!;
        const q = net.position(id)!;
        this.#draft[n - 1] = { x: q.x, y: q.y, target: id };
      }
    }
    return false;
  }

  #splitCrossings(closed: boolean): void {
    const net = this.#net!;
    const old = this.#draft;
    const lineType = this.#o.stiffness === 'line' ? ('line' as const) : undefined;
    const nodes: DraftNode[] = [];
    const edges: DraftEdge[] = [];
    // Draft nodes standing for one target node are one node.
    const byTarget = new Map<string, number>();
    const addNode = (n: DraftNode): number => {
      if (n.target !== undefined) {
        const known = byTarget.get(n.target);
        if (known !== undefined) return known;
      }
      nodes.push({ ...n });
      if (n.target !== undefined) byTarget.set(n.target, nodes.length - 1);
      return nodes.length - 1;
    };
    const addEdge = (a: number, b: number) => {
      if (a === b) return;
      if (edges.some((e) => (e.a === a && e.b === b) || (e.a === b && e.b === a))) return;
      edges.push({ a, b, ...(lineType ? { lineType } : {}) });
    };
    const splitDraftEdge = (idx: number, p: XY): number => {
      const e = edges[idx]!;
      const A = nodes[e.a]!;
      const B = nodes[e.b]!;
      if (dist(A, p) <= TOUCH) return e.a;
      if (dist(B, p) <= TOUCH) return e.b;
      nodes.push({ x: p.x, y: p.y });
      const m = nodes.length - 1;
      edges.splice(idx, 1, { ...e, b: m }, { ...e, a: m });
      return m;
    };
    const targetNode = (key: string, p: XY): number => {
      const id = net.splitEdge(key, p, TOUCH)!;
      const q = net.position(id)!;
      return addNode({ x: q.x, y: q.y, target: id });
    };

    let prev = addNode(old[0]!);
    const sequence = old.slice(1).map((n) => ({ ...n }));
    if (closed) sequence.push({ ...nodes[0]!, closing: true } as DraftNode & { closing: true });
    for (const next of sequence) {
      const P = nodes[prev]!;
      const len = dist(P, next);
      type Hit = { t: number; point: XY; target?: string; draft?: number };
      const hits: Hit[] = [];
      for (const e of net.edges.values()) {
        const hit = properIntersection(P, next, net.position(e.from)!, net.position(e.to)!);
        if (hit && hit.t * len > TOUCH && (1 - hit.t) * len > TOUCH)
          hits.push({ t: hit.t, point: hit.point, target: e.key });
      }
      edges.forEach((e, i) => {
        const hit = properIntersection(P, next, nodes[e.a]!, nodes[e.b]!);
        if (hit && hit.t * len > TOUCH && (1 - hit.t) * len > TOUCH)
          hits.push({ t: hit.t, point: hit.point, draft: i });
      });
      hits.sort((a, b) => a.t - b.t);
      let lastT = -Infinity;
      for (const h of hits) {
        if ((h.t - lastT) * len <= TOUCH) continue;
        lastT = h.t;
        let at: number;
        if (h.target !== undefined) {
          if (!net.edges.has(h.target)) continue;
          at = targetNode(h.target, h.point);
        } else {
          // Find the draft edge again: earlier splits may have moved it.
          const idx = edges.findIndex((e) => {
            const hit = properIntersection(nodes[prev]!, next, nodes[e.a]!, nodes[e.b]!);
            return (
              hit &&
              Math.abs(hit.point.x - h.point.x) <= TOUCH &&
              Math.abs(hit.point.y - h.point.y) <= TOUCH
            );
          });
          if (idx < 0) continue;
          at = splitDraftEdge(idx, h.point);
        }
        addEdge(prev, at);
        prev = at;
      }
      let at: number | undefined;
      if ((next as { closing?: boolean }).closing) {
        at = 0;
      } else if (next.target === undefined) {
        // A next node lying on a line joins it instead of becoming a node of its own.
        const Pn = nodes[prev]!;
        const onTarget = net.nearestEdge(next, TOUCH, (e) => {
          const q = nearestOnSegment(next, net.position(e.from)!, net.position(e.to)!).point;
          return dist(q, Pn) > TOUCH;
        });
        let onDraft: { idx: number; point: XY; d: number } | undefined;
        edges.forEach((e, i) => {
          if (e.a === prev || e.b === prev) return;
          const q = nearestOnSegment(next, nodes[e.a]!, nodes[e.b]!);
          if (
            q.distance <= TOUCH &&
            dist(q.point, Pn) > TOUCH &&
            (!onDraft || q.distance < onDraft.d)
          )
            onDraft = { idx: i, point: q.point, d: q.distance };
        });
        if (onTarget && (!onDraft || onTarget.distance <= onDraft.d))
          at = targetNode(onTarget.edge.key, onTarget.point);
        else if (onDraft) at = splitDraftEdge(onDraft.idx, onDraft.point);
      }
      if (at === undefined) at = addNode(next);
      addEdge(prev, at);
      prev = at;
    }
    this.#draft = nodes;
    this.#edges = edges;
  }

  #setShowFlags(closed: boolean): void {
    const nodes = this.#draft;
    if (!closed) {
      const first = nodes[0]!;
      if (first.target === undefined) first.show = 'first';
      const lastIdx = this.#lastIndex();
      const last = nodes[lastIdx]!;
      if (last.target === undefined && lastIdx !== 0) last.show = 'last';
    }
    // Shape points by simplification, per segment of the draft.
    const props = this.#draftProperties();
    for (const seg of segmentsOfGraph(analyzeDrawing(props))) {
      if (seg.nodes.length <= 2) continue;
      let length = 0;
      for (let i = 1; i < seg.nodes.length; i++) length += dist(seg.nodes[i - 1]!, seg.nodes[i]!);
      for (const i of rdpIndices(seg.nodes, 0.02 * length)) {
        const node = nodes[Number(seg.nodes[i]!.id)]!;
        if (node.target === undefined && node.show === undefined) node.show = 'rdp';
      }
    }
  }

  /** The draft node the stroke ended at (the last one added in order). */
  #lastIndex(): number {
    const e = this.#edges[this.#edges.length - 1];
    return e ? e.b : this.#draft.length - 1;
  }

  #draftProperties(): DrawingProperties {
    const nodes: Record<string, DrawingNode> = {};
    this.#draft.forEach((n, i) => (nodes[formatNodeId(i)] = { x: n.x, y: n.y }));
    const edges: Record<string, DrawingEdge> = {};
    for (const e of this.#edges) edges[edgeKey(formatNodeId(e.a), formatNodeId(e.b))] = {};
    return { nodes, edges };
  }

  #write(): void {
    const net = this.#net!;
    const o = this.#o;
    const ids = this.#draft.map((n) => {
      if (n.target !== undefined) return n.target;
      return net.addNode({ x: n.x, y: n.y }, n.show ? { show: n.show } : {});
    });
    for (const e of this.#edges) {
      const attrs: { width?: number; lineType?: 'line'; cp1?: CurveOffset; cp2?: CurveOffset } = {};
      if (o.strokeWidth !== undefined && o.rawPolyline) attrs.width = o.strokeWidth;
      if (e.lineType) attrs.lineType = e.lineType;
      if (e.cp1 && e.cp2 && !o.straightEdgesOnly) {
        attrs.cp1 = e.cp1;
        attrs.cp2 = e.cp2;
      }
      net.addEdge(ids[e.a]!, ids[e.b]!, attrs);
    }
    net.write(o.model, this.#target!.id);
  }

  #handOver(options: FinishOptions, fits: Fit[]): void {
    const { renderer, run = 0, durationMs = 500, style, onCommitted } = options;
    if (!renderer) {
      onCommitted?.();
      return;
    }
    let running = 0;
    const done = () => {
      if (--running > 0) return;
      renderer.cancelTransientsByPrefix(`stroke-${run}:`);
      onCommitted?.();
    };
    for (const f of fits) {
      if (!f.dried || this.#animated.has(f.startIdx)) continue;
      const [from, to] = this.#morphShapes(f);
      // Shapes that already agree need no morph.
      const same =
        from.length === to.length &&
        from.every((p, i) => Math.abs(p.x - to[i]!.x) <= 0.01 && Math.abs(p.y - to[i]!.y) <= 0.01);
      if (same) continue;
      running++;
      renderer.commitTransient(`stroke-${run}:fit-${f.startIdx}`, from, to, style, {
        durationMs,
        onDone: done
      });
    }
    if (running === 0) {
      running = 1;
      renderer.commitTransient(`stroke-${run}:hold`, [], [], style, { durationMs, onDone: done });
    }
  }
}

/** Where the ray from a through b (beyond b too) meets segment c-d. */
function rayHit(a: XY, b: XY, c: XY, d: XY): XY | undefined {
  const hit = lineParameters(a, b, c, d);
  return hit && hit.t >= 0 && hit.u >= 0 && hit.u <= 1 ? pointAlong(a, b, hit.t) : undefined;
}

export type { NetEdge };
