import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  fix_coordinates,
  gps_age_text,
  gps_line,
  readTrackedPositions,
  tracked_status,
  TrackedPositionsStore
} from '../../src/lib/mission/tracking/trackedPositions';
import { createMissionModel, type ModelDocument } from '../../src/lib/mission/pages/missionModel';
import {
  applyObjectPatches,
  trackedObjectUuid,
  type ObjectMap,
  type ObjectPatch
} from '../../src/lib/mission/model/objects';
import { CanvasDrawingModel } from '../../src/lib/mission/model/drawingModel';
import {
  trackedObjects,
  type TrackedPosition
} from '../../src/lib/mission/tracking/trackerOverlay';

const DOC = '0f6d2c9e-1b6a-4c0e-8a33-2f3c1d2e4b5a';
const AREA = { north: 60.1, south: 59.7, east: 11.1, west: 10.4 };
const line = (resource: string, more: Record<string, unknown> = {}) => ({
  tenant_id: 't',
  resource_id: resource,
  map_object_type: 'firetruck',
  callsign: `A-${resource}`,
  at: '2026-01-01T10:00:00Z',
  latitude: 59.9139,
  longitude: 10.7522,
  speed_kmh: null,
  angle_deg: 90,
  ...more
});

describe('the tracker poller', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function store(answer: () => Promise<unknown>) {
    const api = { getTrackedPositions: vi.fn((..._args: unknown[]) => answer()) };
    const s = new TrackedPositionsStore({
      api,
      documentId: DOC,
      area: () => AREA,
      hidden: () => false
    });
    return { api, s };
  }

  it('polls live every 5 s, after a failure in 15 s, and keeps the last list', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    let fail = false;
    const { api, s } = store(async () => {
      if (fail) throw new Error('HTTP 500: x');
      return { at: 'x', positions: [line('1')] };
    });
    const heard = vi.fn();
    s.subscribe(heard);
    s.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(api.getTrackedPositions).toHaveBeenCalledTimes(1);
    expect(api.getTrackedPositions.mock.calls[0]!.slice(0, 3)).toEqual([DOC, AREA, undefined]);
    expect(heard).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(5000);
    expect(api.getTrackedPositions).toHaveBeenCalledTimes(2);
    fail = true;
    await vi.advanceTimersByTimeAsync(5000);
    expect(api.getTrackedPositions).toHaveBeenCalledTimes(3);
    await vi.advanceTimersByTimeAsync(14_999);
    expect(api.getTrackedPositions).toHaveBeenCalledTimes(3);
    await vi.advanceTimersByTimeAsync(1);
    expect(api.getTrackedPositions).toHaveBeenCalledTimes(4);
    expect(s.getPositions()).toHaveLength(1);
    s.stop();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(api.getTrackedPositions).toHaveBeenCalledTimes(4);
    vi.restoreAllMocks();
  });

  it('a moment asks once, 300 ms after each change; live polls at once again', async () => {
    const { api, s } = store(async () => ({ positions: [] }));
    s.start();
    await vi.advanceTimersByTimeAsync(0);
    s.setAt(Date.parse('2026-01-01T09:00:00Z'));
    await vi.advanceTimersByTimeAsync(299);
    expect(api.getTrackedPositions).toHaveBeenCalledTimes(1);
    s.setAt(Date.parse('2026-01-01T09:30:00Z'));
    await vi.advanceTimersByTimeAsync(300);
    expect(api.getTrackedPositions).toHaveBeenCalledTimes(2);
    expect(api.getTrackedPositions.mock.calls[1]![2]).toBe('2026-01-01T09:30:00.000Z');
    await vi.advanceTimersByTimeAsync(30_000);
    expect(api.getTrackedPositions).toHaveBeenCalledTimes(2);
    s.setAt(undefined);
    await vi.advanceTimersByTimeAsync(0);
    expect(api.getTrackedPositions).toHaveBeenCalledTimes(3);
    await vi.advanceTimersByTimeAsync(5000);
    expect(api.getTrackedPositions).toHaveBeenCalledTimes(4);
    s.stop();
  });

  it('skips lines of the wrong shape and keeps the rest', () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const read = readTrackedPositions({
      positions: [line('1'), { ...line('2'), latitude: 'x' }, null, line('3', { speed_kmh: 40 })]
    });
    expect(read.map((p) => p.resourceId)).toEqual(['1', '3']);
    expect(read[0]).not.toHaveProperty('speedKmh');
    expect(read[1]!.speedKmh).toBe(40);
    vi.restoreAllMocks();
  });
});

