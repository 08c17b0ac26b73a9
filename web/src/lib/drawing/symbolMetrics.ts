// Symbol sizes: the bubble metrics of the marker size, the switch between bubble and
// real size, and the geometry read from a pictogram's hidden meta layer.
import { lineParameters, pointAlong } from './geometry';
import type { XY } from './types';

export type MarkerSize = 20 | 32 | 45;
export const DEFAULT_MARKER_SIZE: MarkerSize = 45;

export interface BubbleMetrics {
  bubbleRadius: number;
  bubbleSize: number;
  imageSize: number;
  growth: number;
  rectangleWidth: number;
  rectangleHeight: number;
  rectangleTextSize: number;
  hitPadding: number;
  hazardIconSize: number;
  hazardBubbleSize: number;
  pinScale: number;
  landingSiteBubble: number;
  photoMarkerSize: number;
}

export function bubbleMetrics(S: number): BubbleMetrics {
  const r = Math.min(1, Math.max(0, (S - 20) / 25));
  const hazardIconSize = Math.round((52 / 45) * S);
  return {
    bubbleRadius: 0.65 * S,
    bubbleSize: 1.3 * S,
    imageSize: 1.55 * 0.65 * S,
    growth: r,
    rectangleWidth: 26 * (1.8 + 0.6 * r),
    rectangleHeight: 26 * (0.85 + 0.35 * r),
    rectangleTextSize: 12 + 3 * r,
    hitPadding: 10,
    hazardIconSize,
    hazardBubbleSize: hazardIconSize + 8,
    pinScale: 2 / 3 + r / 3,
    landingSiteBubble: 60,
    photoMarkerSize: 0.8 * 1.3 * S
  };
}

export interface PictogramSize {
  lengthInCm?: number;
  heightInCm?: number;
  widthCm: number;
}

/** Metres per screen pixel above which a pictogram symbol is drawn as a bubble. */
export function bubbleThreshold(p: PictogramSize | undefined, S: number): number {
  const metres = p
    ? Math.max(p.lengthInCm ?? p.widthCm, p.widthCm) / 100
    : Number.POSITIVE_INFINITY;
  return (metres >= 2.2 || !p ? 8.7 : 1.5) / (1.3 * S);
}

export function isBubble(
  p: PictogramSize | undefined,
  S: number,
  physicalUnits: boolean,
  metresPerPixel: number
): boolean {
  return !physicalUnits || metresPerPixel > bubbleThreshold(p, S);
}

// ---- meta layer ----

export const BASE_LINES_WARNING =
  'Failed to parse base-lines path - expected "M x1,y1 x2,y2 x3,y3" format:';
export const HEIGHT_LINE_WARNING =
  'Failed to parse height-line path - expected "M x1,y1 x2,y2" or "M x1,y1 V y2" format:';

