// The records of the symbol layer: for every symbol of the canvas its box in the
// overlay (whose origin follows the SVG origin), its form (bubble, real-size picture,
// pin, photo, hazard, landing site, or a neutral marker for unknown types), its
// stacking and its caption. Pure: the layer turns records into elements.
import {
  bubbleHitRadius,
  bubbleMetrics,
  bubbleThreshold,
  captionPlace,
  isBubble,
  realSize,
  symbolZIndex,
  type CaptionPlace
} from '../drawing/symbolMetrics';
import type { XY } from '../drawing/types';
import { objectTypeById, PHOTO_TYPE, type ObjectType } from '../mission/catalogue/objectTypes';
import type { SymbolObject } from '../mission/model/drawingModel';
import type { CanvasProjection } from '../mission/model/projection';
import { tracked_status, type TrackedStatus } from '../mission/tracking/trackedPositions';
import type { PostIcon } from '../mission/catalogue/postIcons';
import type { PictogramInfo } from './pictogramBitmaps';
import type { SwitchState } from './sizeSwitch';

export type SymbolForm =
  'circle' | 'rectangle' | 'hires' | 'real' | 'pin' | 'photo' | 'cbrne' | 'helicopter' | 'unknown';

export interface SymbolRecord {
  key: string;
  id: string;
  typeId: string;
  form: SymbolForm;
  /** Overlay pixels of the position (y down), relative to the SVG origin. */
  x: number;
  y: number;
  /** Side of the square box centred on the position. */
  box: number;
  zIndex: number;
  classes: string;
  markerValue: string;
  /** Circle bubbles: the icon drawn instead of the marker value. */
  icon: PostIcon | undefined;
  borderColor: string;
  caption: string | undefined;
  captionPlace: CaptionPlace | undefined;
  /** Caption offset from the position (overlay pixels). */
  captionDx: number;
  captionDy: number;
  picture: { src: string; width: number; height: number; dx: number; dy: number } | undefined;
  hitRadius: number;
  selected: boolean;
  dragged: boolean;
  dangerIcon: string | undefined;
  uncommitted: boolean;
  glide: boolean;
  /** The halo: the selection's, the quiet one of unselected real-size pictures, or the hazard glow. */
  halo: 'selected' | 'quiet' | 'glow' | undefined;
  /** Border width of the selection halo (screen px). */
  haloWidth: number;
  /** A fresh bubble ↔ real-size switch held by the lock. */
  transition: SwitchState['transition'];
  /** The tracking dot before the caption. */
  tracked: TrackedStatus | undefined;
}

export interface RecordInput {
  symbols: readonly SymbolObject[];
  projection: CanvasProjection;
  markerSize: number;
  selectedId: string | undefined;
  draggedId: string | undefined;
  /** Shown instead of the stored position while a symbol is dragged or inserted. */
  draggedPosition: XY | undefined;
  pictogram(image: string): PictogramInfo | undefined;
  vectorUrl(image: string): string | undefined;
  uncommitted(id: string): boolean;
  remote: boolean;
  typeLabel(type: ObjectType): string;
  /** The lock on bubble ↔ real-size switches; none shows the natural state. */
  sizeState?(threshold: number, natural: boolean): SwitchState;
  /** Whether the mission shows tracked units (the tracking dots). */
  trackingOn?: boolean;
}

/** Metres per screen pixel above which real-size pictures get the thinner halo. */
const THIN_HALO_MPP = 0.2;

const str = (v: unknown): string => (typeof v === 'string' ? v : '');