function fakeDocument(objects: ObjectMap = new Map()) {
  const scheduled: ObjectPatch[][] = [];
  const document: ModelDocument = {
    documentUUID: DOC,
    getObjects: () => objects,
    getObjectsByType: (type) => [...objects.values()].filter((o) => o.type === type),
    schedulePatches: (patches) => {
      applyObjectPatches(objects, patches);
      scheduled.push(patches);
    },
    commit: () => {},
    getPendingObjectIds: () => new Set(),
    localWritesFailing: () => false,
    getLastCommitTime: () => 0,
    onRemoteChange: () => () => {},
    onAllChange: () => () => {}
  };
  return { document, scheduled, objects };
}

const tracked = (resourceId: string, callsign: string, type = 'firetruck'): TrackedPosition => ({
  tenantId: 't',
  resourceId,
  mapObjectType: type,
  callsign,
  at: '2026-01-01T10:00:00Z',
  lat: 59.9139,
  lng: 10.7522
});

describe('the tracker overlay', () => {
  function modelWith(positions: TrackedPosition[], objects?: ObjectMap) {
    const { document, scheduled } = fakeDocument(objects);
    const model = createMissionModel({} as never, document);
    const listeners = new Set<() => void>();
    model.setTrackedPositions({
      getPositions: () => positions,
      subscribe: (l) => (listeners.add(l), () => listeners.delete(l))
    });
    return { model, scheduled, map: model.mapDrawingModel('m'), listeners };
  }

  it('shows units as virtual symbols, unless a hand-placed symbol has the call sign', () => {
    const objects: ObjectMap = new Map([
      [
        'hand',
        {
          id: 'hand',
          type: 'mapobject',
          properties: { canvasId: 'm', type: 'firetruck', caption: 'A-2', position: { x: 1, y: 1 } }
        }
      ]
    ]);
    const { map } = modelWith(
      [tracked('1', 'A-1'), tracked('2', 'A-2'), tracked('3', 'X', 'unknown-type')],
      objects
    );
    const shown = map.getObjects();
    expect(shown.map((o) => o.id)).toEqual([trackedObjectUuid(DOC, '1'), 'hand']);
    expect(shown[0]).toMatchObject({
      virtual: true,
      properties: { caption: 'A-1', type: 'firetruck', canvasId: 'm' },
      gpsFix: { lat: 59.9139, lng: 10.7522 }
    });
    expect(shown[0]!.properties.position.x).toBeCloseTo(1196929.43, 1);
  });

  it('a note stores one object under the derived id by member adds; moves and deletes do nothing', () => {
    const { map, scheduled, model } = modelWith([tracked('1', 'A-1')]);
    const id = trackedObjectUuid(DOC, '1');
    map.moveObject(id, { x: 5, y: 5 });
    map.deleteObject(id);
    map.setObjectCaption(id, 'renamed');
    expect(scheduled).toEqual([]);
    map.setObjectComment(id, 'Pump on the north side');
    expect(scheduled.flat().map((p) => `${p.op} ${p.path}`)).toEqual([
      'add /type',
      'add /canvasId',
      'add /caption',
      'add /position',
      'add /comment'
    ]);
    const stored = model.getObjects().get(id)!;
    expect(stored.properties).toEqual({
      type: 'firetruck',
      canvasId: 'm',
      caption: 'A-1',
      position: {},
      comment: 'Pump on the north side'
    });
    const shown = map.getObjects();
    expect(shown).toHaveLength(1);
    expect(shown[0]).toMatchObject({ id, properties: { comment: 'Pump on the north side' } });
    expect(shown[0]!.virtual).toBeUndefined();
  });

  it('tells the model listeners when the store has new positions', () => {
    const { model, listeners } = modelWith([]);
    const heard = vi.fn();
    model.onAllChange(heard);
    listeners.forEach((l) => l());
    expect(heard).toHaveBeenCalledWith({ remote: true, changes: [] });
    model.setTrackedPositions(undefined);
    expect(listeners.size).toBe(0);
    expect(model.hasTrackedPositions()).toBe(false);
  });

  it('a read after each kind of change equals the list computed afresh', () => {
    const symbol = (id: string, caption: string, type = 'zone') => ({
      object_id: id,
      object_type: 'mapobject',
      op: 'add' as const,
      path: '',
      value: { canvasId: 'm', type, caption, position: { x: 1, y: 2 } }
    });
    const objects: ObjectMap = new Map();
    applyObjectPatches(objects, [symbol('a', 'First'), symbol('b', 'Second'), symbol('c', 'B-2')]);
    let positions = [tracked('1', 'A-1'), tracked('2', 'B-2'), tracked('3', 'C-3')];
    const { document } = fakeDocument(objects);
    const model = createMissionModel({} as never, document);
    model.setTrackedPositions({ getPositions: () => positions, subscribe: () => () => {} });
    const map = model.mapDrawingModel('m');
    const plain = new CanvasDrawingModel(document, {
      canvasId: 'm',
      objectType: 'mapobject',
      drawingType: 'mapdrawing'
    });
    const patch = (id: string, path: string, value: unknown, op: 'add' | 'remove' = 'add') =>
      document.schedulePatches([{ object_id: id, object_type: 'mapobject', op, path, value }]);
    const unit4 = trackedObjectUuid(DOC, '4');
    const steps: [string, () => void][] = [
      ['first read', () => {}],
      ['an unrelated symbol moves', () => patch('a', '/position', { x: 7, y: 8 })],
      ['an unrelated symbol is renamed', () => patch('b', '/caption', 'Renamed')],
      ['an unrelated symbol loses its place', () => patch('a', '/position', {})],
      ['a symbol takes a call sign', () => patch('b', '/caption', 'A-1')],
      ['that symbol takes the unit type', () => patch('b', '/type', 'firetruck')],
      ['the hand-placed call sign changes type', () => patch('c', '/type', 'firetruck')],
      ['a unit is annotated', () => map.setObjectComment(trackedObjectUuid(DOC, '3'), 'Note')],
      ['the note changes', () => patch(trackedObjectUuid(DOC, '3'), '/comment', 'Other')],
      [
        'a poll moves the units',
        () => (positions = [...positions.map((p) => ({ ...p, lat: 60 })), tracked('4', 'D-4')])
      ],
      ['a position changes in place', () => (positions[3]!.lng = 11)],
      ['a unit leaves in place', () => positions.splice(2, 1)],
      ['a new symbol', () => document.schedulePatches([symbol('d', 'New')])],
      ['a symbol is deleted', () => patch('d', '/deleted', true)],
      [
        'a unit with a stored place',
        () => patch(unit4, '', { canvasId: 'm', type: 'zone', position: { x: 3, y: 3 } })
      ],
      ['the caller edits a list', () => map.getObjects().splice(0)]
    ];
    for (const [step, change] of steps) {
      change();
      const fresh = trackedObjects(DOC, 'm', plain.getObjects(), positions).objects;
      expect(map.getObjects(), step).toEqual(fresh);
      expect(map.getObjects(), step).toEqual(fresh);
    }
  });
});