const NUMBER = /[-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?/g;

function pairsAfterMove(d: string, count: number): XY[] | undefined {
  const m = /^\s*([Mm])([^A-Za-z]*)$/.exec(d);
  if (!m) return undefined;
  const nums = (m[2]!.match(NUMBER) ?? []).map(Number);
  if (nums.length !== count * 2 || nums.some((n) => !Number.isFinite(n))) return undefined;
  const rel = m[1] === 'm';
  const out: XY[] = [];
  for (let i = 0; i < count; i++) {
    const p = { x: nums[2 * i]!, y: nums[2 * i + 1]! };
    const prev = out[i - 1];
    out.push(rel && prev ? { x: prev.x + p.x, y: prev.y + p.y } : p);
  }
  return out;
}

/** Left, front and right of the footprint, or none (with the warning) when the path does not parse. */
export function parseBaseLines(
  d: string,
  warn: (...a: unknown[]) => void = console.warn
): [XY, XY, XY] | undefined {
  const pts = pairsAfterMove(d, 3);
  if (!pts) {
    warn(BASE_LINES_WARNING, d);
    return undefined;
  }
  return pts as [XY, XY, XY];
}

/** The two ends of the height line, the first standing on the ground. */
export function parseHeightLine(
  d: string,
  warn: (...a: unknown[]) => void = console.warn
): [XY, XY] | undefined {
  const v = /^\s*([Mm])\s*([^A-Za-z]*?)\s*([Vv])\s*([^A-Za-z]*)$/.exec(d);
  if (v) {
    const start = (v[2]!.match(NUMBER) ?? []).map(Number);
    const to = (v[4]!.match(NUMBER) ?? []).map(Number);
    if (start.length === 2 && to.length === 1 && [...start, ...to].every(Number.isFinite)) {
      const a = { x: start[0]!, y: start[1]! };
      return [a, { x: a.x, y: v[3] === 'v' ? a.y + to[0]! : to[0]! }];
    }
  } else {
    const pts = pairsAfterMove(d, 2);
    if (pts) return pts as [XY, XY];
  }
  warn(HEIGHT_LINE_WARNING, d);
  return undefined;
}

export function parseTranslate(transform: string | null | undefined): XY {
  const m = /translate\(\s*([-+\d.eE]+)(?:[\s,]+([-+\d.eE]+))?\s*\)/.exec(transform ?? '');
  const x = m ? Number(m[1]) : 0;
  const y = m && m[2] !== undefined ? Number(m[2]) : 0;
  return { x: Number.isFinite(x) ? x : 0, y: Number.isFinite(y) ? y : 0 };
}

export interface MetaSource {
  viewBox?: string | null;
  width?: string | null;
  height?: string | null;
  /** Absent when the drawing has no meta layer. */
  meta?: {
    transform?: string | null;
    baseLines?: string | null;
    heightLine?: string | null;
    thumbnail?: { cx: string | null; cy: string | null; r: string | null } | null;
  };
}

export interface PictogramGeometry {
  bitmapWidth: number;
  bitmapHeight: number;
  centroidX: number;
  centroidY: number;
  baseLengthPx: number;
  heightPx?: number;
  thumbnail?: { cx: number; cy: number; r: number };
  parallelogram?: { left: XY; front: XY; right: XY; back: XY };
}

function drawingSize(s: MetaSource): { width: number; height: number } {
  const vb = (s.viewBox ?? '')
    .trim()
    .split(/[\s,]+/)
    .map(Number);
  if (vb.length === 4 && vb[2]! > 0 && vb[3]! > 0) return { width: vb[2]!, height: vb[3]! };
  const w = Number.parseFloat(s.width ?? '');
  const h = Number.parseFloat(s.height ?? '');
  if (w > 0 && h > 0) return { width: w, height: h };
  return { width: 100, height: 100 };
}

function segmentHit(p1: XY, p2: XY, q1: XY, q2: XY): XY | undefined {
  const hit = lineParameters(p1, p2, q1, q2);
  return hit && hit.t >= 0 && hit.t <= 1 && hit.u >= 0 && hit.u <= 1
    ? pointAlong(p1, p2, hit.t)
    : undefined;
}

/** The bitmap size and meta values (in bitmap pixels) of a pictogram. */
export function pictogramGeometry(
  s: MetaSource,
  warn?: (...a: unknown[]) => void
): PictogramGeometry {
  const { width, height } = drawingSize(s);
  const a = width / height;
  const bitmapWidth = a >= 1 ? 300 : Math.round(300 * a);
  const bitmapHeight = a >= 1 ? Math.round(300 / a) : 300;
  // Bitmap pixels per drawing unit: the bitmap's larger side is 300, so a standing
  // figure (higher than wide) is scaled by its height, not its width.
  const k = 300 / Math.max(width, height);
  const scale = (p: XY): XY => ({ x: p.x * k, y: p.y * k });
  const plain: PictogramGeometry = {
    bitmapWidth,
    bitmapHeight,
    centroidX: (width / 2) * k,
    centroidY: (height / 2) * k,
    baseLengthPx: Math.max(width, height) * k
  };
  if (!s.meta) return plain;
  const t = parseTranslate(s.meta.transform);
  const shift = (p: XY): XY => ({ x: p.x + t.x, y: p.y + t.y });
  const base = s.meta.baseLines ? parseBaseLines(s.meta.baseLines, warn)?.map(shift) : undefined;
  const hl = s.meta.heightLine ? parseHeightLine(s.meta.heightLine, warn)?.map(shift) : undefined;
  const out: PictogramGeometry = { ...plain };
  if (hl) out.heightPx = Math.abs(hl[1]!.y - hl[0]!.y) * k;
  const th = s.meta.thumbnail;
  if (th) {
    const r = Number(th.r);
    const cx = Number(th.cx);
    const cy = Number(th.cy);
    if (r > 0 && Number.isFinite(cx) && Number.isFinite(cy))
      out.thumbnail = { cx: (cx + t.x) * k, cy: (cy + t.y) * k, r: r * k };
  }
  if (base) {
    let [left, front, right] = base as [XY, XY, XY];
    if (hl) {
      const hit =
        segmentHit(hl[0]!, hl[1]!, left, front) ?? segmentHit(hl[0]!, hl[1]!, front, right);
      if (hit) {
        const dy = hl[0]!.y - hit.y;
        [left, front, right] = [left, front, right].map((p) => ({ x: p.x, y: p.y + dy })) as [
          XY,
          XY,
          XY
        ];
      }
    }
    const back = { x: left.x + right.x - front.x, y: left.y + right.y - front.y };
    out.centroidX = ((front.x + back.x) / 2) * k;
    out.centroidY = ((front.y + back.y) / 2) * k;
    out.baseLengthPx = Math.hypot(right.x - front.x, right.y - front.y) * k;
    out.parallelogram = {
      left: scale(left),
      front: scale(front),
      right: scale(right),
      back: scale(back)
    };
  }
  return out;
}

/** Stacking of symbol elements: dragged on top, then the selected one, then lower ones over higher. */
export const symbolZIndex = (screenY: number, dragged: boolean, selected: boolean): number =>
  dragged ? 100000 : selected ? 99000 : Math.round(10000 + screenY);

// ---- real size ----

export interface RealSizeInput {
  pictogram: PictogramSize & { offset?: 'person' };
  geometry?: PictogramGeometry;
  /** Drawing units per metre at the symbol's position. */
  unitsPerMetre: number;
  /** Screen pixels per drawing (SVG) unit. */
  screenPerUnit: number;
  markerSize: number;
}

export interface RealSize {
  /** The picture in drawing units. */
  width: number;
  height: number;
  /** The picture on screen (0.866 of its size). */
  screenWidth: number;
  screenHeight: number;
  containerSide: number;
  /** How far the picture moves down so the position marks the object's middle. */
  shiftDown: number;
  useVector: boolean;
  hitRadius: number;
}

export function realSize(o: RealSizeInput): RealSize {
  const p = o.pictogram;
  const person = p.offset === 'person';
  const g = o.geometry;
  const lengthM = (p.lengthInCm ?? p.heightInCm ?? p.widthCm) / 100;
  let width: number;
  let height: number;
  let mpb = 0;
  if (g) {
    mpb = person
      ? (p.heightInCm ?? 0) / 100 / (g.heightPx ?? g.bitmapHeight)
      : (p.lengthInCm ?? p.widthCm) / 100 / g.baseLengthPx;
    width = g.bitmapWidth * mpb * o.unitsPerMetre;
    height = g.bitmapHeight * mpb * o.unitsPerMetre;
  } else {
    width = height = lengthM * o.unitsPerMetre;
  }
  const screenWidth = width * o.screenPerUnit * 0.866;
  const screenHeight = height * o.screenPerUnit * 0.866;
  const bubble = bubbleMetrics(o.markerSize);
  const screenPerBitmapPx = g ? screenWidth / g.bitmapWidth : 0;
  const foot = person ? [p.widthCm, p.widthCm] : [p.lengthInCm ?? p.widthCm, p.widthCm];
  const footScreen = (Math.hypot(foot[0]!, foot[1]!) / 100) * o.unitsPerMetre * o.screenPerUnit;
  return {
    width,
    height,
    screenWidth,
    screenHeight,
    containerSide: 2 * Math.max(bubble.bubbleSize, screenWidth, screenHeight),
    shiftDown: !person && g?.heightPx !== undefined ? 0.3 * g.heightPx * screenPerBitmapPx : 0,
    useVector: g
      ? Math.max(screenWidth, screenHeight) > Math.max(g.bitmapWidth, g.bitmapHeight)
      : true,
    hitRadius: footScreen / 2 + 20
  };
}

export const bubbleHitRadius = (markerSize: number): number =>
  bubbleMetrics(markerSize).bubbleRadius + 20;

export type CaptionPlace = 'below-anchor' | 'below-bubble' | 'below-picture' | 'beside-front';

/** Where a caption goes (10 px per character against 0.8 of the picture's width). */
export function captionPlace(o: {
  pin: boolean;
  bubble: boolean;
  hasFootprint: boolean;
  person: boolean;
  captionChars: number;
  pictureWidthPx: number;
}): CaptionPlace {
  if (o.pin) return 'below-anchor';
  if (o.bubble || !o.hasFootprint) return 'below-bubble';
  if (o.person || o.captionChars * 10 >= 0.8 * o.pictureWidthPx) return 'below-picture';
  return 'beside-front';
}
