// The arithmetic of the drawing layer: path texts of segments, the firehose
// couplings and stubs, and the preview morphs between two shapes.
import {
  bezierLength,
  bezierPoint,
  bezierTangent,
  dist,
  edgeCubic,
  splitBezier,
  type Cubic
} from './geometry';
import type { Graph, Segment, SegmentEdge } from './graph';
import type { CurveOffset, XY } from './types';

const fin = (p: XY | undefined): p is XY => !!p && Number.isFinite(p.x) && Number.isFinite(p.y);
const num = (n: number) => String(n);

/**
 * "M" at the first finite node, then "C" for an edge with both offsets, else "L"; a node
 * that is not finite breaks the path. A text with "NaN" or "Infinity" becomes empty.
 */
export function pathText(
  nodes: readonly (XY | undefined)[],
  edges: readonly { cp1?: CurveOffset; cp2?: CurveOffset }[]
): string {
  const parts: string[] = [];
  let open = false;
  for (let i = 0; i < nodes.length; i++) {
    const p = nodes[i];
    if (!fin(p)) {
      open = false;
      continue;
    }
    if (!open) {
      parts.push(`M${num(p.x)},${num(p.y)}`);
      open = true;
      continue;
    }
    const e = edges[i - 1];
    const prev = nodes[i - 1]!;
    if (e?.cp1 && e.cp2 && Number.isFinite(e.cp1.dx + e.cp1.dy + e.cp2.dx + e.cp2.dy)) {
      parts.push(
        `C${num(prev.x + e.cp1.dx)},${num(prev.y + e.cp1.dy)} ${num(p.x + e.cp2.dx)},${num(p.y + e.cp2.dy)} ${num(p.x)},${num(p.y)}`
      );
    } else parts.push(`L${num(p.x)},${num(p.y)}`);
  }
  const text = parts.join(' ');
  return /NaN|Infinity/.test(text) ? '' : text;
}

// ---- firehose details ----

export const COUPLING_HALF = 4.5;
export const PUMP_INSET = 10 + COUPLING_HALF;
const SUPPRESS_PX = 1.2 * COUPLING_HALF * 2;

export interface Coupling {
  key: string;
  position: XY;
  angleDeg: number;
}

export interface FirehoseDetails {
  couplings: Coupling[];
  stubs: string[];
  pumps: { key: string; position: XY }[];
}

/** The inset of a junction end in screen pixels, from its smaller angular gap. */
export function junctionInset(gap: number): number {
  const c = Math.min(Math.PI / 2 - 0.01, Math.max(0.05, gap / 2));
  return Math.min(18, COUPLING_HALF + COUPLING_HALF / Math.tan(c));
}

const leaving = (g: Graph, e: SegmentEdge): XY => {
  const a = g.nodes.get(e.from)!;
  const b = g.nodes.get(e.to)!;
  return e.cp1 && (e.cp1.dx !== 0 || e.cp1.dy !== 0)
    ? { x: e.cp1.dx, y: e.cp1.dy }
    : { x: b.x - a.x, y: b.y - a.y };
};

/** Reverses a segment's edges so it can be walked from its last node. */
const reversed = (edges: readonly SegmentEdge[]): SegmentEdge[] =>
  [...edges].reverse().map((e) => ({
    ...e,
    from: e.to,
    to: e.from,
    ...(e.cp1 && e.cp2 ? { cp1: e.cp2, cp2: e.cp1 } : {})
  }));

/** The point at an arc distance along a chain of edges, the direction there, and the path up to it. */
function along(
  g: Graph,
  edges: readonly SegmentEdge[],
  distance: number
): { point: XY; dir: XY; path: string } {
  let left = distance;
  const start = g.nodes.get(edges[0]!.from)!;
  const parts = [`M${start.x},${start.y}`];
  for (const e of edges) {
    const a = g.nodes.get(e.from)!;
    const b = g.nodes.get(e.to)!;
    const c = edgeCubic(a, b, e.cp1, e.cp2);
    const len = c ? bezierLength(c) : dist(a, b);
    if (left <= len || e === edges[edges.length - 1]) {
      if (c) {
        let lo = 0;
        let hi = 1;
        for (let i = 0; i < 12; i++) {
          const mid = (lo + hi) / 2;
          if (bezierLength(splitBezier(c, mid)[0]) < left) lo = mid;
          else hi = mid;
        }
        const t = (lo + hi) / 2;
        const [part] = splitBezier(c, t) as [Cubic, Cubic];
        const p = bezierPoint(c, t);
        parts.push(`C${part[1].x},${part[1].y} ${part[2].x},${part[2].y} ${p.x},${p.y}`);
        return { point: p, dir: bezierTangent(c, t), path: parts.join(' ') };
      }
      const t = len > 0 ? Math.min(1, left / len) : 0;
      const p = { x: a.x + (b.x - a.x) * t, y: a.y + (b.y - a.y) * t };
      parts.push(`L${p.x},${p.y}`);
      return { point: p, dir: { x: b.x - a.x, y: b.y - a.y }, path: parts.join(' ') };
    }
    parts.push(c ? `C${c[1].x},${c[1].y} ${c[2].x},${c[2].y} ${b.x},${b.y}` : `L${b.x},${b.y}`);
    left -= len;
  }
  return { point: start, dir: { x: 1, y: 0 }, path: '' };
}

const degrees = (v: XY) => (Math.atan2(v.y, v.x) * 180) / Math.PI;

/**
 * Couplings, stubs and pumps of one hose drawing (graph and segments in SVG units).
 * `unitsPerPixel` turns screen pixels into SVG units.
 */
