// A floor plan's scale and the limits of its view.
import { tableValues, type Table } from '../mission/model/sharedMap';

export interface Point {
  x: number;
  y: number;
}

export interface ScaleReference {
  p1: Point;
  p2: Point;
  distanceMeters: number;
}

export const DEFAULT_UNITS_PER_CM = 0.1;
export const KEEP_VISIBLE_PX = 200;

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const point = (v: unknown): v is Point =>
  typeof v === 'object' && v !== null && finite((v as Point).x) && finite((v as Point).y);

/** The stored reference when it is whole and finite; anything else counts as missing. */
export function readScaleReference(value: unknown): ScaleReference | undefined {
  if (typeof value !== 'object' || value === null) return undefined;
  const r = value as Record<string, unknown>;
  if (!point(r['p1']) || !point(r['p2']) || !finite(r['distanceMeters'])) return undefined;
  return {
    p1: { x: r['p1'].x, y: r['p1'].y },
    p2: { x: r['p2'].x, y: r['p2'].y },
    distanceMeters: r['distanceMeters']
  };
}

/** Drawing units per centimetre: the reference's length over its distance, else 0.1. */
export function unitsPerCm(reference: unknown): number {
  const r = readScaleReference(reference);
  if (!r) return DEFAULT_UNITS_PER_CM;
  const length = Math.hypot(r.p2.x - r.p1.x, r.p2.y - r.p1.y);
  if (!(length > 0) || !(r.distanceMeters > 0)) return DEFAULT_UNITS_PER_CM;
  return length / (r.distanceMeters * 100);
}

export interface Box {
  minX: number;
  minY: number;
  maxX: number;
  maxY: number;
}

export type ZoomLimits = { locked: true } | { locked: false; min: number; max: number };

const empty = (box: Box | undefined) =>
  !box || !(box.maxX >= box.minX) || !(box.maxY >= box.minY) || !Number.isFinite(box.minX);

/**
 * Zoom limits in screen pixels per drawing unit. A plan with neither content nor a
 * reference stays at its scale; a reference keeps the view between 0.05 and 5 screen
 * pixels per centimetre.
 */
export function zoomLimits(
  content: Box | undefined,
  container: { width: number; height: number },
  reference: unknown
): ZoomLimits {
  const r = readScaleReference(reference);
  if (empty(content) && !r) return { locked: true };
  let min = 0.01;
  if (!empty(content)) {
    const w = content!.maxX - content!.minX;
    const h = content!.maxY - content!.minY;
    const fit = Math.min(container.width / 3 / w, container.height / 3 / h);
    if (Number.isFinite(fit)) min = Math.max(fit, 0.01);
  }
  let max = 20;
  if (r) {
    const perCm = unitsPerCm(r);
    min = Math.min(min, 0.05 / perCm);
    max = Math.min(max, 5 / perCm);
  }
  return { locked: false, min, max };
}

/** The view transform: a translation by (x, y), then a scaling by s and −s. */
export interface PlanView {
  x: number;
  y: number;
  s: number;
}

/** The first view: a background fitted and centred, else scale 1 with the origin centred. */
export function initialView(
  container: { width: number; height: number },
  background?: { width: number; height: number }
): PlanView {
  if (!background || !(background.width > 0) || !(background.height > 0))
    return { x: container.width / 2, y: container.height / 2, s: 1 };
  const s = Math.min(container.width / background.width, container.height / background.height);
  // The picture spans y from 0 to height in drawing units, drawn with y upwards.
  return {
    x: (container.width - background.width * s) / 2,
    y: (container.height + background.height * s) / 2,
    s
  };
}

/** Zooms by a factor around a screen point, within the limits. */
export function zoomAround(
  view: PlanView,
  factor: number,
  at: Point,
  limits: ZoomLimits
): PlanView {
  if (limits.locked || !Number.isFinite(factor) || factor <= 0) return view;
  const s = Math.min(limits.max, Math.max(limits.min, view.s * factor));
  const k = s / view.s;
  return { x: at.x - (at.x - view.x) * k, y: at.y - (at.y - view.y) * k, s };
}

/** Keeps at least 200 px of the drawing's box inside the container on each axis. */
export function clampOffset(
  view: PlanView,
  content: Box,
  container: { width: number; height: number }
): PlanView {
  const left = view.x + content.minX * view.s;
  const right = view.x + content.maxX * view.s;
  const top = view.y - content.maxY * view.s;
  const bottom = view.y - content.minY * view.s;
  const keepX = Math.min(KEEP_VISIBLE_PX, right - left);
  const keepY = Math.min(KEEP_VISIBLE_PX, bottom - top);
  let x = view.x;
  let y = view.y;
  if (right < keepX) x += keepX - right;
  if (left > container.width - keepX) x -= left - (container.width - keepX);
  if (bottom < keepY) y += keepY - bottom;
  if (top > container.height - keepY) y -= top - (container.height - keepY);
  return { x, y, s: view.s };
}

/** The distance dialog's value: a number greater than 0, or none. */
export function parseDistance(text: string): number | undefined {
  const trimmed = text.trim().replace(',', '.');
  if (trimmed === '') return undefined;
  const value = Number(trimmed);
  return Number.isFinite(value) && value > 0 ? value : undefined;
}

/** Whether a stored reference gives the plan a true scale (a positive length and distance). */
export function hasScale(reference: unknown): boolean {
  const r = readScaleReference(reference);
  return !!r && Math.hypot(r.p2.x - r.p1.x, r.p2.y - r.p1.y) > 0 && r.distanceMeters > 0;
}

/** The box of the drawings' finite node positions, or none when there is none. */
export function drawingBox(
  drawings: readonly { properties: { nodes?: Table<{ x?: number; y?: number }> } }[]
): Box | undefined {
  let box: Box | undefined;
  for (const d of drawings)
    for (const node of tableValues(d.properties.nodes)) {
      if (!finite(node?.x) || !finite(node?.y)) continue;
      box = box
        ? {
            minX: Math.min(box.minX, node.x),
            minY: Math.min(box.minY, node.y),
            maxX: Math.max(box.maxX, node.x),
            maxY: Math.max(box.maxY, node.y)
          }
        : { minX: node.x, minY: node.y, maxX: node.x, maxY: node.y };
    }
  return box;
}

/** The SVG transform of a plan view: a translation by (x, y), then a scaling by s and −s. */
export const planTransform = (v: PlanView): string => `matrix(${v.s} 0 0 ${-v.s} ${v.x} ${v.y})`;
