// Plane geometry shared by the drawing modules: segments, lines and cubic Béziers.
import type { CurveOffset, XY } from './types';

export const isFiniteNumber = (v: unknown): v is number =>
  typeof v === 'number' && Number.isFinite(v);

/**
 * The length of (x, y). Not Math.hypot: its guard against overflow costs several times
 * the square root, and drawing coordinates stay far below where squares overflow.
 */
export const norm = (x: number, y: number): number => Math.sqrt(x * x + y * y);

export const dist = (a: XY, b: XY): number => norm(b.x - a.x, b.y - a.y);

export const isFinitePoint = (p: XY): boolean => Number.isFinite(p.x) && Number.isFinite(p.y);

/** A stored curve offset, or none when it is not two finite numbers. */
export function readOffset(v: unknown): CurveOffset | undefined {
  if (!v || typeof v !== 'object') return undefined;
  const { dx, dy } = v as { dx?: unknown; dy?: unknown };
  return isFiniteNumber(dx) && isFiniteNumber(dy) ? { dx, dy } : undefined;
}

/** Nearest point of segment a-b to p, with its parameter along the segment. */
export function nearestOnSegment(p: XY, a: XY, b: XY): { point: XY; t: number; distance: number } {
  const dx = b.x - a.x;
  const dy = b.y - a.y;
  const len2 = dx * dx + dy * dy;
  let t = len2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2 : 0;
  t = Math.max(0, Math.min(1, t));
  const point = { x: a.x + t * dx, y: a.y + t * dy };
  return { point, t, distance: dist(p, point) };
}

export const distanceToSegment = (p: XY, a: XY, b: XY): number =>
  nearestOnSegment(p, a, b).distance;

const cross = (ax: number, ay: number, bx: number, by: number) => ax * by - ay * bx;

/** Parameters t (along p) and u (along q) where the lines p1-p2 and q1-q2 meet; none when parallel. */
export function lineParameters(
  p1: XY,
  p2: XY,
  q1: XY,
  q2: XY
): { t: number; u: number } | undefined {
  const rx = p2.x - p1.x;
  const ry = p2.y - p1.y;
  const sx = q2.x - q1.x;
  const sy = q2.y - q1.y;
  const den = rx * sy - ry * sx;
  if (den === 0) return undefined;
  const qpx = q1.x - p1.x;
  const qpy = q1.y - p1.y;
  return { t: (qpx * sy - qpy * sx) / den, u: (qpx * ry - qpy * rx) / den };
}

export const pointAlong = (a: XY, b: XY, t: number): XY => ({
  x: a.x + t * (b.x - a.x),
  y: a.y + t * (b.y - a.y)
});

/**
 * The proper crossing of segments p1-p2 and q1-q2: both parameters strictly inside
 * (0, 1); touching ends and collinear overlaps are not crossings.
 */
export function properIntersection(
  p1: XY,
  p2: XY,
  q1: XY,
  q2: XY
): { point: XY; t: number; u: number } | undefined {
  const rx = p2.x - p1.x;
  const ry = p2.y - p1.y;
  const sx = q2.x - q1.x;
  const sy = q2.y - q1.y;
  const den = cross(rx, ry, sx, sy);
  if (den === 0) return undefined;
  const qpx = q1.x - p1.x;
  const qpy = q1.y - p1.y;
  const t = cross(qpx, qpy, sx, sy) / den;
  const u = cross(qpx, qpy, rx, ry) / den;
  if (!(t > 0 && t < 1 && u > 0 && u < 1)) return undefined;
  return { point: { x: p1.x + t * rx, y: p1.y + t * ry }, t, u };
}

/** Intersection of the infinite lines a1-a2 and b1-b2, or none when parallel within 1e-10. */
export function lineIntersection(a1: XY, a2: XY, b1: XY, b2: XY): XY | undefined {
  const rx = a2.x - a1.x;
  const ry = a2.y - a1.y;
  const sx = b2.x - b1.x;
  const sy = b2.y - b1.y;
  const den = cross(rx, ry, sx, sy);
  if (Math.abs(den) <= 1e-10) return undefined;
  const t = cross(b1.x - a1.x, b1.y - a1.y, sx, sy) / den;
  return { x: a1.x + t * rx, y: a1.y + t * ry };
}

export type Cubic = [XY, XY, XY, XY];

export function bezierPoint([p0, p1, p2, p3]: Cubic, t: number): XY {
  const s = 1 - t;
  const a = s * s * s;
  const b = 3 * s * s * t;
  const c = 3 * s * t * t;
  const d = t * t * t;
  return {
    x: a * p0.x + b * p1.x + c * p2.x + d * p3.x,
    y: a * p0.y + b * p1.y + c * p2.y + d * p3.y
  };
}

export function bezierTangent([p0, p1, p2, p3]: Cubic, t: number): XY {
  const s = 1 - t;
  const x = 3 * s * s * (p1.x - p0.x) + 6 * s * t * (p2.x - p1.x) + 3 * t * t * (p3.x - p2.x);
  const y = 3 * s * s * (p1.y - p0.y) + 6 * s * t * (p2.y - p1.y) + 3 * t * t * (p3.y - p2.y);
  return { x, y };
}

/** Length of a cubic measured with the given number of chords. */
export function bezierLength(c: Cubic, chords = 16): number {
  let len = 0;
  let prev = c[0];
  for (let i = 1; i <= chords; i++) {
    const q = bezierPoint(c, i / chords);
    len += dist(prev, q);
    prev = q;
  }
  return len;
}

/** De Casteljau split at t: the part before and the part after. */
export function splitBezier([p0, p1, p2, p3]: Cubic, t: number): [Cubic, Cubic] {
  const lerp = (a: XY, b: XY): XY => ({ x: a.x + (b.x - a.x) * t, y: a.y + (b.y - a.y) * t });
  const a = lerp(p0, p1);
  const b = lerp(p1, p2);
  const c = lerp(p2, p3);
  const d = lerp(a, b);
  const e = lerp(b, c);
  const f = lerp(d, e);
  return [
    [p0, a, d, f],
    [f, e, c, p3]
  ];
}

/** The cubic of an edge from a to b with offsets oriented from a, or none for a straight edge. */
export function edgeCubic(a: XY, b: XY, cp1?: CurveOffset, cp2?: CurveOffset): Cubic | undefined {
  if (!cp1 || !cp2) return undefined;
  return [a, { x: a.x + cp1.dx, y: a.y + cp1.dy }, { x: b.x + cp2.dx, y: b.y + cp2.dy }, b];
}

/** Length of an edge: its chord, or the curve measured with 16 chords. */
export function edgeLength(a: XY, b: XY, cp1?: CurveOffset, cp2?: CurveOffset): number {
  const c = edgeCubic(a, b, cp1, cp2);
  return c ? bezierLength(c) : dist(a, b);
}

/** Shoelace sum (signed area, positive counter-clockwise with y up). */
export function signedArea(points: readonly XY[]): number {
  let s = 0;
  for (let i = 0; i + 1 < points.length; i++)
    s += points[i]!.x * points[i + 1]!.y - points[i + 1]!.x * points[i]!.y;
  return s / 2;
}
