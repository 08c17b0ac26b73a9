import { describe, expect, it } from 'vitest';
import {
  applyObjectPatches,
  orgNodeId,
  type DocumentObject,
  type ObjectMap,
  type ObjectPatch
} from '../../src/lib/mission/model/objects';
import { createMissionModel, type ModelDocument } from '../../src/lib/mission/pages/missionModel';
import { tableGet } from '../../src/lib/mission/model/sharedMap';
import type { DrawingNode } from '../../src/lib/mission/model/drawingModel';

const DOC = '0f6d2c9e-1b6a-4c0e-8a33-2f3c1d2e4b5a';

/** A replica stand-in: the view is the objects given, scheduled patches are recorded. */
function fakeDocument(objects: DocumentObject[] = []) {
  const map: ObjectMap = new Map(objects.map((o) => [o.id, structuredClone(o)]));
  const scheduled: ObjectPatch[][] = [];
  let commits = 0;
  const document: ModelDocument = {
    documentUUID: DOC,
    getObjects: () => map,
    getObjectsByType: (type) => [...map.values()].filter((o) => o.type === type),
    schedulePatches: (patches) => {
      applyObjectPatches(map, patches);
      scheduled.push(patches);
    },
    commit: () => void commits++,
    getPendingObjectIds: () => new Set(),
    localWritesFailing: () => false,
    getLastCommitTime: () => 0,
    onRemoteChange: () => () => {},
    onAllChange: () => () => {}
  };
  return { document, scheduled, map, commits: () => commits };
}

const api = {} as never;
const paths = (patches: ObjectPatch[]) => patches.map((p) => `${p.op} ${p.path}`);

