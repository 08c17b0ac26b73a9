import { describe, expect, it } from 'vitest';
import { IDBFactory, IDBKeyRange } from 'fake-indexeddb';
import { LocalStore } from '#lib/mission/sync/store';
import { createMissionModel, type ModelDocument } from '#lib/mission/pages/missionModel';
import { informationSheetId, textPlanId } from '#lib/mission/model/objects';
import { SheetAdapter, historyCounts } from '#lib/sheets/adapter';
import { informationLayout, planLayout } from '#lib/sheets/layouts';
import {
  defaultChannelRows,
  formatHistoryTime,
  formatRowTime,
  historyValueText,
  paragraphsToText,
  rowsToSave,
  shownParagraphs,
  tableHasValue,
  textToParagraphs
} from '#lib/sheets/text';

const DOC = '7d2f3b8a-9c41-4e6b-a0f2-5c3d1e7b9a02';

function modelOver(store: LocalStore, objects: Record<string, unknown>[] = []) {
  const map = new Map(objects.map((o) => [o.id as string, o as never]));
  const document = {
    documentUUID: DOC,
    getObjects: () => map,
    getObjectsByType: (type: string) => [...map.values()].filter((o: any) => o.type === type),
    schedulePatches: () => {},
    commit: () => {},
    getPendingObjectIds: () => new Set<string>(),
    localWritesFailing: () => false,
    getLastCommitTime: () => 0,
    onRemoteChange: () => () => {},
    onAllChange: () => () => {}
  } as unknown as ModelDocument;
  return createMissionModel({} as never, document, {
    queryObjectPatches: (objectId) => store.queryObjectPatches(DOC, objectId)
  });
}

describe('sheet text', () => {
  it('three lines with an empty middle one: stored joined, shown as two paragraphs', () => {
    const paragraphs = ['Gate code 1234', '', 'Key in the box'];
    const stored = paragraphsToText(paragraphs);
    expect(stored).toBe('Gate code 1234\n\nKey in the box');
    expect(textToParagraphs(stored)).toEqual(paragraphs);
    expect(shownParagraphs(stored)).toEqual(['Gate code 1234', 'Key in the box']);
    expect(textToParagraphs('  ')).toEqual(['']);
  });

  it('times of today and of other days', () => {
    const now = new Date(2026, 2, 5, 15, 30);
    expect(formatRowTime(new Date(2026, 2, 5, 9, 4), now)).toBe('09:04');
    expect(formatRowTime(new Date(2026, 2, 4, 23, 59), now)).toBe('04.03 23:59');
    expect(formatRowTime(new Date(2025, 2, 5, 9, 4), now)).toBe('05.03 09:04');
    expect(formatHistoryTime(new Date(2026, 0, 7, 8, 5))).toBe('07.01.2026 08:05');
  });

  it('radio rows: one filled channel keeps the named defaults, cleared rows drop', () => {
    const rows = defaultChannelRows(['BAPS', 'Work channel', 'SCBA']);
    expect(tableHasValue(rows)).toBe(false);
    rows[1]!.value = 'FIRE-12';
    expect(rowsToSave(rows)).toHaveLength(3);
    expect(
      rowsToSave([
        { name: ' ', value: '' },
        { name: '', value: ' 7 ' }
      ])
    ).toEqual([{ name: '', value: ' 7 ' }]);
    expect(historyValueText([{ name: 'BAPS', value: '1' }, { name: 'X' }, 'junk'])).toBe(
      'BAPS: 1\nX'
    );
    expect(historyValueText({ odd: true })).toBe('');
  });
});

