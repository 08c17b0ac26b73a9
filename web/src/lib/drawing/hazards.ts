// Hazard zones and landing sites: the handbook of dangerous-goods conditions, the
// distance texts, and the rings and quadrants drawn around the symbols.
import type { Locale } from '../i18n/locale.svelte';
import type { Translate } from './texts';

export type { Translate } from './texts';

export interface ZoneDistances {
  radius: number;
  radiusAgainstWind?: number;
  radiusWithWind?: number;
  displayZone?: boolean;
}

export interface DangerInfo {
  dangerId: string;
  radius: number;
  radiusAgainstWind?: number;
  radiusWithWind?: number;
  dangerIcon?: string;
  displayZone?: boolean;
  yellowZone?: ZoneDistances;
  greenZone?: ZoneDistances;
}

export interface HazardCondition {
  id: string;
  /** Message keys of the condition text and the comment. */
  condition?: string;
  comment?: string;
  radius: number;
  radiusAgainstWind?: number;
  radiusWithWind?: number;
}

export interface HazardGroup {
  substance?: string;
  placards: string[];
  conditions: HazardCondition[];
}

export interface HazardCategory {
  key: string;
  groups: HazardGroup[];
}

export const WIND_THRESHOLD = 2;

export const newDangerInfo = (): DangerInfo => ({
  dangerId: '',
  radius: 300,
  yellowZone: { radius: 300 },
  greenZone: { radius: 600, displayZone: false }
});

export const HAZARD_PLACARDS = [
  '1.1',
  '1.2',
  '1.3',
  '1.4',
  '1.5',
  '1.6',
  '2.1',
  '2.2',
  '2.3',
  '3',
  '4.1',
  '4.2',
  '4.3',
  '5.1',
  '5.2',
  '6.1',
  '6.2',
  '7',
  '8',
  '9',
  'IED'
];

/** The condition's message key: "cbrne_condition_" and the id in lower case, "-" as "_". */
const keyOf = (prefix: string, id: string) => `${prefix}${id.toLowerCase().replaceAll('-', '_')}`;

/**
 * One condition: its id, which texts it has ("" none, "c" a condition text, "cm" a
 * condition text and a comment; the texts live in the message catalogue under keys
 * made from the id), its distance and its upwind and downwind distances.
 */
type Row = [
  id: string,
  texts: '' | 'c' | 'cm',
  radius: number,
  against?: number,
  withWind?: number
];

const cond = ([id, texts, radius, against, withWind]: Row): HazardCondition => ({
  id,
  ...(texts !== '' ? { condition: keyOf('cbrne_condition_', id) } : {}),
  ...(texts === 'cm' ? { comment: keyOf('cbrne_comment_', id) } : {}),
  radius,
  ...(against !== undefined ? { radiusAgainstWind: against } : {}),
  ...(withWind !== undefined ? { radiusWithWind: withWind } : {})
});

const category = (
  key: string,
  groups: [substance: string | undefined, placards: string[], rows: Row[]][]
): HazardCategory => ({
  key,
  groups: groups.map(([substance, placards, rows]) => ({
    ...(substance ? { substance } : {}),
    placards,
    conditions: rows.map(cond)
  }))
});