describe('status and age texts', () => {
  const texts = {
    justNow: () => 'just now',
    minAgo: (m: number) => `${m} min ago`,
    hoursAgo: (h: number) => `${h} h ago`,
    line: (age: string) => `GPS · ${age}`,
    lineWithSpeed: (age: string, speed: number) => `GPS · ${age} · ${speed} km/h`
  };
  const at = Date.parse('2026-01-01T10:00:00Z');
  it.each([
    [0, 'just now'],
    [29_999, 'just now'],
    [30_000, '1 min ago'],
    [59 * 60000, '59 min ago'],
    [90 * 60000, '2 h ago'],
    [-600_000, 'just now']
  ])('%i ms old reads %s', (age, expected) => {
    expect(gps_age_text({ at: '2026-01-01T10:00:00Z' }, at + age, texts)).toBe(expected);
  });

  it('the line adds a speed only when there is one; the block shows 5 decimals', () => {
    const fix = { at: '2026-01-01T10:00:00Z', lat: 59.9139, lng: 10.7522 };
    expect(gps_line(fix, at, texts)).toBe('GPS · just now');
    expect(gps_line({ ...fix, speedKmh: 42 }, at, texts)).toBe('GPS · just now · 42 km/h');
    expect(fix_coordinates(fix)).toBe('59.91390, 10.75220');
  });

  it.each([
    [{ type: 'firetruck' }, true, true, 'tracked'],
    [{ type: 'firetruck' }, false, true, 'manual'],
    [{ type: 'zone' }, true, true, undefined],
    [{ type: 'firetruck' }, true, false, undefined]
  ])('tracked_status of %o', (properties, hasFix, on, expected) => {
    const fix = hasFix ? { at: 'x', lat: 0, lng: 0 } : undefined;
    expect(tracked_status({ properties, gpsFix: fix }, on)).toBe(expected);
  });
});
