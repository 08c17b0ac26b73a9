import turfBearing from '@turf/bearing';
import turfDistance from '@turf/distance';
import { describe, expect, it } from 'vitest';
import {
  findHazardCondition,
  formatTemplateRadius,
  formatZoneRadii,
  hasZones,
  hazardSummary,
  HAZARD_HANDBOOK,
  landingZoneShapes,
  newDangerInfo,
  ringPath,
  toggleZone,
  windEllipse,
  windRotation,
  zoneRings,
  type DangerInfo
} from '../../../src/lib/drawing/hazards';
import { hazardTexts } from '../../../src/lib/hazard/texts';
import {
  latlng_to_xy,
  mercator_scale_at_y,
  xy_to_latlng
} from '../../../src/lib/mission/model/projection';

const en = { locale: 'en' as const, t: hazardTexts };

describe('handbook', () => {
  it('condition ids are unique and each has its message keys', () => {
    const ids = HAZARD_HANDBOOK.flatMap((c) =>
      c.groups.flatMap((g) => g.conditions.map((x) => x.id))
    );
    expect(new Set(ids).size).toBe(ids.length);
    expect(findHazardCondition('2-1-small')!.condition.condition).toBe('cbrne_condition_2_1_small');
    expect(findHazardCondition('IED-letter')!.condition.condition).toBe(
      'cbrne_condition_ied_letter'
    );
    expect(findHazardCondition('5-1-heightened')!.condition.comment).toBe(
      'cbrne_comment_5_1_heightened'
    );
    expect(findHazardCondition('nope')).toBeUndefined();
  });

  it.each([
    ['en', '2,000 m (wind above 2 m/s: 600 m downwind, 50 m upwind)'],
    ['da', '2.000 m (wind above 2 m/s: 600 m downwind, 50 m upwind)'],
    ['nb', `2${'\u00a0'}000 m (wind above 2 m/s: 600 m downwind, 50 m upwind)`]
  ] as const)('2-3-small reads in %s as %s', (locale, text) => {
    expect(
      formatTemplateRadius(findHazardCondition('2-3-small')!.condition, { locale, t: hazardTexts })
    ).toBe(text);
  });
});

describe('distance texts of a stored configuration', () => {
  const base = newDangerInfo();
  it.each<[string, DangerInfo, string]>([
    ['new symbol', base, '300 m'],
    ['WARM 500', { ...base, yellowZone: { radius: 500 } }, '300/500 m'],
    [
      'WARM hidden, COLD shown',
      { ...base, yellowZone: { radius: 300, displayZone: false }, greenZone: { radius: 600 } },
      '300/-/600 m'
    ],
    ['nothing shown', { ...base, displayZone: false, yellowZone: undefined }, ''],
    [
      'HOT with wind distances',
      { dangerId: '', radius: 100, radiusAgainstWind: 50, radiusWithWind: 300 },
      '100 m (wind above 2 m/s: 300 m downwind, 50 m upwind)'
    ],
    [
      'downwind equal to the base',
      { dangerId: '', radius: 100, radiusAgainstWind: 50, radiusWithWind: 100 },
      '100 m (wind above 2 m/s: 50 m upwind)'
    ]
  ])('%s', (_name, info, text) => expect(formatZoneRadii(info, en)).toBe(text));

  it('summaries: custom, handbook, own zones, unknown id', () => {
    expect(hazardSummary(base, en)).toEqual({
      category: 'Custom safety distance',
      label: '',
      radius: '300 m'
    });
    const s = hazardSummary(
      { dangerId: '2-3-small', radius: 2000, radiusAgainstWind: 50, radiusWithWind: 600 },
      en
    )!;
    expect(s).toEqual({
      category: 'Gases: Toxic (class 2)',
      label: 'Small leak',
      comment: 'Gas cylinder leak, leak in gas phase',
      radius: '2,000 m (wind above 2 m/s: 600 m downwind, 50 m upwind)'
    });
    expect(hazardSummary({ dangerId: 'unknown-gas', radius: 1000 }, en)!.label).toBe('Gases');
    expect(
      hazardSummary({ dangerId: '3', radius: 50, yellowZone: { radius: 80 } }, en)!.radius
    ).toBe('50/80 m');
    expect(hazardSummary({ dangerId: 'from-a-newer-client', radius: 50 }, en)).toBeUndefined();
    expect(hazardSummary(undefined, en)).toBeUndefined();
  });
});