export function firehoseDetails(
  drawingId: string,
  g: Graph,
  segments: readonly Segment[],
  unitsPerPixel: number
): FirehoseDetails {
  const pumps = new Set(g.pumps);
  // Insets of every edge end at a node that is not a plain pass-through.
  const insetAt = new Map<string, number>(); // `${node}|${edgeKey}` -> screen px
  const junctionRule = new Map<string, number>();
  for (const [id, nbs] of g.neighbors) {
    const deg = g.degrees.get(id)!;
    if (deg === 2 && !pumps.has(id)) continue;
    const ends = nbs
      .map((nb) => {
        const e =
          nb.edge.from === id
            ? nb.edge
            : { ...nb.edge, from: id, to: nb.id, cp1: nb.edge.cp2, cp2: nb.edge.cp1 };
        return {
          key: nb.edge.key,
          angle: Math.atan2(leaving(g, e as SegmentEdge).y, leaving(g, e as SegmentEdge).x)
        };
      })
      .sort((a, b) => a.angle - b.angle);
    ends.forEach((end, i) => {
      let junction = 0;
      if (deg >= 3 && ends.length >= 2) {
        const next = ends[(i + 1) % ends.length]!.angle;
        const prev = ends[(i - 1 + ends.length) % ends.length]!.angle;
        const gapNext = (next - end.angle + 2 * Math.PI) % (2 * Math.PI) || 2 * Math.PI;
        const gapPrev = (end.angle - prev + 2 * Math.PI) % (2 * Math.PI) || 2 * Math.PI;
        junction = junctionInset(Math.min(gapNext, gapPrev));
      }
      junctionRule.set(`${id}|${end.key}`, junction);
      insetAt.set(`${id}|${end.key}`, pumps.has(id) ? PUMP_INSET : junction);
    });
  }
  const out: FirehoseDetails = { couplings: [], stubs: [], pumps: [] };
  let n = 0;
  for (const seg of segments) {
    if (seg.nodes.length < 2 || seg.edges.length === 0) continue;
    const first = seg.nodes[0]!.id;
    const last = seg.nodes[seg.nodes.length - 1]!.id;
    const back = reversed(seg.edges);
    const endOf = (node: string, edges: SegmentEdge[], inset: number | undefined) => {
      if (inset === undefined) return undefined;
      if (inset === 0) {
        const p = g.nodes.get(node)!;
        return { point: { x: p.x, y: p.y }, dir: leaving(g, edges[0]!), path: '' };
      }
      return along(g, edges, inset * unitsPerPixel);
    };
    const firstEnd = endOf(first, seg.edges, insetAt.get(`${first}|${seg.edges[0]!.key}`));
    const lastEnd = endOf(last, back, insetAt.get(`${last}|${back[0]!.key}`));
    let suppressed = false;
    if (g.degrees.get(first) !== 2 && g.degrees.get(last) !== 2) {
      const a = endOf(first, seg.edges, junctionRule.get(`${first}|${seg.edges[0]!.key}`) ?? 0);
      const b = endOf(last, back, junctionRule.get(`${last}|${back[0]!.key}`) ?? 0);
      if (a && b && dist(a.point, b.point) < SUPPRESS_PX * unitsPerPixel) suppressed = true;
    }
    if (suppressed) continue;
    for (const end of [firstEnd, lastEnd]) {
      if (!end) continue;
      out.couplings.push({
        key: `${drawingId}:${n++}`,
        position: end.point,
        angleDeg: degrees(end.dir)
      });
      if (end.path) out.stubs.push(end.path);
    }
  }
  for (const id of g.pumps) {
    const p = g.nodes.get(id)!;
    out.pumps.push({ key: `${drawingId}:${id}`, position: { x: p.x, y: p.y } });
  }
  return out;
}

// ---- preview morphs ----

export const easeOutCubic = (t: number): number => 1 - (1 - Math.min(1, Math.max(0, t))) ** 3;

/** The polyline resampled to n points at equal arc length. */
export function resample(points: readonly XY[], n: number): XY[] {
  if (points.length === 0 || n <= 0) return [];
  if (n === 1 || points.length === 1) return Array.from({ length: n }, () => ({ ...points[0]! }));
  const s = [0];
  for (let i = 1; i < points.length; i++) s.push(s[i - 1]! + dist(points[i - 1]!, points[i]!));
  const total = s[s.length - 1]!;
  const out: XY[] = [];
  let j = 1;
  for (let k = 0; k < n; k++) {
    const target = (total * k) / (n - 1);
    while (j < points.length - 1 && s[j]! < target) j++;
    const span = s[j]! - s[j - 1]!;
    const f = span > 0 ? (target - s[j - 1]!) / span : 0;
    const a = points[j - 1]!;
    const b = points[j]!;
    out.push({ x: a.x + (b.x - a.x) * f, y: a.y + (b.y - a.y) * f });
  }
  return out;
}

/** The target shape paired with the start shape: same count, ends matched. */
export function pairShapes(from: readonly XY[], to: readonly XY[], reverseGain = 12): XY[] {
  let b = to.length === from.length ? [...to] : resample(to, from.length);
  if (b.length >= 2 && from.length >= 2) {
    const same = dist(from[0]!, b[0]!) + dist(from[from.length - 1]!, b[b.length - 1]!);
    const swapped = dist(from[0]!, b[b.length - 1]!) + dist(from[from.length - 1]!, b[0]!);
    if (same - swapped > reverseGain) b = b.reverse();
  }
  return b;
}

/** The shape at time t (0…1) of a morph, eased. */
export function morphAt(from: readonly XY[], pairedTo: readonly XY[], t: number): XY[] {
  const e = easeOutCubic(t);
  return from.map((p, i) => {
    const q = pairedTo[i] ?? p;
    return { x: p.x + (q.x - p.x) * e, y: p.y + (q.y - p.y) * e };
  });
}