describe('map objects', () => {
  const sector = (id: string, canvasId: string, markerValue: string, deleted = false) => ({
    id,
    type: 'mapobject',
    properties: { canvasId, type: 'zone', markerValue, deleted, position: { x: 1, y: 2 } }
  });

  it.each([
    ['1,2,3 give 4', ['1', '2', '3'], '4'],
    ['2,3 give 1', ['2', '3'], '1'],
    ['1,2,4 give 3', ['1', '2', '4'], '3'],
    ['a letter from a caption is not counted', ['1', 'B', '2'], '3'],
    ['duplicates do not end the walk', ['1', '1', '2'], '3']
  ])('next sector value: %s', (_name, values, expected) => {
    const { document } = fakeDocument(values.map((v, i) => sector(`s${i}`, 'm', v)));
    const model = createMissionModel(api, document);
    expect(model.mapDrawingModel('m').nextMarkerValues().get('zone')).toBe(expected);
  });

  it('leaves out deleted sectors and other canvases', () => {
    const { document } = fakeDocument([
      sector('a', 'm', '1', true),
      sector('b', 'els', '1'),
      sector('c', 'm', '2')
    ]);
    const values = createMissionModel(api, document).mapDrawingModel('m').nextMarkerValues();
    expect(values.get('zone')).toBe('1');
    expect(values.get('ko')).toBe('KO');
    expect(values.get('water')).toBe('');
  });

  it.each([
    ['A…Z give AA', [...'ABCDEFGHIJKLMNOPQRSTUVWXYZ'], 'AA'],
    ['Z alone gives A', ['Z'], 'A'],
    ['a number is not counted', ['A', '2'], 'B'],
    ['AA follows Z', [...'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'AA'], 'AB']
  ])('next building letters: %s', (_n, values, expected) => {
    const { document } = fakeDocument(
      values.map((v, i) => ({
        id: `b${i}`,
        type: 'mapobject',
        properties: { canvasId: 'm', type: 'building', markerValue: v }
      }))
    );
    const model = createMissionModel(api, document);
    expect(model.mapDrawingModel('m').nextMarkerValues().get('building')).toBe(expected);
  });

  it('setObjectLeader writes only a change, and refuses a blank name first', () => {
    const { document, scheduled } = fakeDocument([
      {
        id: 'o',
        type: 'mapobject',
        properties: { canvasId: 'm', type: 'zone', leader: 'Kari', leaderTenant: 'Oslo' }
      }
    ]);
    const drawing = createMissionModel(api, document).mapDrawingModel('m');
    drawing.setObjectLeader('o', ' Kari ', 'Oslo');
    expect(scheduled).toEqual([]);
    expect(() => drawing.setObjectLeader('o', '  ')).toThrow('object leader must not be blank');
    expect(scheduled).toEqual([]);
    drawing.setObjectLeader('o', 'Kari');
    expect(paths(scheduled[0]!)).toEqual(['add /leader', 'remove /leaderTenant']);
  });

  it('addObject completes the map position and sets the canvas', () => {
    const { document, scheduled } = fakeDocument();
    const drawing = createMissionModel(api, document).mapDrawingModel('m');
    drawing.addObject('n', { type: 'needle', position: { lat: 59.9139, lng: 10.7522 } });
    const body = scheduled[0]![0]!.value as { canvasId: string; position: Record<string, number> };
    expect(body.canvasId).toBe('m');
    expect(body.position.x).toBeCloseTo(1196929.43, 1);
    expect(body.position.y).toBeGreaterThan(8380000);
  });

  it('addDrawing refuses a stroke outside the palette', () => {
    const { document, scheduled } = fakeDocument();
    const drawing = createMissionModel(api, document).mapDrawingModel('m');
    expect(() => drawing.addDrawing('d', { nodes: {}, stroke: 'purple' })).toThrow(
      'Invalid stroke, should be a palette enum value'
    );
    expect(() => drawing.addDrawing('d', { nodes: {}, stroke: 'eraser' })).toThrow();
    drawing.addDrawing('d', { nodes: {}, stroke: 'red' });
    expect(scheduled[0]![0]!.value).toEqual({ canvasId: 'm', nodes: {}, edges: {}, stroke: 'red' });
  });
});

describe('updateDrawing', () => {
  const drawingObject = (): DocumentObject => ({
    id: 'd',
    type: 'mapdrawing',
    properties: {
      canvasId: 'm',
      stroke: 'red',
      nodes: {
        '00001': { x: 1, y: 1, n: '00002', show: 'first', elevation: 12 },
        '00002': { x: 2, y: 2 },
        '00003': { x: 3, y: 3, pump: true }
      },
      edges: { '00002>00003': {} }
    }
  });

  it('writes the members of existing nodes and whole new nodes', () => {
    const { document, scheduled, map } = fakeDocument([drawingObject()]);
    const drawing = createMissionModel(api, document).mapDrawingModel('m');
    drawing.updateDrawing(
      'd',
      [],
      {
        '00001': { x: 5, y: 1, n: '00002', show: 'first', elevation: 12 },
        '00004': { x: 4, y: 4 }
      },
      [],
      []
    );
    expect(paths(scheduled[0]!)).toEqual([
      'add /nodes/00001/x',
      'remove /nodes/00001/elevation',
      'add /nodes/00004'
    ]);
    expect(tableGet(map.get('d')!.properties.nodes, '00001')).toEqual({
      x: 5,
      y: 1,
      n: '00002',
      show: 'first'
    });
  });

  it('removes an edge held in a node from the edges and from both nodes', () => {
    const { document, scheduled, map } = fakeDocument([drawingObject()]);
    const drawing = createMissionModel(api, document).mapDrawingModel('m');
    const stored = tableGet(drawing.getDrawings()[0]!.properties.edges, '00001>00002');
    expect(stored).toEqual({ storedInNode: '00001' });
    drawing.updateDrawing('d', [], {}, [], [{ from: '00001', to: '00002', storedInNode: '00001' }]);
    expect(paths(scheduled[0]!)).toEqual([
      'remove /edges/00001>00002',
      'remove /nodes/00001/n',
      'remove /nodes/00002/n'
    ]);
    expect(tableGet<DrawingNode>(map.get('d')!.properties.nodes, '00001')!.n).toBeUndefined();
  });

  it('keys edges in ascending order with only the defined attributes', () => {
    const { document, scheduled } = fakeDocument([drawingObject()]);
    const drawing = createMissionModel(api, document).mapDrawingModel('m');
    drawing.updateDrawing('d', ['00003'], {}, [{ from: '00010', to: '00000', width: 30 }], []);
    expect(scheduled[0]).toEqual([
      expect.objectContaining({ op: 'remove', path: '/nodes/00003' }),
      expect.objectContaining({ op: 'add', path: '/edges/00000>00010', value: { width: 30 } })
    ]);
    scheduled.length = 0;
    drawing.updateDrawing('d', [], {}, [], []);
    expect(scheduled).toEqual([]);
  });
});

describe('organisation', () => {
  it('a new sub-function node gets its role, its parent and its leader', () => {
    const { document, scheduled } = fakeDocument();
    const model = createMissionModel(api, document);
    model.setOrgNodeLeader('logistics-waste', ' Per ');
    expect(scheduled[0]).toEqual([
      expect.objectContaining({ path: '/role', value: 'logistics-waste' }),
      expect.objectContaining({ path: '/parentObjectId', value: orgNodeId(DOC, 'logistics') }),
      expect.objectContaining({ path: '/leader', value: 'Per' })
    ]);
    model.setOrgNodeLeader('incident-commander', 'Ola');
    expect(paths(scheduled[1]!)).toEqual(['add /role', 'add /leader']);
  });

  it('contact patches write only what changed', () => {
    const id = orgNodeId(DOC, 'safety');
    const { document, scheduled } = fakeDocument([
      {
        id,
        type: 'orgnode',
        properties: { role: 'safety', leader: 'A', phone: '4712345678', email: 'a@b.no' }
      }
    ]);
    const model = createMissionModel(api, document);
    model.setOrgNodeContact('safety', { phone: ' 4712345678 ', email: '' });
    expect(paths(scheduled[0]!)).toEqual(['remove /email']);
    model.setOrgNodeContact('safety', { phone: '4712345678' });
    expect(scheduled).toHaveLength(1);
    expect(() => model.setOrgNodeContact('legal', { phone: '1' })).toThrow(
      'orgnode contact requires a leader'
    );
    model.clearOrgNodeLeader('legal');
    model.clearOrgNodeLeader('safety');
    expect(paths(scheduled[1]!)).toEqual(['remove /leader', 'remove /phone']);
  });

  it.each([
    [
      'orgnode leader',
      (m: ReturnType<typeof createMissionModel>) => m.setOrgNodeLeader('ict', ' ')
    ],
    [
      'orgleader name',
      (m: ReturnType<typeof createMissionModel>) => m.addOrgLeader('x', { name: '' })
    ],
    [
      'sector needs',
      (m: ReturnType<typeof createMissionModel>) =>
        m.addNonGeographicSector('x', { caption: 'S', leader: ' ' })
    ]
  ])('validation of %s fails before anything is scheduled', (text, call) => {
    const { document, scheduled } = fakeDocument();
    expect(() => call(createMissionModel(api, document))).toThrow(text);
    expect(scheduled).toEqual([]);
  });
});

describe('lists and settings', () => {
  it('teams leave out deleted ones, floor plans do not, both by order then id', () => {
    const { document } = fakeDocument([
      { id: 't2', type: 'scba-team', properties: { order: 1 } },
      { id: 't1', type: 'scba-team', properties: {} },
      { id: 't0', type: 'scba-team', properties: { order: 0, deletedAt: 'x' } },
      { id: 'f2', type: 'floorplan', properties: { order: 2, deletedAt: 'x' } },
      { id: 'f1', type: 'floorplan', properties: {} },
      { id: 'f0', type: 'floorplan', properties: { order: 2 } }
    ]);
    const model = createMissionModel(api, document);
    expect(model.getSCBATeams().map((t) => t.id)).toEqual(['t2', 't1']);
    expect(model.getFloorplans().map((t) => t.id)).toEqual(['f0', 'f2', 'f1']);
  });

  it('setMapSettings writes the members that change on the stored settings object', () => {
    const { document, scheduled } = fakeDocument([
      { id: 'ms', type: 'mapsettings', properties: { name: 'New name', gps: false } }
    ]);
    const model = createMissionModel(api, document);
    model.setMapSettings({ name: 'New name', wind: { speed: 3 } });
    expect(scheduled[0]).toEqual([
      { object_id: 'ms', object_type: 'mapsettings', op: 'add', path: '/wind', value: { speed: 3 } }
    ]);
  });

  it('setMapSettings without settings adds the whole body on the document id', () => {
    const { document, scheduled } = fakeDocument();
    createMissionModel(api, document).setMapSettings({ name: 'x' });
    expect(scheduled[0]).toEqual([
      { object_id: DOC, object_type: 'mapsettings', op: 'add', path: '', value: { name: 'x' } }
    ]);
  });

  it('getWrittenPlan groups and sorts, and fails on an unknown section', () => {
    const { document } = fakeDocument([
      { id: 'p2', type: 'plan', properties: { section: 'tactics', timestamp: '2025-01-02' } },
      { id: 'p1', type: 'plan', properties: { section: 'tactics', timestamp: '2025-01-01' } }
    ]);
    const model = createMissionModel(api, document);
    expect(model.getWrittenPlan()['tactics']!.map((p) => p.id)).toEqual(['p1', 'p2']);
    model.addPlanText('p3', 0, 'other', 'x');
    expect(() => model.getWrittenPlan()).toThrow('Section other not found');
  });
});

describe('the read-only rule', () => {
  it('isReadOnly answers the rule it was opened with, and writable without one', () => {
    const { document } = fakeDocument();
    let readOnly = true;
    const model = createMissionModel(api, document, { readOnly: () => readOnly });
    expect(model.isReadOnly()).toBe(true);
    readOnly = false;
    expect(model.isReadOnly()).toBe(false);
    expect(createMissionModel(api, document).isReadOnly()).toBe(false);
  });
});

describe('open-time migrations', () => {
  it('wait for the first completed download and write only while the mission may be written', async () => {
    const { document, commits } = fakeDocument([
      { id: 'd', type: 'mapdrawing', properties: { canvasId: 'm', nodes: {}, stroke: 'red' } }
    ]);
    let synced!: () => void;
    let readOnly = true;
    createMissionModel(api, document, {
      whenSynced: () => new Promise<void>((r) => (synced = r)),
      readOnly: () => readOnly
    });
    await Promise.resolve();
    expect(commits()).toBe(0);
    synced();
    await new Promise((r) => setTimeout(r, 0));
    expect(commits()).toBe(0);

    const writable = fakeDocument([
      { id: 'd', type: 'mapdrawing', properties: { canvasId: 'm', nodes: {}, stroke: 'red' } }
    ]);
    readOnly = false;
    createMissionModel(api, writable.document, {
      whenSynced: async () => {},
      readOnly: () => readOnly
    });
    await new Promise((r) => setTimeout(r, 0));
    expect(writable.commits()).toBeGreaterThan(0);
    expect(writable.map.get('d')!.properties.edges).toEqual({});
  });
});

describe('the catalogue', () => {
  it('lists the picker tabs, the vehicles and the palette in their order', async () => {
    const { pickerTypes, vehicleTypes, PHOTO_TYPE, objectTypeById } =
      await import('../../src/lib/mission/catalogue/objectTypes');
    const { PALETTE, paletteEntryById, textureEntries, isStrokeEntryId } =
      await import('../../src/lib/mission/catalogue/palette');
    expect(pickerTypes('soner').map((t) => t.id)).toEqual(['cbrne', 'helicopter']);
    expect(pickerTypes('primary')).toHaveLength(13);
    expect(pickerTypes('personer').every((t) => t.pictogram?.offset === 'person')).toBe(true);
    expect(vehicleTypes().map((t) => t.id)).toEqual([
      'firetruck',
      'luf60',
      'drone',
      'laddertruck',
      'ambulance',
      'commandvehicle',
      'policecar',
      'tanktruck',
      'rhib',
      'sarqueen'
    ]);
    expect(objectTypeById('photo')).toBeUndefined();
    expect(PHOTO_TYPE.metatype).toBe('photo');
    expect(PALETTE[0]!.paletteEntryId).toBe('green');
    expect(paletteEntryById('flame')?.tooltip?.('nb')).toBe('Brannområde');
    expect(textureEntries().map((e) => e.paletteEntryId)).toEqual(['flame']);
    expect(['red', 'watergate', 'eraser', 'purple', 5].map(isStrokeEntryId)).toEqual([
      true,
      true,
      false,
      false,
      false
    ]);
  });
});

describe('getShareUrl', () => {
  it.each([
    ['abc123', 'https://app.test/join/abc123'],
    ['a/b?c#d', 'https://app.test/join/a%2Fb%3Fc%23d'],
    ["it's (x)!*", 'https://app.test/join/it%27s%20%28x%29%21%2A']
  ])('carries the token %j as one path segment', async (token, url) => {
    const { document } = fakeDocument([]);
    const model = createMissionModel(
      { createShareLink: async () => ({ link_token: token }) } as never,
      document,
      { appOrigin: () => 'https://app.test' }
    );
    expect(await model.getShareUrl()).toBe(url);
  });
});
