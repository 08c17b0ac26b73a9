// Fit records of the two fitters and the shape assembled from the dried ones.
import { lineIntersection } from './geometry';
import type { CurveOffset, XY } from './types';

export interface BezierRecord {
  p0x: number;
  p0y: number;
  p1x: number;
  p1y: number;
  p2x: number;
  p2y: number;
  p3x: number;
  p3y: number;
}

export interface LineFit {
  kind: 'line';
  startIdx: number;
  endIdx: number;
  dried: boolean;
  maxLoss: number;
  x1: number;
  y1: number;
  x2: number;
  y2: number;
}

export interface LineFailure {
  failureIdx: number;
  startIdx: number;
  x1: number;
  y1: number;
  x2: number;
  y2: number;
}

export interface SplineFit {
  kind: 'spline';
  startIdx: number;
  endIdx: number;
  dried: boolean;
  maxLoss: number;
  beziers: BezierRecord[];
  transitionFromLine: { failureIdx: number; x1: number; y1: number; x2: number; y2: number };
}

export type Fit = LineFit | SplineFit;

/** A vertex of the recognised shape; the offsets belong to the edge that ends here. */
export interface ShapeVertex extends XY {
  cp1?: CurveOffset;
  cp2?: CurveOffset;
}

/** The recognised shape from the dried fits in start order. */
export function assembleShape(fits: readonly Fit[]): ShapeVertex[] {
  const dried = fits.filter((f) => f.dried).sort((a, b) => a.startIdx - b.startIdx);
  const out: ShapeVertex[] = [];
  if (dried.length === 0) return out;
  const first = dried[0]!;
  out.push(
    first.kind === 'line'
      ? { x: first.x1, y: first.y1 }
      : { x: first.beziers[0]!.p0x, y: first.beziers[0]!.p0y }
  );
  for (let i = 0; i < dried.length; i++) {
    const f = dried[i]!;
    const next = dried[i + 1]!;
    if (f.kind === 'line') {
      if (next?.kind === 'line') {
        const hit = lineIntersection(
          { x: f.x1, y: f.y1 },
          { x: f.x2, y: f.y2 },
          { x: next.x1, y: next.y1 },
          { x: next.x2, y: next.y2 }
        );
        out.push(hit ?? { x: (f.x2 + next.x1) / 2, y: (f.y2 + next.y1) / 2 });
      } else {
        out.push({ x: f.x2, y: f.y2 });
      }
    } else {
      for (const b of f.beziers) {
        out.push({
          x: b.p3x,
          y: b.p3y,
          cp1: { dx: b.p1x - b.p0x, dy: b.p1y - b.p0y },
          cp2: { dx: b.p2x - b.p3x, dy: b.p2y - b.p3y }
        });
      }
    }
  }
  return out;
}

/** The points of a fit as a polyline (Bézier ends), for previews. */
export function fitPoints(f: Fit): XY[] {
  if (f.kind === 'line')
    return [
      { x: f.x1, y: f.y1 },
      { x: f.x2, y: f.y2 }
    ];
  const pts: XY[] = f.beziers.length ? [{ x: f.beziers[0]!.p0x, y: f.beziers[0]!.p0y }] : [];
  for (const b of f.beziers) pts.push({ x: b.p3x, y: b.p3y });
  return pts;
}