describe('field history', () => {
  it('has committed rows only, newest first, with their times', async () => {
    const store = new LocalStore({
      indexedDB: () => new IDBFactory(),
      keyRange: IDBKeyRange,
      tabId: 'tab'
    });
    const planId = textPlanId(DOC);
    const row = (path: string, value: unknown) => ({
      object_id: planId,
      object_type: 'textplan',
      op: 'add' as const,
      path,
      value
    });
    await store.processBackendChanges(DOC, 0, [
      {
        seq: 1,
        request_id: 'r1',
        change_at: '2026-03-05T08:00:00Z',
        patches: [row('/situation', 'A')]
      },
      {
        seq: 2,
        request_id: 'r2',
        change_at: '2026-03-05T09:00:00Z',
        patches: [row('/situation', 'B'), row('/tactics/start', 'go')]
      }
    ]);
    await store.writeLocalPatches(DOC, 'local', [row('/situation', 'C, not yet confirmed')]);
    const model = modelOver(store);
    const history = await model.getPlanFieldHistory('situation');
    expect(history.map((h) => [h.value, h.change_at])).toEqual([
      ['B', '2026-03-05T09:00:00Z'],
      ['A', '2026-03-05T08:00:00Z']
    ]);
    expect((await model.getPlanFieldHistory('tactics/start')).map((h) => h.value)).toEqual(['go']);

    const adapter = new SheetAdapter('plan', model, planLayout(), 'Plan');
    const counts = await historyCounts(adapter);
    expect(counts.get('situation')).toBe(2);
    expect(counts.get('tactics_start')).toBe(1);
    expect(counts.get('potential')).toBe(0);
  });

  it("a failing history read keeps the field's last count", async () => {
    const model = {
      getInformation: () => ({ id: informationSheetId(DOC), type: 'information', properties: {} }),
      getInformationFieldHistory: async (path: string) => {
        if (path === 'notes') throw new Error('store closed');
        return [];
      }
    } as never;
    const adapter = new SheetAdapter('information', model, informationLayout(), 'Info');
    const counts = await historyCounts(adapter, new Map([['notes', 3]]));
    expect(counts.get('notes')).toBe(3);
    expect(counts.get('siteinfo')).toBe(0);
  });
});

describe('sheet adapter', () => {
  it('reads values and the field time from metadata, else the object time', () => {
    const store = new LocalStore({ indexedDB: () => new IDBFactory(), keyRange: IDBKeyRange });
    const model = modelOver(store, [
      {
        id: textPlanId(DOC),
        type: 'textplan',
        properties: { situation: 'Smoke', tactics: { start: 'Attack' } },
        _meta: {
          _at: '2026-03-05T07:00:00Z',
          situation: { _at: '2026-03-05T08:00:00Z', _seq: 4 },
          tactics: { start: { _at: '2026-03-05T09:00:00Z', _seq: 5 } }
        }
      }
    ]);
    const adapter = new SheetAdapter('plan', model, planLayout(), 'Plan');
    expect(adapter.getValue('tactics_start')).toBe('Attack');
    expect(adapter.getValue('potential')).toBe('');
    expect(adapter.getTimestamp('tactics_start')?.toISOString()).toBe('2026-03-05T09:00:00.000Z');
    expect(adapter.getTimestamp('potential')?.toISOString()).toBe('2026-03-05T07:00:00.000Z');
    expect(adapter.getMetaPath('tactics_start')).toEqual(['tactics', 'start']);
    const info = new SheetAdapter('information', model, informationLayout(), 'Info');
    expect(info.getTimestamp('notes')).toBeUndefined();
    expect(info.getTableValue('comms')).toEqual([]);
  });
});

// The model over the store, counting its reads of committed rows.
function countedModel(store: LocalStore) {
  let n = 0;
  const counting = {
    queryObjectPatches: (...args: Parameters<LocalStore['queryObjectPatches']>) => (
      n++,
      store.queryObjectPatches(...args)
    )
  } as unknown as LocalStore;
  return { model: modelOver(counting), reads: () => n };
}

const patch = (object_id: string, path: string, value: unknown, op: 'add' | 'remove' = 'add') => ({
  object_id,
  object_type: object_id === textPlanId(DOC) ? 'textplan' : 'information',
  op,
  path,
  value
});

async function storeWithRows(): Promise<LocalStore> {
  const store = new LocalStore({
    indexedDB: () => new IDBFactory(),
    keyRange: IDBKeyRange,
    tabId: 'tab'
  });
  const plan = textPlanId(DOC);
  const info = informationSheetId(DOC);
  await store.processBackendChanges(DOC, 0, [
    {
      seq: 1,
      request_id: 'r1',
      change_at: '2026-03-05T08:00:00Z',
      patches: [patch(plan, '/situation', 'A')]
    },
    {
      seq: 2,
      request_id: 'r2',
      change_at: '2026-03-05T09:00:00Z',
      patches: [
        patch(plan, '/situation', 'B'),
        patch(plan, '/tactics/start', 'go'),
        patch(info, '/notes', 'n')
      ]
    },
    // Two writes of one field in one change keep their order within the change.
    {
      seq: 4,
      request_id: 'r4',
      change_at: '2026-03-05T10:00:00Z',
      patches: [patch(plan, '/potential', 'x'), patch(plan, '/potential', 'y')]
    },
    {
      seq: 5,
      request_id: 'r5',
      change_at: '2026-03-05T11:00:00Z',
      patches: [patch(plan, '/situation', null, 'remove')]
    }
  ]);
  await store.writeLocalPatches(DOC, 'local', [patch(plan, '/situation', 'not yet confirmed')]);
  return store;
}

