import { describe, expect, it, vi } from 'vitest';
import {
  GATED_DRAWING_OPERATIONS,
  GATED_MODEL_OPERATIONS,
  readOnlyMessage,
  readOnlyRule,
  withReadOnlyGate
} from '../../src/lib/mission/pages/readOnlyGate';
import { createMissionModel, type ModelDocument } from '../../src/lib/mission/pages/missionModel';
import {
  conflictTracker,
  fieldConflictTracker
} from '../../src/lib/mission/model/conflictTracker.svelte';
import type { ChangeListener } from '../../src/lib/mission/sync/replica';

const rw = { scope: 'rw', timelineActive: false, mapsettings: {}, lockReleased: false };

describe('the read-only rule', () => {
  it.each([
    ['scope rw, active', rw, false],
    ['scope r', { ...rw, scope: 'r' }, true],
    ['scope unknown', { ...rw, scope: undefined }, true],
    ['the timeline', { ...rw, timelineActive: true }, true],
    ['archived', { ...rw, mapsettings: { status: 'archived' } }, true],
    ['an ended real mission', { ...rw, mapsettings: { kind: 'real', end_at: 'x' } }, true],
    [
      'an ended field exercise',
      { ...rw, mapsettings: { kind: 'field_exercise', end_at: 'x' } },
      true
    ],
    ['an ended tabletop', { ...rw, mapsettings: { kind: 'tabletop', end_at: 'x' } }, false],
    ['an ongoing real mission', { ...rw, mapsettings: { kind: 'real' } }, false],
    [
      'a released lock',
      { ...rw, mapsettings: { kind: 'real', end_at: 'x' }, lockReleased: true },
      false
    ],
    [
      'a released lock during the timeline',
      { ...rw, mapsettings: { status: 'archived' }, lockReleased: true, timelineActive: true },
      true
    ]
  ])('%s', (_name, inputs, expected) => {
    expect(readOnlyRule(inputs)).toBe(expected);
  });
});

function fakeDocument(): ModelDocument {
  const map = new Map();
  return {
    documentUUID: '0f6d2c9e-1b6a-4c0e-8a33-2f3c1d2e4b5a',
    getObjects: () => map,
    getObjectsByType: () => [],
    schedulePatches: vi.fn(),
    commit: vi.fn(),
    getPendingObjectIds: () => new Set(),
    localWritesFailing: () => false,
    getLastCommitTime: () => 0,
    onRemoteChange: () => () => {},
    onAllChange: () => () => {}
  };
}

const anyArgs = ['id', 'x', 'y', 'z', 'w'];

describe('withReadOnlyGate', () => {
  it.each(GATED_MODEL_OPERATIONS.map((op) => [op]))('model.%s throws while read-only', (op) => {
    const document = fakeDocument();
    const api = new Proxy({}, { get: () => vi.fn(async () => undefined) });
    const gated = withReadOnlyGate(createMissionModel(api as never, document), () => true);
    expect(() =>
      (gated as never as Record<string, (...a: unknown[]) => unknown>)[op]!(...anyArgs)
    ).toThrow(readOnlyMessage(op));
    expect(document.schedulePatches).not.toHaveBeenCalled();
    expect(document.commit).not.toHaveBeenCalled();
  });

  it.each(GATED_DRAWING_OPERATIONS.map((op) => [op]))(
    'drawingModel.%s throws while read-only',
    (op) => {
      const document = fakeDocument();
      const gated = withReadOnlyGate(createMissionModel({} as never, document), () => true);
      for (const drawing of [gated.mapDrawingModel('m'), gated.floorplanDrawingModel('f')])
        expect(() =>
          (drawing as never as Record<string, (...a: unknown[]) => unknown>)[op]!(...anyArgs)
        ).toThrow(
          `Model.drawingModel.${op} called on a read-only model — a UI affordance is missing a readOnly gate`
        );
      expect(document.schedulePatches).not.toHaveBeenCalled();
    }
  );

  it('reads pass, writes act once the rule lifts, and drawing models are made once', () => {
    let readOnly = true;
    const document = fakeDocument();
    const api = { getDocumentDataSharing: vi.fn(async () => ({})) };
    const gated = withReadOnlyGate(createMissionModel(api as never, document), () => readOnly);
    expect(gated.isReadOnly()).toBe(true);
    expect(gated.getZones()).toEqual([]);
    expect(gated.mapDrawingModel('m').getObjects()).toEqual([]);
    void gated.getDataSharing();
    expect(api.getDocumentDataSharing).toHaveBeenCalled();
    expect(gated.mapDrawingModel('m')).toBe(gated.mapDrawingModel('m'));
    readOnly = false;
    expect(gated.isReadOnly()).toBe(false);
    gated.mapDrawingModel('m').deleteObject('o');
    gated.commit();
    expect(document.schedulePatches).toHaveBeenCalledTimes(1);
    expect(document.commit).toHaveBeenCalledTimes(1);
  });
});

function subscription() {
  const listeners = new Set<ChangeListener>();
  return {
    subscribe: (l: ChangeListener) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
    fire: () => listeners.forEach((l) => l({ remote: true, changes: [] })),
    size: () => listeners.size
  };
}

describe('conflictTracker', () => {
  it('adopts its own pending write coming back, flags a foreign one', () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const s = subscription();
    let seq: number | undefined = 3;
    let pending = true;
    const state = conflictTracker(s.subscribe, () => seq, undefined, {
      ownWritePending: () => pending
    });
    expect(state.confirmDisabled).toBe(true);
    seq = 4;
    pending = false;
    s.fire();
    expect(state.conflict).toBe(false);
    seq = 5;
    s.fire();
    expect(state.conflict).toBe(true);
    expect(state.confirmDisabled).toBe(false);
    state.stop();
    expect(s.size()).toBe(0);
    vi.restoreAllMocks();
  });

  it('adopts the first number of a new object once with adoptFirstSeq', () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const s = subscription();
    let seq: number | undefined;
    const state = conflictTracker(s.subscribe, () => seq, undefined, { adoptFirstSeq: true });
    seq = 7;
    s.fire();
    expect(state.conflict).toBe(false);
    seq = 8;
    s.fire();
    expect(state.conflict).toBe(true);
    vi.restoreAllMocks();
  });

  it('a deleted object sets deleted, not conflict', () => {
    const s = subscription();
    let seq = 1;
    let exists = true;
    const state = conflictTracker(
      s.subscribe,
      () => seq,
      () => exists
    );
    exists = false;
    seq = 2;
    s.fire();
    expect(state).toMatchObject({ deleted: true, conflict: false });
  });

  it('the field form reads the greatest _seq of the watched fields', () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const s = subscription();
    let meta: Record<string, unknown> = { caption: { _seq: 2 }, other: { _seq: 9 } };
    const model = { onRemoteChange: s.subscribe, getPendingObjectIds: () => new Set<string>() };
    const state = fieldConflictTracker(
      model,
      () => meta as never,
      ['caption', 'comment'],
      undefined,
      {
        objectId: 'o'
      }
    );
    meta = { caption: { _seq: 2 }, other: { _seq: 10 } };
    s.fire();
    expect(state.conflict).toBe(false);
    meta = { caption: { _seq: 2 }, comment: { _seq: 11 } };
    s.fire();
    expect(state.conflict).toBe(true);
    vi.restoreAllMocks();
  });
});
