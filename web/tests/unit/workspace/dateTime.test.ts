// Calendar facts from @internationalized/date, not from our own code.
import {
  CalendarDate,
  getLocalTimeZone,
  parseTime,
  toCalendarDateTime
} from '@internationalized/date';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import {
  defaultMissionName,
  HALF_HOURS,
  localInstant,
  nearestHalfHour,
  parseDateText,
  parseTimeText
} from '#lib/workspace/dateTime';

const oracleDate = (year: number, month: number, day: number) => {
  const d = new CalendarDate(year, month, day);
  // The library constrains impossible days; a real date comes back unchanged.
  return d.year === year && d.month === month && d.day === day ? d : undefined;
};

describe('parseDateText', () => {
  it.each([
    ['2.3.2024', 'nb', [2024, 3, 2]],
    ['2.3.2024', 'da', [2024, 3, 2]],
    ['02/03/2024', 'nb', [2024, 3, 2]],
    ['2.3.2024', 'en', undefined],
    ['2024-03-02', 'en', [2024, 3, 2]],
    ['2024-3-2', 'en', [2024, 3, 2]],
    ['31.02.2024', 'nb', undefined],
    ['29.02.2024', 'nb', [2024, 2, 29]],
    ['29.02.2023', 'nb', undefined],
    ['31.04.2024', 'nb', undefined],
    ['1.13.2024', 'nb', undefined],
    ['1.1.999', 'nb', undefined],
    ['2024-03', 'en', undefined],
    ['', 'nb', undefined]
  ] as const)('%s in %s', (text, language, expected) => {
    const parsed = parseDateText(text, language);
    if (!expected) return expect(parsed).toBeUndefined();
    const oracle = oracleDate(expected[0], expected[1], expected[2]);
    expect(oracle).toBeDefined();
    expect(parsed).toEqual({ year: oracle!.year, month: oracle!.month, day: oracle!.day });
  });

  it('agrees with the calendar on every day of a leap year and a common year', () => {
    for (const year of [2023, 2024])
      for (let month = 1; month <= 12; month++)
        for (let day = 28; day <= 31; day++) {
          const ours = parseDateText(`${day}.${month}.${year}`, 'nb') !== undefined;
          expect(ours, `${day}.${month}.${year}`).toBe(oracleDate(year, month, day) !== undefined);
        }
  });
});

describe('parseTimeText', () => {
  it.each([
    ['0730', '07:30'],
    ['7.30', '07:30'],
    ['7:30', '07:30'],
    ['23:59', '23:59'],
    ['00:00', '00:00'],
    ['24:00', undefined],
    ['7:5', undefined],
    ['12:60', undefined],
    ['730', '07:30'],
    ['7', undefined]
  ])('%s', (text, expected) => {
    const parsed = parseTimeText(text);
    if (!expected) return expect(parsed).toBeUndefined();
    const oracle = parseTime(expected);
    expect(parsed).toEqual({ hour: oracle.hour, minute: oracle.minute });
  });
});

describe('instants and half hours', () => {
  it('turns the local date and time into the instant the calendar library gives', () => {
    const ours = localInstant({ year: 2024, month: 3, day: 2 }, { hour: 7, minute: 30 });
    const oracle = toCalendarDateTime(new CalendarDate(2024, 3, 2), parseTime('07:30'))
      .toDate(getLocalTimeZone())
      .toISOString();
    expect(ours).toBe(oracle);
  });

  it('lists 48 half hours and picks the nearest', () => {
    expect(HALF_HOURS).toHaveLength(48);
    expect([HALF_HOURS[0], HALF_HOURS[47]]).toEqual(['00:00', '23:30']);
    expect(HALF_HOURS[nearestHalfHour(undefined)]).toBe('12:00');
    expect(HALF_HOURS[nearestHalfHour({ hour: 7, minute: 14 })]).toBe('07:00');
    expect(HALF_HOURS[nearestHalfHour({ hour: 7, minute: 16 })]).toBe('07:30');
    expect(HALF_HOURS[nearestHalfHour({ hour: 23, minute: 50 })]).toBe('23:30');
  });
});

describe('defaultMissionName', () => {
  it('takes the Oslo date: 23:30 UTC is the next day there, whatever the machine zone', () => {
    const module = join(import.meta.dirname, '../../../src/lib/workspace/dateTime.ts');
    const script = `
      const d = await import(${JSON.stringify(module)});
      console.log(d.defaultMissionName(new Date('2024-03-02T23:30:00Z'), ['03.03.2024 #1']));`;
    const out = execFileSync(process.execPath, ['--input-type=module', '-e', script], {
      env: { ...process.env, TZ: 'America/Los_Angeles' },
      encoding: 'utf8'
    });
    expect(out.trim()).toBe('03.03.2024 #2');
  });
  it('takes the smallest free number', () => {
    const at = new Date('2024-03-02T10:00:00Z');
    expect(defaultMissionName(at, ['02.03.2024 #1', '02.03.2024 #2', '02.03.2024 #4'])).toBe(
      '02.03.2024 #3'
    );
  });
});
