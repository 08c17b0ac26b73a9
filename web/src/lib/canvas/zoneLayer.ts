// Hazard zones and landing-site zones around their symbols, drawn to scale in the
// y-up drawing frame: each symbol's group sits at its SVG position and is rotated by
// the wind so that the ellipses' +x axis points where the wind blows.
import {
  hasZones,
  LANDING_ZONES,
  landingZoneShapes,
  ringPath,
  windRotation,
  zoneRings,
  type DangerInfo,
  type Quadrant,
  type Wind
} from '../drawing/hazards';
import { KeyedList, setAttrs, svgEl } from './keyed';
import type { XY } from '../drawing/types';

export interface ZoneSymbol {
  id: string;
  /** SVG position (drawing + offsets). */
  at: XY;
  /** Drawing units per metre at the symbol. */
  scale: number;
  dangerInfo?: DangerInfo;
  helicopterZones?: readonly string[];
  glide: boolean;
  /** Not yet sent: drawn faded, as the symbols are. */
  pending?: boolean;
}

/** The opacity of a zone not yet sent (the symbol layer's for its symbols). */
export const PENDING_ZONE_OPACITY = 0.5;

interface ZoneRecord {
  key: string;
  transform: string;
  pending: boolean;
  paths: {
    d: string;
    fill: string;
    opacity: number;
    stroke?: string;
    width?: number;
    rule?: string;
  }[];
  glide: boolean;
}

/** A quadrant (counter-clockwise in the y-up frame: sweep 1 turns towards growing angles). */
const quadrantPath = (q: Quadrant): string => {
  const p = (rad: number, a: number) => `${rad * Math.cos(a)},${rad * Math.sin(a)}`;
  const a0 = (q.fromDeg * Math.PI) / 180;
  const a1 = (q.toDeg * Math.PI) / 180;
  const r = q.outer;
  const inner = q.inner;
  if (!inner) return `M0,0L${p(r, a0)}A${r},${r} 0 0,1 ${p(r, a1)}Z`;
  return `M${p(inner, a0)}L${p(r, a0)}A${r},${r} 0 0,1 ${p(r, a1)}L${p(inner, a1)}A${inner},${inner} 0 0,0 ${p(inner, a0)}Z`;
};

export type ZoneVariant = 'zones' | 'strokes' | 'multiply' | 'screen' | 'stroke';

export class ZoneLayer {
  readonly #list: KeyedList<ZoneRecord>;

  constructor(
    readonly parent: SVGGElement,
    private readonly variant: ZoneVariant
  ) {
    const doc = parent.ownerDocument;
    this.#list = new KeyedList<ZoneRecord>(
      parent,
      () => svgEl(doc, 'g', { class: `zone-${variant}` }),
      (g, r) => {
        setAttrs(g, {
          transform: r.transform,
          style: r.glide ? 'transition: transform 0.5s' : undefined,
          opacity: r.pending ? PENDING_ZONE_OPACITY : undefined,
          'data-pending': r.pending ? '' : undefined
        });
        while (g.children.length > r.paths.length) g.lastElementChild!.remove();
        while (g.children.length < r.paths.length)
          g.appendChild(svgEl(doc, 'path', { 'vector-effect': 'non-scaling-stroke' }));
        r.paths.forEach((p, i) =>
          setAttrs(g.children[i]!, {
            d: p.d,
            fill: p.fill,
            'fill-opacity': p.opacity,
            'fill-rule': p.rule,
            stroke: p.stroke ?? 'none',
            'stroke-width': p.width,
            'stroke-opacity': p.stroke ? 0.7 : undefined
          })
        );
      }
    );
  }

  /** Hazard zones (variants "zones" and "strokes"); `wind` none on floor plans and in the timeline. */
  renderHazards(
    symbols: readonly ZoneSymbol[],
    wind: Wind | undefined,
    screenPerUnit: number
  ): void {
    const rotation = windRotation(wind);
    const records: ZoneRecord[] = [];
    for (const s of symbols) {
      if (!hasZones(s.dangerInfo as never)) continue;
      const rings = zoneRings(s.dangerInfo as never, s.scale, wind);
      const transform = `translate(${s.at.x} ${s.at.y})${rotation !== undefined ? ` rotate(${rotation})` : ''}`;
      const paths = rings.map((r) =>
        this.variant === 'zones'
          ? { d: ringPath(r), fill: r.fill, opacity: r.fillOpacity, rule: 'evenodd' }
          : { d: ellipsePath(r.outer), fill: 'none', opacity: 0, stroke: r.outline, width: 4 }
      );
      records.push({ key: s.id, transform, paths, glide: s.glide, pending: !!s.pending });
    }
    void screenPerUnit;
    this.#list.render(records);
  }

  /** Landing-site zones (variants "multiply", "screen" and "stroke"). */
  renderLandingSites(symbols: readonly ZoneSymbol[]): void {
    const records: ZoneRecord[] = [];
    for (const s of symbols) {
      const shapes = landingZoneShapes({ zones: s.helicopterZones ?? [] }, s.scale);
      const paths: ZoneRecord['paths'] = [];
      const sea = shapes.seaking;
      const amb = shapes.ambulance;
      if (this.variant === 'multiply' && sea)
        for (const q of sea.quadrants.filter((q) => q.index === 0 || q.index === 2))
          paths.push({ d: quadrantPath(q), fill: LANDING_ZONES.seaking.orange, opacity: 1 });
      if (this.variant === 'screen') {
        if (amb)
          paths.push({ d: circlePath(amb.radius), fill: LANDING_ZONES.ambulance.fill, opacity: 1 });
        if (sea)
          for (const q of sea.quadrants.filter((q) => q.index === 1 || q.index === 3))
            paths.push({ d: quadrantPath(q), fill: LANDING_ZONES.seaking.white, opacity: 1 });
      }
      if (this.variant === 'stroke') {
        if (sea)
          paths.push({
            d: circlePath(sea.radius),
            fill: 'none',
            opacity: 0,
            stroke: LANDING_ZONES.seaking.outline,
            width: 3
          });
        if (amb)
          paths.push({
            d: circlePath(amb.radius),
            fill: 'none',
            opacity: 0,
            stroke: LANDING_ZONES.ambulance.outline,
            width: 3
          });
      }
      if (paths.length)
        records.push({
          key: s.id,
          transform: `translate(${s.at.x} ${s.at.y})`,
          paths,
          glide: s.glide,
          pending: !!s.pending
        });
    }
    this.#list.render(records);
  }

  destroy(): void {
    this.#list.clear();
  }
}

const circlePath = (r: number) => `M${r},0A${r},${r} 0 1,1 ${-r},0A${r},${r} 0 1,1 ${r},0Z`;
const ellipsePath = (e: { cx: number; a: number; b: number }) =>
  `M${e.cx + e.a},0A${e.a},${e.b} 0 1,1 ${e.cx - e.a},0A${e.a},${e.b} 0 1,1 ${e.cx + e.a},0Z`;
