// Workloads of the mission tools' benchmark (bench/tools.ts), run in the page: one
// 300 ms tick over 30 timers of 400 events, the plan page's history counts over 5,000
// committed rows of its sheet, and the organisation chart over 200 sectors and 2,000
// symbols. Each answers main-thread milliseconds (median of the runs).
import { createMissionModel, type ModelDocument } from '../mission/pages/missionModel';
import { textPlanId, type DocumentObject } from '../mission/model/objects';
import { LocalStore } from '../mission/sync/store';
import { chartLayout } from '../organisation/chartLayout';
import { sectorMembers, sectorsWithLeader } from '../organisation/sectors';
import { ScbaPageState } from '../scba/scbaPage.svelte';
import { historyCounts, SheetAdapter } from '../sheets/adapter';
import { planLayout } from '../sheets/layouts';

const median = (values: number[]) => [...values].sort((a, b) => a - b)[values.length >> 1]!;

function timed(runs: number, work: () => void): number {
  const times: number[] = [];
  for (let i = 0; i < runs; i++) {
    const start = performance.now();
    work();
    times.push(performance.now() - start);
  }
  return median(times);
}

function documentOf(documentId: string, objects: DocumentObject[]): ModelDocument {
  const map = new Map(objects.map((o) => [o.id, o]));
  return {
    documentUUID: documentId,
    getObjects: () => map,
    getObjectsByType: (type: string) => [...map.values()].filter((o) => o.type === type),
    schedulePatches: () => {},
    commit: () => {},
    getPendingObjectIds: () => new Set(),
    localWritesFailing: () => false,
    getLastCommitTime: () => 0,
    onRemoteChange: () => () => {},
    onAllChange: () => () => {}
  } as unknown as ModelDocument;
}

const T0 = Date.parse('2026-03-01T10:00:00Z');

/** One tick: every timer's state, estimate and clock of 30 timers with 400 events each. */
export function tick(runs = 21): { timers: number; events: number; ms: number } {
  const objects: DocumentObject[] = [
    { id: 'team', type: 'scba-team', properties: { name: 'Team 1', order: 1 } }
  ];
  for (let t = 0; t < 30; t++) {
    objects.push({
      id: `timer-${t}`,
      type: 'scba-timer',
      properties: { name: `SCBA ${t}`, tankVolume: 6.8, teamId: 'team', hidden: false }
    });
    for (let e = 0; e < 400; e++) {
      const at = new Date(T0 + e * 15000).toISOString();
      const action = e % 4 === 0 ? 'play' : e % 4 === 2 ? 'pause' : 'measure';
      objects.push({
        id: `e-${t}-${e}`,
        type: 'scba-event',
        properties: { timerId: `timer-${t}`, action, pressureBar: 300 - (e % 250), timestamp: at }
      });
    }
  }
  const model = createMissionModel({} as never, documentOf('bench', objects));
  const state = new ScbaPageState({
    model,
    missionId: 'bench',
    modelCurrent: () => false,
    prefs: {
      getSelectedTeam: async () => undefined,
      setSelectedTeam: async () => {},
      getDefaultVolume: async () => undefined,
      setDefaultVolume: async () => {}
    },
    isDemo: () => false,
    confirm: async () => false,
    now: () => Date.now(),
    newId: () => crypto.randomUUID(),
    texts: { teamName: String, timerName: String, confirmDelete: String }
  });
  let clock = T0 + 400 * 15000;
  const ms = timed(runs, () => {
    state.clock = clock += 300;
    if (state.timerViews.length !== 30) throw new Error('timers missing');
  });
  return { timers: 30, events: 400, ms };
}

/**
 * The history counts of every plan field after a remote change, over 5,000 committed
 * rows: the page's first count (the whole sheet read once), then per run one more
 * committed change of the sheet stored and the counts taken again.
 */
export async function historyAfterRemoteChange(
  rows = 5000,
  runs = 5
): Promise<{ rows: number; ms: number; firstMs: number }> {
  const documentId = crypto.randomUUID();
  const store = new LocalStore({ indexedDB: () => indexedDB, tabId: 'bench' });
  const planId = textPlanId(documentId);
  const paths = ['/situation', '/objective', '/potential', '/tactics/start', '/tactics/next'];
  const change = (i: number) => ({
    seq: i + 1,
    request_id: `r${i}`,
    change_at: new Date(T0 + i * 1000).toISOString(),
    patches: [
      {
        object_id: planId,
        object_type: 'textplan',
        op: 'add' as const,
        path: paths[i % paths.length]!,
        value: `text ${i}`
      }
    ]
  });
  await store.processBackendChanges(
    documentId,
    0,
    Array.from({ length: rows }, (_, i) => change(i))
  );
  const model = createMissionModel({} as never, documentOf(documentId, []), {
    queryObjectPatches: (objectId, afterSeq) =>
      store.queryObjectPatches(documentId, objectId, afterSeq)
  });
  const adapter = new SheetAdapter('plan', model, planLayout(), 'Plan');
  let start = performance.now();
  let counts = await historyCounts(adapter);
  const firstMs = performance.now() - start;
  if ((counts.get('situation') ?? 0) !== rows / paths.length) throw new Error('counts wrong');
  const times: number[] = [];
  for (let i = 0; i < runs; i++) {
    const n = rows + i;
    await store.processBackendChanges(documentId, n, [change(n)]);
    start = performance.now();
    counts = await historyCounts(adapter, counts);
    times.push(performance.now() - start);
    const total = [...counts.values()].reduce((a, b) => a + b, 0);
    if (total !== n + 1) throw new Error('counts wrong');
  }
  return { rows, ms: median(times), firstMs };
}

/** The chart rebuilt: 200 sectors with their members among 2,000 symbols. */
export function chart(runs = 21): { sectors: number; symbols: number; ms: number } {
  const zones: DocumentObject[] = Array.from({ length: 200 }, (_, i) => ({
    id: `zone-${i}`,
    type: 'mapobject',
    properties: { canvasId: 'm', type: 'zone', markerValue: String(i + 1), leader: `L${i}` }
  }));
  const symbols: DocumentObject[] = Array.from({ length: 2000 }, (_, i) => ({
    id: `sym-${i}`,
    type: 'mapobject',
    properties: {
      canvasId: 'm',
      type: 'fire-truck',
      caption: `A-${i % 50}.${i % 7}`,
      sectorId: `zone-${i % 200}`
    }
  }));
  const objects = [...zones, ...symbols];
  const ms = timed(runs, () => {
    const sectors = sectorsWithLeader(zones);
    chartLayout(() => undefined, sectors);
    for (const s of sectors) sectorMembers(s.id, objects);
  });
  return { sectors: 200, symbols: 2000, ms };
}
