import { describe, expect, it, vi } from 'vitest';
import {
  edgesBackfill,
  informationMigration,
  runOpenTimeMigrations,
  textPlanMigration
} from '../../src/lib/mission/model/migrations';
import {
  applyObjectPatches,
  informationSheetId,
  textPlanId,
  type DocumentObject,
  type ObjectMap,
  type ObjectPatch
} from '../../src/lib/mission/model/objects';

const DOC = '11111111-2222-4333-8444-555555555555';
let n = 0;
const obj = (
  type: string,
  properties: unknown,
  extra: Partial<DocumentObject> = {}
): DocumentObject => ({
  id: `00000000-0000-4000-8000-${String(++n).padStart(12, '0')}`,
  type,
  properties,
  ...extra
});
const map = (...list: DocumentObject[]): ObjectMap => new Map(list.map((o) => [o.id, o]));

describe('open-time migrations', () => {
  it('backfills edges on drawings without them, in one change', () => {
    const a = obj('mapdrawing', { nodes: {} });
    const b = obj('floorplan-drawing', {});
    const c = obj('mapdrawing', { edges: {} });
    const patches = edgesBackfill(map(a, b, c, obj('mapobject', {})));
    expect(patches.map((p) => [p.object_id, p.path, p.value])).toEqual([
      [a.id, '/edges', {}],
      [b.id, '/edges', {}]
    ]);
  });

  it('fills the information sheet from the newest plan entry of its section', () => {
    const objects = map(
      obj('plan', {
        section: 'information',
        timestamp: '2024-01-02T00:00:00Z',
        content: { owner: 'old' }
      }),
      obj('plan', {
        section: 'information',
        timestamp: '2024-03-01T00:00:00Z',
        content: {
          owner: 'Owner',
          address: '  ',
          'band-scba': 'line one\nline two',
          'band-all': ' ',
          notes: 'n'
        }
      }),
      obj('plan', { section: 'situation', timestamp: '2024-05-01T00:00:00Z', content: {} })
    );
    const patches = informationMigration(DOC, objects);
    const id = informationSheetId(DOC);
    expect(patches).toEqual([
      { object_id: id, object_type: 'information', op: 'add', path: '/siteinfo', value: 'Owner' },
      {
        object_id: id,
        object_type: 'information',
        op: 'add',
        path: '/comms',
        value: [{ name: 'Røykdykker', value: 'line one line two' }]
      },
      { object_id: id, object_type: 'information', op: 'add', path: '/notes', value: 'n' }
    ]);
  });

  it('prefers the newest older sheet and stops once the shared sheet has content', () => {
    const older = obj(
      'information',
      { leader: 'A', timestamp: '1' },
      { _meta: { _at: '2024-01-01' } }
    );
    const newer = obj(
      'information',
      { leader: 'B', notes: '', timestamp: '2' },
      { _meta: { _at: '2024-02-01' } }
    );
    const patches = informationMigration(DOC, map(older, newer));
    expect(patches.map((p) => [p.path, p.value])).toEqual([['/leader', 'B']]);
    const done = map(older, {
      id: informationSheetId(DOC),
      type: 'information',
      properties: { comms: [{}] }
    });
    expect(informationMigration(DOC, done)).toEqual([]);
  });

  it('fills the written plan from the latest entry of each section', () => {
    const objects = map(
      obj('plan', {
        section: 'situation',
        timestamp: '2024-01-01T00:00:00Z',
        content: { default: 'old' }
      }),
      obj('plan', {
        section: 'situation',
        timestamp: '2024-02-01T00:00:00Z',
        content: { default: 'new' }
      }),
      obj('plan', {
        section: 'objective',
        timestamp: '2024-02-01T00:00:00Z',
        content: { default: ' ' }
      }),
      obj('plan', {
        section: 'tactics',
        timestamp: '2024-02-01T00:00:00Z',
        content: { now: 'go', threat: 'fire', next: '' }
      })
    );
    const patches = textPlanMigration(DOC, objects);
    expect(patches.map((p) => [p.path, p.value])).toEqual([
      ['/situation', 'new'],
      ['/tactics', {}],
      ['/tactics/start', 'go'],
      ['/tactics/risk', 'fire']
    ]);
    expect(
      patches.every((p) => p.object_id === textPlanId(DOC) && p.object_type === 'textplan')
    ).toBe(true);
    applyObjectPatches(objects, patches);
    expect(textPlanMigration(DOC, objects)).toEqual([]);
  });

  it('writes only after the first download and while the mission may be written', async () => {
    const objects = map(
      obj('mapdrawing', {}),
      obj('plan', { section: 'situation', timestamp: 1, content: { default: 's' } })
    );
    const scheduled: ObjectPatch[][] = [];
    const document = {
      documentUUID: DOC,
      getObjects: () => objects,
      schedulePatches: (p: ObjectPatch[]) => {
        scheduled.push(p);
        applyObjectPatches(objects, p);
      },
      commit: vi.fn()
    };
    expect(
      await runOpenTimeMigrations(document, { readOnly: () => false, synced: () => false })
    ).toBe(0);
    expect(
      await runOpenTimeMigrations(document, { readOnly: () => true, synced: () => true })
    ).toBe(0);
    expect(scheduled).toEqual([]);
    expect(
      await runOpenTimeMigrations(document, { readOnly: () => false, synced: async () => true })
    ).toBe(2);
    expect(document.commit).toHaveBeenCalledTimes(2);
    expect(
      await runOpenTimeMigrations(document, { readOnly: () => false, synced: () => true })
    ).toBe(0);
  });
});
