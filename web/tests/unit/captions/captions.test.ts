import { describe, expect, it, vi } from 'vitest';
import { CaptionState, type CaptionApi } from '../../../src/lib/captions/captionState';
import { chipList, ChipPress } from '../../../src/lib/captions/chips';
import { CanvasDrawingModel } from '../../../src/lib/mission/model/drawingModel';
import type { DocumentObject } from '../../../src/lib/mission/model/objects';

function api(overrides: Partial<CaptionApi> = {}): CaptionApi {
  return {
    getObjectNameSuggestions: vi.fn(async () => new Map([['firetruck', ['R-1', 'R-2']]])),
    getResources: vi.fn(async () => []),
    trackObjectName: vi.fn(async () => undefined),
    deleteObjectName: vi.fn(async () => undefined),
    ...overrides
  };
}

const symbol = (id: string, kind: string, type: string, caption?: string): DocumentObject =>
  ({
    id,
    type: kind,
    properties: { canvasId: 'map', type, ...(caption ? { caption } : {}) }
  }) as never;

function drawingModel(state: CaptionState, objects: DocumentObject[], kind = 'mapobject') {
  const document = {
    getObjects: () => new Map(objects.map((o) => [o.id, o])),
    getObjectsByType: (t: string) => objects.filter((o) => o.type === t),
    schedulePatches: () => undefined,
    commit: () => undefined
  };
  return new CanvasDrawingModel(document as never, {
    canvasId: 'map',
    objectType: kind as never,
    drawingType: (kind === 'mapobject' ? 'mapdrawing' : 'floorplan-drawing') as never,
    captionSuggestions: (t) => state.baseList(t)
  });
}

describe('caption state', () => {
  it('offers only the free registered callsign of a managed type, without deletion', async () => {
    const state = new CaptionState(
      api({
        getResources: async () => [
          { resourceGroupName: 'G', callsign: 'A-1.1', objectType: 'firetruck' },
          { resourceGroupName: 'G', callsign: 'A-1.2', objectType: 'firetruck' }
        ]
      })
    );
    await state.refresh();
    expect(state.isManaged('firetruck')).toBe(true);
    const model = drawingModel(state, [symbol('1', 'mapobject', 'firetruck', 'A-1.1')]);
    expect(model.getCaptionSuggestions('firetruck')).toEqual(['A-1.2']);
    const entered = vi.fn();
    const press = new ChipPress(entered);
    expect(press.down(true)).toBe(false);
  });

  it('compares only symbols of the same object kind', async () => {
    const state = new CaptionState(api());
    await state.refresh();
    const used = [symbol('f', 'floorplan-object', 'firetruck', 'R-1')];
    expect(drawingModel(state, used).getCaptionSuggestions('firetruck')).toEqual(['R-1', 'R-2']);
    expect(
      drawingModel(state, used, 'floorplan-object').getCaptionSuggestions('firetruck')
    ).toEqual(['R-2']);
  });

  it('keeps the old state of a list whose refresh fails, and logs it', async () => {
    const log = vi.fn();
    let fail = false;
    const state = new CaptionState(
      api({
        getObjectNameSuggestions: async () => {
          if (fail) throw new Error('offline');
          return new Map([['firetruck', ['R-1']]]);
        }
      }),
      { log }
    );
    await state.refresh();
    fail = true;
    await state.refresh();
    expect(state.baseList('firetruck')).toEqual(['R-1']);
    expect(log).toHaveBeenCalledWith('Failed to refresh caption suggestions:', expect.any(Error));
  });

  it('forgets a deleted caption at once and re-reads when the backend call fails', async () => {
    let reads = 0;
    let release!: () => void;
    const log = vi.fn();
    const state = new CaptionState(
      api({
        getObjectNameSuggestions: async () => {
          reads++;
          return new Map([['firetruck', reads === 1 ? ['R-1', 'R-2'] : ['R-2', 'R-9']]]);
        },
        deleteObjectName: () =>
          new Promise((_, reject) => {
            release = () => reject(new Error('offline'));
          })
      }),
      { log }
    );
    await state.refresh();
    const done = state.delete('firetruck', 'R-1');
    expect(state.baseList('firetruck')).toEqual(['R-2']);
    release();
    await done;
    expect(log).toHaveBeenCalledWith('Failed to delete object name:', expect.any(Error));
    expect(state.baseList('firetruck')).toEqual(['R-2', 'R-9']);
  });

  it('tracks nothing in demo mode or for managed types; demo lists are fixed', async () => {
    const a = api();
    const demo = new CaptionState(a, { demo: () => true });
    await demo.refresh();
    await demo.track('firetruck', 'X');
    expect(a.getObjectNameSuggestions).not.toHaveBeenCalled();
    expect(a.trackObjectName).not.toHaveBeenCalled();
    expect(demo.baseList('commandvehicle')).toEqual(['D-0.1']);
    await demo.delete('firetruck', 'D-1.1');
    expect(demo.baseList('firetruck')).toEqual(['D-2.1', 'D-3.1']);
    expect(a.deleteObjectName).not.toHaveBeenCalled();
  });
});

describe('chip list', () => {
  it.each([
    [['D-10.1', 'D-2.1', 'D-1.1'], {}, ['D-1.1', 'D-2.1', 'D-10.1']],
    [['A', 'B', 'C'], { currentValue: 'B' }, ['A', 'C']],
    [['B', 'C'], { currentValue: 'x', committedValue: 'A' }, ['A', 'B', 'C']],
    [['B', 'C'], { currentValue: 'A', committedValue: 'A' }, ['B', 'C']],
    [['D-3', 'D-1', 'D-2'], { maxSuggestions: 2 }, ['D-1', 'D-2']],
    [[], {}, []]
  ])('%j %j → %j', (list, options, expected) => {
    expect(chipList(list, options)).toEqual(expected);
  });

  it('a 500 ms press enters deletion mode and chooses nothing; a short one chooses', () => {
    vi.useFakeTimers();
    try {
      const entered = vi.fn();
      const press = new ChipPress(entered);
      expect(press.down(false)).toBe(true);
      vi.advanceTimersByTime(499);
      expect(press.up()).toBe(true);
      press.down(false);
      vi.advanceTimersByTime(500);
      expect(entered).toHaveBeenCalledOnce();
      expect(press.up()).toBe(false);
      press.reset();
      expect(press.deleting).toBe(false);
    } finally {
      vi.useRealTimers();
    }
  });
});
