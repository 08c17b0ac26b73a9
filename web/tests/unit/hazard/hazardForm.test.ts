import { describe, expect, it } from 'vitest';
import { findHazardCondition, HAZARD_PLACARDS, newDangerInfo } from '#lib/drawing/hazards';
import {
  applyForm,
  autoShow,
  emptyForm,
  fromCondition,
  loadForm,
  offeredPlacards,
  stepped,
  toCustom,
  validate
} from '#lib/hazard/form';
import { stepDown, stepUp } from '#lib/hazard/ladder';

const condition = (id: string) => {
  const found = findHazardCondition(id)!;
  return fromCondition(found.condition, found.group.placards);
};

describe('the ± ladder', () => {
  it.each([
    ['up', 300, 400],
    ['up', 350, 400],
    ['up', 20000, 20000],
    ['up', 25000, 20000],
    ['up', 0, 10],
    ['down', 10, 10],
    ['down', 7, 10],
    ['down', 350, 300],
    ['down', 300, 250],
    ['down', 25000, 20000]
  ] as const)('%s from %s gives %s', (direction, from, to) => {
    expect((direction === 'up' ? stepUp : stepDown)(from)).toBe(to);
  });

  it('fills start values into empty or unreadable inputs', () => {
    const form = loadForm(undefined);
    expect(stepped(form, 'red', 'distance', 'up')).toBe('300');
    expect(stepped(form, 'yellow', 'distance', 'down')).toBe('300');
    expect(stepped(form, 'green', 'distance', 'up')).toBe('600');
    const withHot = { ...form, red: { ...form.red, distance: '450' } };
    expect(stepped(withHot, 'yellow', 'distance', 'up')).toBe('450');
    expect(stepped(withHot, 'green', 'distance', 'up')).toBe('900');
    expect(stepped(withHot, 'red', 'upwind', 'up')).toBe('300');
    expect(stepped(withHot, 'green', 'upwind', 'down')).toBe('600');
    expect(
      stepped({ ...form, red: { ...form.red, distance: 'abc' } }, 'red', 'distance', 'up')
    ).toBe('300');
    expect(stepped(withHot, 'red', 'distance', 'up')).toBe('500');
  });
});

describe('the working record', () => {
  it('2-3-small, then HOT 2500: downwind 2500, upwind 50', () => {
    const record = condition('2-3-small');
    expect(record).toMatchObject({
      dangerId: '2-3-small',
      radius: 2000,
      radiusAgainstWind: 50,
      radiusWithWind: 600,
      dangerIcon: '2.3',
      yellowZone: { radius: 2000, radiusAgainstWind: 50, radiusWithWind: 600, displayZone: true },
      greenZone: { radius: 4000, radiusAgainstWind: 100, radiusWithWind: 1200, displayZone: false }
    });
    const form = loadForm(record);
    expect(form.red).toEqual({ show: true, distance: '2000', upwind: '50' });
    expect(form.green.show).toBe(false);
    form.red.distance = '2500';
    const applied = applyForm(record, form, record.dangerIcon)!;
    expect(applied).toMatchObject({ radius: 2500, radiusWithWind: 2500, radiusAgainstWind: 50 });
    expect(applied.dangerId).toBe('2-3-small');
  });

  it('Custom keeps the current values and fills the defaults', () => {
    expect(toCustom(undefined)).toEqual({
      dangerId: '',
      radius: 300,
      yellowZone: { radius: 300, displayZone: true },
      greenZone: { radius: 600, displayZone: false }
    });
    expect(toCustom(condition('2-3-small'))).toMatchObject({
      dangerId: '',
      radius: 2000,
      radiusAgainstWind: 50,
      dangerIcon: '2.3',
      yellowZone: { radius: 2000, displayZone: true },
      greenZone: { radius: 4000, displayZone: false }
    });
  });

  it.each(['0', '-5', 'abc', ''])(
    'a HOT distance of %j is an error and changes nothing',
    (text) => {
      const form = loadForm(newDangerInfo());
      form.red.distance = text;
      expect(validate(form)).toEqual({ red: true });
      expect(applyForm(newDangerInfo(), form, undefined)).toBeUndefined();
    }
  );

  it('checks the other rows and upwind distances; an empty WARM drops the zone', () => {
    const form = loadForm(newDangerInfo());
    form.green.upwind = '0';
    expect(validate(form)).toEqual({ green: true });
    const ok = loadForm(newDangerInfo());
    ok.yellow.distance = '';
    ok.red.distance = '12,5';
    const applied = applyForm(newDangerInfo(), ok, undefined)!;
    expect(applied.radius).toBe(12.5);
    expect(applied.yellowZone).toBeUndefined();
    expect(applied.greenZone).toEqual({ radius: 600, displayZone: false });
  });

  it('loads the boxes: WARM and COLD need a distance and no displayZone false', () => {
    expect(loadForm(newDangerInfo())).toEqual({
      red: { show: true, distance: '300', upwind: '' },
      yellow: { show: true, distance: '300', upwind: '' },
      green: { show: false, distance: '600', upwind: '' }
    });
    expect(emptyForm().yellow.show).toBe(false);
  });

  it('switches WARM and COLD on with their first text and off when emptied', () => {
    expect(autoShow('', '5', false)).toBe(true);
    expect(autoShow('5', '', true)).toBe(false);
    expect(autoShow('5', '50', false)).toBe(false);
  });

  it('offers a condition group its own placards, else all', () => {
    expect(offeredPlacards(condition('1-open'))).toEqual({
      placards: ['1.1', '1.2', '1.5'],
      restricted: true
    });
    expect(offeredPlacards(condition('unknown-gas'))).toEqual({
      placards: HAZARD_PLACARDS,
      restricted: false
    });
    expect(
      offeredPlacards({ ...newDangerInfo(), dangerId: 'from-a-newer-client' }).restricted
    ).toBe(false);
  });
});