export const HAZARD_HANDBOOK: readonly HazardCategory[] = [
  category('cbrne_category_unknown', [
    ['cbrne_substance_solids', [], [['unknown-solid', '', 50]]],
    ['cbrne_substance_liquids', [], [['unknown-liquid', '', 100]]],
    ['cbrne_substance_gases', [], [['unknown-gas', '', 1000]]],
    ['cbrne_substance_explosives', [], [['unknown-explosive', '', 1000]]]
  ]),
  category('cbrne_category_class_1_explosives', [
    [
      undefined,
      ['1.1', '1.2', '1.5'],
      [
        ['1-open', 'cm', 1000],
        ['1-cover', 'cm', 300]
      ]
    ],
    [
      undefined,
      ['1.3', '1.4'],
      [
        ['1-retail', 'c', 50],
        ['1-container-open', 'cm', 1000],
        ['1-container-cover', 'cm', 300]
      ]
    ],
    [undefined, ['1.6'], [['1-6', 'c', 50]]]
  ]),
  category('cbrne_category_class_2_flammable_gas', [
    [
      undefined,
      ['2.1'],
      [
        ['2-1-small', 'cm', 100, 50, 100],
        ['2-1-large', 'cm', 300, 50, 300],
        ['2-1-bleve', 'cm', 1000],
        ['2-1-aerosol', 'c', 50],
        ['2-1-flask-fire', 'c', 300]
      ]
    ]
  ]),
  category('cbrne_category_class_2_toxic_gas', [
    [
      undefined,
      ['2.3'],
      [
        ['2-3-small', 'cm', 2000, 50, 600],
        ['2-3-large', 'cm', 10000, 50, 3000],
        ['2-3-aerosol', 'c', 50],
        ['2-3-flask-fire', 'c', 300]
      ]
    ]
  ]),
  category('cbrne_category_class_2_inert_gas', [
    [
      undefined,
      ['2.2'],
      [
        ['2-2-aerosol', 'c', 50],
        ['2-2-flask-no-fire', 'c', 100],
        ['2-2-flask-fire', 'c', 300],
        ['2-2-bleve', 'cm', 1000]
      ]
    ]
  ]),
  category('cbrne_category_class_3_flammable_liquid', [
    [
      undefined,
      ['3'],
      [
        ['3', 'c', 50],
        ['3-evaporation', 'c', 100]
      ]
    ]
  ]),
  category('cbrne_category_class_4_1_flammable_solid', [
    [
      undefined,
      ['4.1'],
      [
        ['4-1', 'c', 50],
        ['4-1-heightened', 'c', 300]
      ]
    ]
  ]),
  category('cbrne_category_class_4_2_pyrophoric', [
    [
      undefined,
      ['4.2'],
      [
        ['4-2', 'c', 50],
        ['4-2-heightened', 'c', 300]
      ]
    ]
  ]),
  category('cbrne_category_class_4_3_water_reactive', [
    [
      undefined,
      ['4.3'],
      [
        ['4-3', 'c', 50],
        ['4-3-heightened', 'cm', 300]
      ]
    ]
  ]),
  category('cbrne_category_class_5_1_oxidizer', [
    [
      undefined,
      ['5.1'],
      [
        ['5-1', 'c', 50],
        ['5-1-heightened', 'cm', 300]
      ]
    ]
  ]),
  category('cbrne_category_class_5_2_peroxide', [
    [
      undefined,
      ['5.2'],
      [
        ['5-2', 'c', 50],
        ['5-2-heightened', 'cm', 300]
      ]
    ]
  ]),
  category('cbrne_category_class_6_1_toxic', [
    [
      undefined,
      ['6.1'],
      [
        ['6-1-solid', 'c', 50],
        ['6-1-liquid', 'c', 100],
        ['6-1-heightened', 'c', 300]
      ]
    ]
  ]),
  category('cbrne_category_class_6_1_infectious', [[undefined, ['6.1'], [['6-1', 'c', 50]]]]),
  category('cbrne_category_class_7_radioactive', [
    [
      undefined,
      ['7'],
      [
        ['7', 'c', 50],
        ['7-high', 'c', 300]
      ]
    ]
  ]),
  category('cbrne_category_class_8_corrosive', [
    [
      undefined,
      ['8'],
      [
        ['8', 'c', 50],
        ['8-high', 'c', 100]
      ]
    ]
  ]),
  category('cbrne_category_class_9_misc', [
    [
      undefined,
      ['9'],
      [
        ['9', 'c', 50],
        ['9-fire', 'c', 100]
      ]
    ]
  ]),
  category('cbrne_category_ied', [
    [
      undefined,
      ['IED'],
      [
        ['IED-letter', 'c', 150],
        ['IED-bag', 'c', 200],
        ['IED-vehicle', 'c', 500]
      ]
    ]
  ])
];

/** The interface language and the catalogue lookup of the handbook's texts. */
export interface HazardTextOptions {
  locale: Locale;
  t: Translate;
}

export function findHazardCondition(
  id: string
): { category: HazardCategory; group: HazardGroup; condition: HazardCondition } | undefined {
  for (const category of HAZARD_HANDBOOK)
    for (const group of category.groups)
      for (const condition of group.conditions)
        if (condition.id === id) return { category, group, condition };
  return undefined;
}

const LOCALE_TAG: Record<string, string> = { en: 'en-US', nb: 'nb-NO', da: 'da-DK' };

/** The number in the interface language's format ("da-DK" for Danish), without unit. */
export const formatDistance = (n: number, locale: Locale): string =>
  new Intl.NumberFormat(LOCALE_TAG[locale] ?? 'en-US').format(n);

const has = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

export function formatTemplateRadius(c: HazardCondition, o: HazardTextOptions): string {
  const { t } = o;
  const base = `${formatDistance(c.radius, o.locale)} m`;
  if (has(c.radiusWithWind) && has(c.radiusAgainstWind)) {
    return t('cbrne_radius_with_against_wind', {
      base,
      threshold: formatDistance(WIND_THRESHOLD, o.locale),
      withWind: formatDistance(c.radiusWithWind, o.locale),
      againstWind: formatDistance(c.radiusAgainstWind, o.locale)
    });
  }
  return base;
}

type ZoneName = 'hot' | 'warm' | 'cold';

