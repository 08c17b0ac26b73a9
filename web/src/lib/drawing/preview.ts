// The live preview of a stroke: a fit's wet shape runs smoothly into the finger.
import type { Fit } from './fits';
import { fitPoints } from './fits';
import { dist } from './geometry';
import type { GestureBuffer } from './gestureBuffer';
import type { XY } from './types';

const PULL = [1, 2 / 3, 1 / 3];

/** The fit's polyline cut at an arc length, with the direction at the cut. */
function cutAt(points: readonly XY[], arc: number): { head: XY[]; joint: XY; tangent: XY } {
  const head: XY[] = [points[0]!];
  let left = arc;
  for (let i = 1; i < points.length; i++) {
    const a = points[i - 1]!;
    const b = points[i]!;
    const l = dist(a, b);
    const tangent = l > 0 ? { x: (b.x - a.x) / l, y: (b.y - a.y) / l } : { x: 0, y: 0 };
    if (left <= l) {
      const f = l > 0 ? left / l : 0;
      const joint = { x: a.x + (b.x - a.x) * f, y: a.y + (b.y - a.y) * f };
      head.push(joint);
      return { head, joint, tangent };
    }
    head.push(b);
    left -= l;
  }
  const n = points.length;
  const a = points[Math.max(0, n - 2)]!;
  const b = points[n - 1]!;
  const l = dist(a, b);
  return {
    head,
    joint: b,
    tangent: l > 0 ? { x: (b.x - a.x) / l, y: (b.y - a.y) / l } : { x: 0, y: 0 }
  };
}

/**
 * A fit's shape as the preview shows it (container pixels). While the pointer is down
 * a spline's last `headPx` of length give way to the raw trace, whose first three
 * points after the joint are pulled onto the fit's end tangent (weights 1, 2/3, 1/3).
 */
export function wetShape(fit: Fit, buffer: GestureBuffer, pointerDown: boolean, headPx = 30): XY[] {
  const shape = fitPoints(fit);
  if (fit.kind !== 'spline' || !pointerDown || shape.length < 2 || buffer.len === 0) return shape;
  let length = 0;
  for (let i = 1; i < shape.length; i++) length += dist(shape[i - 1]!, shape[i]!);
  if (!(length > headPx)) return shape;
  const { head, joint, tangent } = cutAt(shape, length - headPx);
  const end = buffer.s[buffer.len - 1]!;
  const raw: XY[] = [];
  for (let k = 0; k < buffer.len; k++)
    if (buffer.s[k]! > end - headPx) raw.push({ x: buffer.x[k]!, y: buffer.y[k]! });
  raw.forEach((p, i) => {
    const w = PULL[i];
    if (w === undefined) return;
    const t = (p.x - joint.x) * tangent.x + (p.y - joint.y) * tangent.y;
    const on = { x: joint.x + tangent.x * t, y: joint.y + tangent.y * t };
    raw[i] = { x: p.x + (on.x - p.x) * w, y: p.y + (on.y - p.y) * w };
  });
  return [...head, ...raw];
}
