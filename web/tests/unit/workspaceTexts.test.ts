import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import {
  cameraHelpHtml,
  gpsTexts,
  objectTypeName,
  objectTypePluralName,
  timelineNumber
} from '../../src/lib/mission/pages/workspaceTexts';
import { gps_line } from '../../src/lib/mission/tracking/trackedPositions';
import * as m from '../../src/lib/i18n/messages';
import { OBJECT_TYPES } from '../../src/lib/mission/catalogue/objectTypes';

const dir = join(import.meta.dirname, '..', '..', 'src', 'lib', 'i18n', 'messages');
const catalogue = (locale: string): Record<string, string> =>
  JSON.parse(readFileSync(join(dir, `${locale}.json`), 'utf8'));
const fixture = JSON.parse(
  readFileSync(join(import.meta.dirname, 'fixtures', 'workspaceTexts.json'), 'utf8')
) as { keys: string[]; english: Record<string, string> };
const inputs = (text: string) => [...text.matchAll(/\{(\w+)\}/g)].map((x) => x[1]).sort();

describe('workspace messages', () => {
  const [en, nb, da] = ['en', 'nb', 'da'].map(catalogue) as Record<string, string>[];

  it('has every workspace key in the three catalogues with the same inputs', () => {
    expect(new Set(fixture.keys).size).toBe(fixture.keys.length);
    const problems: string[] = [];
    for (const key of fixture.keys) {
      for (const [name, c] of [
        ['en', en],
        ['nb', nb],
        ['da', da]
      ] as const)
        if (typeof c![key] !== 'string' || c![key] === '') problems.push(`${name}:${key}`);
      if (en![key] && nb![key] && da![key]) {
        const expected = inputs(en![key]);
        if (inputs(nb![key]).join() !== expected.join()) problems.push(`nb inputs:${key}`);
        if (inputs(da![key]).join() !== expected.join()) problems.push(`da inputs:${key}`);
      }
    }
    expect(problems).toEqual([]);
  });

  it('holds the quoted English texts as they stand', () => {
    const differ = Object.entries(fixture.english).filter(([key, text]) => en![key] !== text);
    expect(differ).toEqual([]);
    expect(en!['mission_list_delete_account_confirm']).toContain('?\nTHIS CANNOT BE UNDONE!');
  });

  it.each([
    ['en', 'Sector'],
    ['nb', 'Sektor'],
    ['da', 'Sektor'],
    ['de', 'Sector']
  ] as const)('looks up object names by type in %s', (locale, zone) => {
    expect(objectTypeName('zone', locale as never)).toBe(zone);
  });

  it('answers nothing for a computed key without a message', () => {
    expect(objectTypeName('photo')).toBeUndefined();
    expect(objectTypeName('toString')).toBeUndefined();
    expect(objectTypePluralName('cbrne')).toBeUndefined();
    expect(timelineNumber(1)).toBeUndefined();
    expect(timelineNumber(12, 'nb')).toBe('tolv');
  });

  it('names every catalogue type that a view may show', () => {
    for (const type of OBJECT_TYPES)
      expect(objectTypeName(type.id, 'en'), type.id).toBe(type.typeDescription('en'));
  });

  it('an explicit locale overrides the interface language for one call', () => {
    expect(m.mission_list_title({}, { locale: 'nb' })).toBe('Oppdrag');
    expect(m.mission_list_title({}, { locale: 'en' })).toBe('Missions');
  });

  it('escapes the inputs of markup templates', () => {
    const host = '<img src=x onerror=alert(1)>';
    for (const platform of ['android', 'ios'] as const) {
      const html = cameraHelpHtml(platform, host, 'en');
      expect(html).toContain('<code>&lt;img src=x onerror=alert(1)&gt;</code>');
      expect(html).not.toContain('<img');
    }
  });

  it('Danish GPS lines use the English texts, Norwegian its own', () => {
    const fix = { at: '2026-01-01T10:00:00Z', lat: 0, lng: 0, speedKmh: 12 };
    const now = Date.parse('2026-01-01T10:05:00Z');
    expect(gps_line(fix, now, gpsTexts('da'))).toBe('GPS · 5 min ago · 12 km/h');
    expect(gps_line(fix, now, gpsTexts('nb'))).toBe('GPS · 5 min siden · 12 km/t');
  });
});
