import { describe, expect, it } from 'vitest';
import { newSymbol } from '../../../src/lib/canvas/newSymbol';
import { canSave, fieldsOf, saveSymbol } from '../../../src/lib/canvas/symbolEditing';
import { objectTypeById } from '../../../src/lib/mission/catalogue/objectTypes';
import { recordingModel } from '../drawing/recordingModel';

const at = { x: 1113000, y: 8399000 };

describe('new symbols from the picker', () => {
  it('sectors get the next free number: "1", then "2"', () => {
    const rec = recordingModel();
    const zone = objectTypeById('zone')!;
    for (const want of ['1', '2']) {
      const s = newSymbol(zone, 'mapobject', rec.model.nextMarkerValues(), `s${want}`);
      rec.model.addObject(s.id, { ...(s.properties as object), position: at });
      rec.model.commit();
      expect(rec.model.getObjects().find((o) => o.id === s.id)!.properties).toMatchObject({
        markerValue: want
      });
    }
  });
  it.each([
    ['cbrne', { radius: 300, dangerInfo: { dangerId: '', radius: 300 } }],
    ['helicopter', { helicopterInfo: { zones: ['ambulance', 'seaking'] } }],
    ['firetruck', { caption: '', comment: '' }]
  ])('%s gets its creation properties', (type, want) => {
    expect(newSymbol(objectTypeById(type)!, 'mapobject', new Map(), 'x').properties).toMatchObject({
      type,
      ...want
    });
  });
});

describe('symbol editor save', () => {
  function symbolOf(type: string, extra: Record<string, unknown> = {}) {
    const rec = recordingModel();
    rec.model.addObject('o', {
      type,
      caption: '',
      comment: '',
      markerValue: '',
      position: at,
      ...extra
    });
    rec.model.commit();
    rec.commits.length = 0;
    rec.patches.length = 0;
    return { rec, s: rec.model.getObjects()[0]! };
  }
  it.each([
    ['firetruck', { caption: 'd 1 1' }, { caption: 'D-1.1' }],
    ['zone', { caption: 'alpha' }, { markerValue: 'A', caption: 'alpha' }],
    ['zone', { markerValue: 'b2', caption: 'alpha' }, { markerValue: 'B2' }],
    [
      'helicopter',
      { zones: ['seaking'], comment: 'roof' },
      { helicopterInfo: { zones: ['seaking'] }, comment: 'roof' }
    ]
  ])('%s with %j stores %j in one commit', (type, typed, want) => {
    const { rec, s } = symbolOf(type);
    saveSymbol(rec.model, s, { ...fieldsOf(s), ...typed });
    expect(rec.commits).toHaveLength(1);
    expect(rec.model.getObjects()[0]!.properties).toMatchObject(want);
  });
  it('a sector with neither value nor caption cannot be saved', () => {
    const { s } = symbolOf('zone');
    expect(canSave(s, fieldsOf(s))).toBe(false);
    expect(canSave(s, { ...fieldsOf(s), caption: ' x' })).toBe(true);
  });
  it('an unchanged comment is not written; hazard zones keep their caption', () => {
    const { rec, s } = symbolOf('cbrne', { comment: 'same' });
    saveSymbol(rec.model, s, fieldsOf(s));
    expect(rec.commits[0]!.map((p) => p.path)).toEqual([]);
  });
});