describe('all field histories of an object in one read', () => {
  it('answers per path what each field history answers', async () => {
    const store = await storeWithRows();
    const { model, reads } = countedModel(store);
    const histories = await model.getObjectFieldHistories(textPlanId(DOC));
    expect(reads()).toBe(1);
    expect([...histories.keys()].sort()).toEqual(['/potential', '/situation', '/tactics/start']);
    for (const path of ['situation', 'tactics/start', 'potential', 'objective'])
      expect(histories.get(`/${path}`) ?? []).toEqual(await model.getPlanFieldHistory(path));
    expect(histories.get('/situation')!.map((h) => [h.value, h.seq])).toEqual([
      ['', 5],
      ['B', 2],
      ['A', 1]
    ]);
    expect(histories.get('/potential')!.map((h) => h.value)).toEqual(['x', 'y']);

    const info = await model.getObjectFieldHistories(informationSheetId(DOC));
    expect([...info.keys()]).toEqual(['/notes']);
    expect(await model.getObjectFieldHistories('no-such-object')).toEqual(new Map());
  });

  it('a later read takes only the rows after the highest seq seen', async () => {
    const store = await storeWithRows();
    const asked: number[] = [];
    const model = createMissionModel({} as never, { documentUUID: DOC } as ModelDocument, {
      queryObjectPatches: (objectId, afterSeq) => (
        asked.push(afterSeq ?? -1),
        store.queryObjectPatches(DOC, objectId, afterSeq)
      )
    });
    const plan = textPlanId(DOC);
    const first = await model.getObjectFieldHistories(plan);
    await store.processBackendChanges(DOC, 5, [
      {
        seq: 6,
        request_id: 'r6',
        change_at: '2026-03-05T12:00:00Z',
        patches: [patch(plan, '/situation', 'C'), patch(plan, '/objective', 'hold')]
      }
    ]);
    // Concurrent reads take the new rows once.
    const [again] = await Promise.all([
      model.getObjectFieldHistories(plan),
      model.getObjectFieldHistories(plan)
    ]);
    expect(asked).toEqual([-1, 5, 5]);
    expect(first.get('/situation')).toHaveLength(3);
    expect(again).toEqual(await countedModel(store).model.getObjectFieldHistories(plan));
    expect(again.get('/situation')!.map((h) => h.value)).toEqual(['C', '', 'B', 'A']);
    expect(again.get('/objective')!.map((h) => h.value)).toEqual(['hold']);
  });

  it('is empty without a committed-row source', async () => {
    const model = createMissionModel({} as never, { documentUUID: DOC } as ModelDocument);
    expect(await model.getObjectFieldHistories(textPlanId(DOC))).toEqual(new Map());
  });
});

describe('history counts', () => {
  it('counts every field of the sheet from one read', async () => {
    const store = await storeWithRows();
    const { model, reads } = countedModel(store);
    const counts = await historyCounts(new SheetAdapter('plan', model, planLayout(), 'Plan'));
    expect(reads()).toBe(1);
    expect(Object.fromEntries(counts)).toEqual({
      situation: 3,
      objective: 0,
      tactics_start: 1,
      tactics_next: 0,
      tactics_closing: 0,
      tactics_risk: 0,
      potential: 2
    });
  });

  it('a failing read keeps the last counts', async () => {
    const model = {
      getInformation: () => ({ id: informationSheetId(DOC), type: 'information', properties: {} }),
      getObjectFieldHistories: async () => {
        throw new Error('store closed');
      }
    } as never;
    const adapter = new SheetAdapter('information', model, informationLayout(), 'Info');
    const counts = await historyCounts(adapter, new Map([['notes', 3]]));
    expect(Object.fromEntries(counts)).toEqual({ notes: 3 });
  });

  it('recounts only for changes that name the sheet or name nothing', () => {
    const store = new LocalStore({ indexedDB: () => new IDBFactory(), keyRange: IDBKeyRange });
    const adapter = new SheetAdapter('plan', modelOver(store), planLayout(), 'Plan');
    const change = (...ids: string[]) => ({
      remote: true,
      changes: ids.map((object_id) => ({ object_id, object_type: 'x' }))
    });
    expect(adapter.touchedBy(change('sym-1', textPlanId(DOC)))).toBe(true);
    expect(adapter.touchedBy(change('sym-1', informationSheetId(DOC)))).toBe(false);
    expect(adapter.touchedBy(change())).toBe(true);
  });
});