/** The zones that are drawn: HOT unless switched off, WARM and COLD when they have a distance and are not switched off. */
export function shownZones(d: DangerInfo): Record<ZoneName, boolean> {
  return {
    hot: d.displayZone !== false,
    warm: !!d.yellowZone && has(d.yellowZone.radius) && d.yellowZone.displayZone !== false,
    cold: !!d.greenZone && has(d.greenZone.radius) && d.greenZone.displayZone !== false
  };
}

const trimDashes = (list: string[]) => {
  const out = [...list];
  while (out.length && out[out.length - 1] === '-') out.pop();
  return out;
};

export function formatZoneRadii(d: DangerInfo, o: HazardTextOptions): string {
  const { t } = o;
  const shown = shownZones(d);
  if (!shown.hot && !shown.warm && !shown.cold) return '';
  const zones: [boolean, ZoneDistances | undefined][] = [
    [shown.hot, d],
    [shown.warm, d.yellowZone],
    [shown.cold, d.greenZone]
  ];
  const fmt = (v: number) => formatDistance(v, o.locale);
  const list = trimDashes(zones.map(([on, z]) => (on && z && has(z.radius) ? fmt(z.radius) : '-')));
  if (list.length === 0) return '';
  const base = list.every((e) => e === list[0] && e !== '-')
    ? `${list[0]} m`
    : `${list.join('/')} m`;
  const windy = zones.some(
    ([on, z]) => on && z && has(z.radiusAgainstWind) && has(z.radiusWithWind)
  );
  if (!windy) return base;
  const withWind = trimDashes(
    zones.map(([on, z]) =>
      on && z ? fmt(has(z.radiusWithWind) ? z.radiusWithWind : z.radius) : '-'
    )
  );
  const against = trimDashes(
    zones.map(([on, z]) =>
      on && z ? fmt(has(z.radiusAgainstWind) ? z.radiusAgainstWind : z.radius) : '-'
    )
  );
  const withText = `${withWind.join('/')} m`;
  const againstText = `${against.join('/')} m`;
  const threshold = fmt(WIND_THRESHOLD);
  if (withText === base)
    return t('cbrne_radius_against_wind_only', { base, threshold, againstWind: againstText });
  return t('cbrne_radius_with_against_wind_no_unit', {
    base,
    threshold,
    withWind: withText,
    againstWind: againstText
  });
}

export interface HazardSummary {
  category: string;
  label: string;
  comment?: string;
  radius: string;
}

export function hazardSummary(
  d: DangerInfo | undefined,
  o: HazardTextOptions
): HazardSummary | undefined {
  if (!d || typeof d !== 'object') return undefined;
  const { t } = o;
  if (!d.dangerId)
    return { category: t('cbrne_custom_distance'), label: '', radius: formatZoneRadii(d, o) };
  const found = findHazardCondition(d.dangerId);
  if (!found) return undefined;
  const { category, group, condition } = found;
  const label = t(condition.condition ?? group.substance ?? category.key);
  const ownZones = has(d.yellowZone?.radius) || has(d.greenZone?.radius);
  return {
    category: t(category.key),
    label,
    ...(condition.comment ? { comment: t(condition.comment) } : {}),
    radius: ownZones ? formatZoneRadii(d, o) : formatTemplateRadius(condition, o)
  };
}

// ---- geometry ----

export interface Ellipse {
  cx: number;
  a: number;
  b: number;
}

export const windEllipse = (against: number, withWind: number): Ellipse => {
  const a = (withWind + against) / 2;
  return { cx: (withWind - against) / 2, a, b: a / 1.6 };
};

export interface Wind {
  speed?: number;
  direction?: number;
}

/** Degrees turning +x to where the wind blows; none at or below 2 m/s. */
export function windRotation(wind: Wind | undefined | null): number | undefined {
  if (!wind || !has(wind.speed) || !(wind.speed > WIND_THRESHOLD) || !has(wind.direction))
    return undefined;
  return -(wind.direction + 90);
}

export function hasZones(d: DangerInfo | undefined): boolean {
  if (!d || !has(d.radius) || !(d.radius > 0)) return false;
  const s = shownZones(d);
  return s.hot || s.warm || s.cold;
}

export const ZONE_STYLES = {
  cold: {
    label: 'COLD',
    multiplier: 3,
    fill: 'hsl(120, 100%, 50%)',
    fillOpacity: 0.15,
    outline: 'hsl(120, 61%, 34%)'
  },
  warm: {
    label: 'WARM',
    multiplier: 2,
    fill: 'hsl(40, 100%, 50%)',
    fillOpacity: 0.3,
    outline: 'hsl(40, 100%, 50%)'
  },
  hot: {
    label: 'HOT',
    multiplier: 1,
    fill: 'hsl(5, 100%, 50%)',
    fillOpacity: 0.3,
    outline: 'hsl(0, 100%, 50%)'
  }
} as const;