export function symbolRecords(input: RecordInput): SymbolRecord[] {
  const p = input.projection;
  const z = p.getScreenPixelsPerSVGPixel();
  const S = input.markerSize;
  const m = bubbleMetrics(S);
  const mpp = p.getMetersPerScreenPixel();
  const physical = p.hasPhysicalUnits();
  const { offsetX, offsetY } = p.getOffsets();
  const out: SymbolRecord[] = [];
  for (const s of input.symbols) {
    const props = s.properties as Record<string, unknown>;
    const dragged = s.id === input.draggedId;
    const pos =
      dragged && input.draggedPosition
        ? input.draggedPosition
        : (props['position'] as XY | undefined);
    const svg =
      pos && Number.isFinite(pos.x) && Number.isFinite(pos.y) ? p.fromDrawingToSvg(pos) : undefined;
    if (!svg) continue;
    const x = (svg.x + offsetX) * z;
    const y = -(svg.y + offsetY) * z;
    const typeId = str(props['type']);
    const type = typeId === 'photo' ? PHOTO_TYPE : objectTypeById(typeId);
    const selected = s.id === input.selectedId;
    const caption = str(props['caption']);
    let form: SymbolForm = 'unknown';
    let classes = 'bubble-wrapper marker-unknown';
    let box = m.bubbleSize;
    let hitRadius = bubbleHitRadius(S);
    let picture: SymbolRecord['picture'];
    let place: CaptionPlace | undefined;
    let captionDx = 0;
    let captionDy = m.bubbleRadius + 4;
    let transition: SwitchState['transition'];
    if (type?.metatype === 'cbrne') {
      form = 'cbrne';
      classes = 'bubble-wrapper marker-cbrne';
      box = m.hazardBubbleSize;
      hitRadius = box / 2 + 20;
    } else if (type?.metatype === 'helicopter') {
      form = 'helicopter';
      classes = 'bubble-wrapper marker-helicopter';
      box = m.landingSiteBubble;
      hitRadius = 30 + 20;
    } else if (type?.metatype === 'photo') {
      form = 'photo';
      classes = 'bubble-wrapper marker-photo';
      box = m.photoMarkerSize;
      hitRadius = box / 2 + 20;
    } else if (type?.metatype === 'pin') {
      form = 'pin';
      classes = 'bubble-wrapper marker-pin';
      box = 2 * 43 * m.pinScale;
      hitRadius = 20;
      place = 'below-anchor';
      captionDy = 4;
    } else if (type?.pictogram) {
      const pg = type.pictogram;
      const info = input.pictogram(pg.image);
      const natural = isBubble(pg, S, physical, mpp);
      const switched = input.sizeState?.(bubbleThreshold(pg, S), natural) ?? { bubble: natural };
      transition = switched.transition;
      if (switched.bubble) {
        form = 'hires';
        classes = 'bubble-wrapper marker-circle marker-hires';
        const th = info?.thumbnail;
        const src = info?.bitmapUrl ?? input.vectorUrl(pg.image) ?? '';
        if (th && info) {
          const k = m.bubbleRadius / th.r;
          picture = {
            src,
            width: info.bitmapWidth * k,
            height: info.bitmapHeight * k,
            dx: -th.cx * k,
            dy: -th.cy * k
          };
        } else
          picture = {
            src,
            width: m.imageSize,
            height: m.imageSize,
            dx: -m.imageSize / 2,
            dy: -m.imageSize / 2
          };
        place = 'below-bubble';
      } else {
        form = 'real';
        classes = 'bubble-wrapper marker-circle marker-hires real-size';
        const unitsPerMetre = p.getMetersToDrawingScale(pos!);
        const r = realSize({
          pictogram: pg,
          geometry: info,
          unitsPerMetre,
          screenPerUnit: z,
          markerSize: S
        });
        box = r.containerSide;
        hitRadius = r.hitRadius;
        const src = (r.useVector || !info ? input.vectorUrl(pg.image) : info.bitmapUrl) ?? '';
        const scale = info ? r.screenWidth / info.bitmapWidth : 1;
        const cx = info ? info.centroidX * scale : r.screenWidth / 2;
        const cy = info ? info.centroidY * scale : r.screenHeight / 2;
        picture = {
          src,
          width: r.screenWidth,
          height: r.screenHeight,
          dx: -cx,
          dy: -cy + r.shiftDown
        };
        place = captionPlace({
          pin: false,
          bubble: false,
          hasFootprint: !!info?.parallelogram,
          person: pg.offset === 'person',
          captionChars: [...(caption || (type ? input.typeLabel(type) : ''))].length,
          pictureWidthPx: r.screenWidth
        });
        if (place === 'below-picture') captionDy = picture.dy + picture.height + 12;
        else if (place === 'beside-front' && info?.parallelogram) {
          const { front, right } = info.parallelogram;
          const mx = ((front.x + right.x) / 2) * scale - cx;
          const my = ((front.y + right.y) / 2) * scale - cy + r.shiftDown;
          const ex = (right.x - front.x) * scale;
          const ey = (right.y - front.y) * scale;
          const l = Math.hypot(ex, ey) || 1;
          // the normal of front → right that points away from the footprint's back
          const { back } = info.parallelogram;
          const away = ey * (back.x - front.x) - ex * (back.y - front.y) > 0 ? -1 : 1;
          const nx = (away * ey) / l;
          const ny = (away * -ex) / l;
          captionDx = mx + nx * 12;
          captionDy = my + ny * 12;
        } else captionDy = m.bubbleRadius + 4;
      }
    } else if (type?.metatype === 'marker') {
      const rect = type.shape === 'rectangle';
      form = rect ? 'rectangle' : 'circle';
      classes = rect
        ? `bubble-wrapper marker-rectangle marker-${type.id}`
        : `bubble-wrapper marker-circle marker-circle-border marker-${type.id}`;
      if (rect) hitRadius = Math.hypot(m.rectangleWidth, m.rectangleHeight) / 2 + m.hitPadding;
      place = 'below-bubble';
    }
    const shown =
      form !== 'photo' &&
      form !== 'cbrne' &&
      form !== 'helicopter' &&
      caption !== '$hide' &&
      (selected || type?.displayCaptionOnMap === true);
    const captionText = caption || (type ? input.typeLabel(type) : '');
    const flameWithout = typeId === 'flame' && !caption;
    const bubbleForm = form === 'circle' || form === 'hires' || form === 'unknown';
    out.push({
      key: s.id,
      id: s.id,
      typeId,
      form,
      x,
      y,
      box,
      zIndex: symbolZIndex(y, dragged, selected),
      classes:
        classes +
        (selected ? ' selected' : '') +
        (input.uncommitted(s.id) ? ' uncommitted' : '') +
        (transition ? ` mode-transitioning ${transition}` : ''),
      markerValue: str(props['markerValue']),
      icon: form === 'circle' ? type?.icon : undefined,
      borderColor: type?.borderColor ?? '#888',
      caption: shown && !flameWithout && captionText ? captionText : undefined,
      captionPlace: place ?? 'below-bubble',
      captionDx,
      captionDy,
      picture,
      hitRadius,
      selected,
      dragged,
      dangerIcon: form === 'cbrne' ? dangerIconOf(props['dangerInfo']) : undefined,
      uncommitted: input.uncommitted(s.id),
      glide: input.remote && !dragged,
      halo: selected
        ? form === 'cbrne'
          ? 'glow'
          : 'selected'
        : form === 'real'
          ? 'quiet'
          : undefined,
      haloWidth: bubbleForm ? 4 : form === 'real' && mpp > THIN_HALO_MPP ? 2.5 : 3,
      transition,
      tracked: tracked_status(s, input.trackingOn === true)
    });
  }
  return out;
}

function dangerIconOf(info: unknown): string | undefined {
  const icon = (info as { dangerIcon?: unknown } | undefined)?.dangerIcon;
  return typeof icon === 'string' ? icon : undefined;
}

/** The origin of the SVG (drawing + offsets = 0) in container pixels. */
export function svgOrigin(p: CanvasProjection): XY {
  const { offsetX, offsetY } = p.getOffsets();
  return p.fromDrawingToContainer({ x: -offsetX, y: -offsetY }) ?? { x: 0, y: 0 };
}