describe('zones', () => {
  it('a new symbol: a HOT circle of 300 m and a WARM ring coinciding with it, no COLD', () => {
    const rings = zoneRings(newDangerInfo(), 1, undefined);
    expect(rings.map((r) => r.label)).toEqual(['WARM', 'HOT']);
    expect(rings[0]!.outer).toEqual({ cx: 0, a: 300, b: 300 });
    expect(rings[0]!.inner).toEqual({ cx: 0, a: 300, b: 300 });
    expect(rings[1]!.inner).toBeUndefined();
  });

  it('2-3-small in wind 5 m/s from 270°: an ellipse 600 m east and 50 m west; at 2 m/s a circle', () => {
    const info: DangerInfo = {
      dangerId: '2-3-small',
      radius: 2000,
      radiusAgainstWind: 50,
      radiusWithWind: 600,
      displayZone: true
    };
    const hot = zoneRings(info, 1, { speed: 5, direction: 270 }).find((r) => r.zone === 'hot')!;
    expect(hot.outer).toEqual({ cx: 275, a: 325, b: 203.125 });
    expect(windRotation({ speed: 5, direction: 270 }) ?? 0).toBeCloseTo(-360);
    expect(
      zoneRings(info, 1, { speed: 2, direction: 270 }).find((r) => r.zone === 'hot')!.outer
    ).toEqual({ cx: 0, a: 2000, b: 2000 });
  });

  it.each([0, 90, 200, 270])(
    'wind from %d°: the ends lie 600 m downwind and 50 m upwind (turf)',
    (direction) => {
      const at = latlng_to_xy(60, 10);
      const scale = mercator_scale_at_y(at.y);
      const info: DangerInfo = {
        dangerId: '2-3-small',
        radius: 2000,
        radiusAgainstWind: 50,
        radiusWithWind: 600
      };
      const hot = zoneRings(info, scale, { speed: 5, direction }).find((r) => r.zone === 'hot')!;
      const rot = (windRotation({ speed: 5, direction })! * Math.PI) / 180;
      const end = (along: number) => {
        const q = xy_to_latlng(at.x + along * Math.cos(rot), at.y + along * Math.sin(rot));
        return [q.lng, q.lat];
      };
      const centre = [10, 60];
      const down = end(hot.outer.cx + hot.outer.a);
      const up = end(hot.outer.cx - hot.outer.a);
      expect(turfDistance(centre, down, { units: 'meters' })).toBeCloseTo(600, -0.5);
      expect(turfDistance(centre, up, { units: 'meters' })).toBeCloseTo(50, 0);
      const bearing = (b: number) => ((b % 360) + 360) % 360;
      expect(Math.abs(bearing(turfBearing(centre, down)) - bearing(direction + 180))).toBeLessThan(
        0.5
      );
      expect(Math.abs(bearing(turfBearing(centre, up)) - bearing(direction)) % 360).toBeLessThan(
        0.5
      );
    }
  );

  it('clearing WARM: COLD starts at the HOT edge; bad distances draw no ring', () => {
    const info: DangerInfo = {
      dangerId: '',
      radius: 100,
      yellowZone: undefined,
      greenZone: { radius: 400 }
    };
    const rings = zoneRings(info, 1, undefined);
    expect(rings.map((r) => r.zone)).toEqual(['cold', 'hot']);
    expect(rings[0]!.inner).toEqual({ cx: 0, a: 100, b: 100 });
    const bad = zoneRings(
      { dangerId: '', radius: 100, yellowZone: { radius: Number.NaN }, greenZone: { radius: -5 } },
      1,
      undefined
    );
    expect(bad.map((r) => r.zone)).toEqual(['hot']);
    expect(zoneRings({ dangerId: '', radius: -1 }, 1, undefined)).toEqual([]);
    expect(hasZones({ dangerId: '', radius: 0 })).toBe(false);
    expect(hasZones(newDangerInfo())).toBe(true);
  });

  it('the ring path is an even-odd pair of ellipses', () => {
    expect(ringPath({ outer: windEllipse(50, 600), inner: { cx: 0, a: 10, b: 10 } })).toBe(
      'M 600 0 A 325 203.125 0 1 1 -50 0 A 325 203.125 0 1 1 600 0 Z M 10 0 A 10 10 0 1 0 -10 0 A 10 10 0 1 0 10 0 Z'
    );
  });

  it('wind at or below 2 m/s, or without a speed, gives no rotation', () => {
    expect(windRotation({ speed: 2, direction: 0 })).toBeUndefined();
    expect(windRotation({ direction: 0 })).toBeUndefined();
    expect(windRotation(undefined)).toBeUndefined();
    expect(windRotation({ speed: 2.5, direction: 0 })).toBe(-90);
  });
});

describe('landing sites', () => {
  it('only the SAR Queen zone: four full quadrants; with the ambulance zone rings around it', () => {
    const only = landingZoneShapes({ zones: ['seaking', 'bogus'] }, 2);
    expect(only.ambulance).toBeUndefined();
    expect(only.seaking!.quadrants.map((q) => [q.fromDeg, q.outer, q.inner, q.colour])).toEqual([
      [0, 50, undefined, 'orange'],
      [90, 50, undefined, 'white'],
      [180, 50, undefined, 'orange'],
      [270, 50, undefined, 'white']
    ]);
    const both = landingZoneShapes({ zones: ['ambulance', 'seaking'] }, 1);
    expect(both.ambulance).toEqual({ radius: 12.5 });
    expect(both.seaking!.quadrants.every((q) => q.inner === 12.5)).toBe(true);
  });

  it('toggles zone ids', () => {
    expect(toggleZone(undefined, 'ambulance')).toEqual(['ambulance']);
    expect(toggleZone(['ambulance', 'seaking'], 'ambulance')).toEqual(['seaking']);
  });
});