export interface Ring {
  zone: ZoneName;
  label: string;
  fill: string;
  outline: string;
  fillOpacity: number;
  outer: Ellipse;
  inner?: Ellipse;
}

const positive = (v: unknown): v is number => has(v) && v >= 0;

/**
 * The rings to draw, COLD first. A zone whose distance is missing, negative or not
 * finite draws nothing (its own ring, and as no inner edge).
 */
export function zoneRings(
  d: DangerInfo | undefined,
  scale: number,
  wind: Wind | undefined | null
): Ring[] {
  if (!d || !has(d.radius) || !(d.radius > 0) || !has(scale)) return [];
  const windy = windRotation(wind) !== undefined;
  const shown = shownZones(d);
  const size = (zone: ZoneName): Ellipse | undefined => {
    const own = zone === 'warm' ? d.yellowZone : zone === 'cold' ? d.greenZone : undefined;
    const rec: ZoneDistances = own ?? d;
    const k = own ? 1 : ZONE_STYLES[zone].multiplier;
    if (!positive(rec.radius)) return undefined;
    if (windy && positive(rec.radiusAgainstWind) && positive(rec.radiusWithWind))
      return windEllipse(rec.radiusAgainstWind * k * scale, rec.radiusWithWind * k * scale);
    const r = rec.radius * k * scale;
    return { cx: 0, a: r, b: r };
  };
  const inner: Record<ZoneName, ZoneName | undefined> = {
    hot: undefined,
    warm: shown.hot ? 'hot' : undefined,
    cold: shown.warm ? 'warm' : shown.hot ? 'hot' : undefined
  };
  const out: Ring[] = [];
  for (const zone of ['cold', 'warm', 'hot'] as const) {
    if (!shown[zone]) continue;
    const outer = size(zone);
    if (!outer) continue;
    const s = ZONE_STYLES[zone];
    const innerZone = inner[zone];
    const innerShape = innerZone ? size(innerZone) : undefined;
    out.push({
      zone,
      label: s.label,
      fill: s.fill,
      outline: s.outline,
      fillOpacity: s.fillOpacity,
      outer,
      ...(innerShape ? { inner: innerShape } : {})
    });
  }
  return out;
}

/** The even-odd ring path: the outer ellipse, then the inner one swept the other way. */
export function ringPath(r: Pick<Ring, 'outer' | 'inner'>): string {
  const e = ({ cx, a, b }: Ellipse, sweep: 0 | 1) =>
    `M ${cx + a} 0 A ${a} ${b} 0 1 ${sweep} ${cx - a} 0 A ${a} ${b} 0 1 ${sweep} ${cx + a} 0 Z`;
  return r.inner ? `${e(r.outer, 1)} ${e(r.inner, 0)}` : e(r.outer, 1);
}

export const toggleZone = (list: readonly string[] | undefined, id: string): string[] =>
  (list ?? []).includes(id) ? (list ?? []).filter((z) => z !== id) : [...(list ?? []), id];

export const LANDING_ZONES = {
  ambulance: {
    radius: 12.5,
    fill: 'hsla(60, 100%, 50%, 0.7)',
    outline: 'hsla(60, 100%, 45%, 0.9)'
  },
  seaking: {
    radius: 25,
    orange: 'hsla(29, 100%, 50%, 0.6)',
    white: 'hsla(0, 0%, 100%, 0.6)',
    outline: 'hsla(29, 100%, 50%, 0.8)'
  }
} as const;

export interface Quadrant {
  index: number;
  /** Counter-clockwise from east in the y-up frame. */
  fromDeg: number;
  toDeg: number;
  outer: number;
  inner?: number;
  colour: 'orange' | 'white';
}

export interface LandingShapes {
  ambulance?: { radius: number };
  seaking?: { radius: number; quadrants: Quadrant[] };
}

export function landingZoneShapes(
  info: { zones?: readonly string[] } | undefined,
  scale: number
): LandingShapes {
  const zones = new Set((info?.zones ?? []).filter((z) => z in LANDING_ZONES));
  const out: LandingShapes = {};
  if (zones.has('ambulance')) out.ambulance = { radius: LANDING_ZONES.ambulance.radius * scale };
  if (zones.has('seaking')) {
    const outer = LANDING_ZONES.seaking.radius * scale;
    const inner = out.ambulance ? out.ambulance.radius : undefined;
    out.seaking = {
      radius: outer,
      quadrants: [0, 1, 2, 3].map((k) => ({
        index: k,
        fromDeg: k * 90,
        toDeg: (k + 1) * 90,
        outer,
        ...(inner !== undefined ? { inner } : {}),
        colour: k % 2 === 0 ? 'orange' : 'white'
      }))
    };
  }
  return out;
}
