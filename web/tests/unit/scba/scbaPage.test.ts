import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ScbaPageState, type ScbaDeps } from '#lib/scba/scbaPage.svelte';
import { fakeModel } from '../fixtures/fakeMissionModel';

const T0 = Date.parse('2026-03-01T10:00:00.000Z');

function page(options: { demo?: boolean; stored?: { team?: string; volume?: number } } = {}) {
  const fake = fakeModel();
  let now = T0;
  let ids = 0;
  let current = false;
  const saved: Record<string, unknown> = {};
  const deps: ScbaDeps = {
    model: fake.model,
    missionId: 'mission',
    modelCurrent: () => current,
    prefs: {
      getSelectedTeam: async () => options.stored?.team,
      setSelectedTeam: async (_m, id) => void (saved.team = id),
      getDefaultVolume: async () => options.stored?.volume,
      setDefaultVolume: async (_m, v) => void (saved.volume = v)
    },
    isDemo: () => options.demo ?? false,
    confirm: async () => true,
    now: () => now,
    newId: () => `id-${++ids}`,
    texts: {
      teamName: (n) => `Team ${n}`,
      timerName: (n) => `SCBA ${n}`,
      confirmDelete: (name) => `Delete "${name}"?`
    }
  };
  const state = new ScbaPageState(deps);
  return {
    state,
    fake,
    saved,
    load: () => {
      current = true;
      state.maybeSetUp();
    },
    advance: (ms: number) => {
      now += ms;
      vi.advanceTimersByTime(ms);
    }
  };
}

beforeEach(() => vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] }));
afterEach(() => vi.useRealTimers());

describe('the breathing-apparatus page state', () => {
  it('sets up "Team 1" and "SCBA 1" once, in one commit, after the preferences and the load', async () => {
    const p = page();
    const stop = p.state.start();
    await vi.waitFor(() => expect(p.state.prefsRead).toBe(true));
    expect(p.fake.commits()).toBe(0);
    p.load();
    expect(p.fake.commits()).toBe(1);
    expect(p.state.teamItems.map((t) => t.name)).toEqual(['Team 1']);
    expect(p.state.timerViews.map((t) => [t.name, t.tankVolume])).toEqual([['SCBA 1', 6.8]]);
    p.state.maybeSetUp();
    expect(p.fake.commits()).toBe(1);
    stop();
  });

  it('uses the stored volume and demo factor for new timers; skips set-up while read-only', async () => {
    const p = page({ demo: true, stored: { volume: 9, team: 'gone' } });
    const stop = p.state.start();
    await vi.waitFor(() => expect(p.state.prefsRead).toBe(true));
    p.load();
    const timer = p.state.timers[0]!.properties!;
    expect(timer).toMatchObject({ tankVolume: 9, demoFactor: 10, hidden: false });
    stop();

    const ro = page();
    ro.fake.model.isReadOnly = () => true;
    const stopRo = ro.state.start();
    await vi.waitFor(() => expect(ro.state.prefsRead).toBe(true));
    ro.load();
    expect(ro.fake.commits()).toBe(0);
    expect(ro.state.teams).toEqual([]);
    stopRo();
  });

  it('ticks every 300 ms: 300 bar, play, 10 minutes, 250 bar gives 40:00 counting down', async () => {
    const p = page();
    const stop = p.state.start();
    await vi.waitFor(() => expect(p.state.prefsRead).toBe(true));
    p.load();
    const id = p.state.timers[0]!.id;
    p.state.measure(id, 300);
    p.state.togglePlay(p.state.timerViews[0]!);
    p.advance(10 * 60000);
    p.state.measure(id, 250);
    let view = p.state.timerViews[0]!;
    expect(view.estimate?.litersPerMinute).toBeCloseTo(34);
    expect(view.remaining).toBe(40 * 60000);
    p.advance(300 * 4);
    view = p.state.timerViews[0]!;
    expect(view.remaining).toBe(40 * 60000 - 1000);
    expect(view.state.isActive).toBe(true);
    p.state.togglePlay(view);
    expect(p.state.timerViews[0]!.state.isActive).toBe(false);
    stop();
  });

  it('adds, selects and deletes teams; the first remaining team becomes selected', async () => {
    const p = page();
    const stop = p.state.start();
    await vi.waitFor(() => expect(p.state.prefsRead).toBe(true));
    p.load();
    p.state.addTeam();
    expect(p.state.teamItems.map((t) => t.name)).toEqual(['Team 1', 'Team 2']);
    expect(p.state.selectedTeam?.properties?.name).toBe('Team 2');
    expect(p.saved.team).toBe(p.state.selectedId);
    expect(p.state.timerViews.map((t) => t.name)).toEqual(['SCBA 1']);
    await p.state.deleteTeam(p.state.selectedId!);
    expect(p.state.teamItems.map((t) => t.name)).toEqual(['Team 1']);
    expect(p.state.selectedTeam?.properties?.name).toBe('Team 1');
    p.state.setTankVolume(p.state.timers[0]!.id, 12.5);
    expect(p.saved.volume).toBe(12.5);
    p.state.addTimer();
    expect(p.state.timerViews.map((t) => [t.name, t.tankVolume])).toEqual([
      ['SCBA 1', 12.5],
      ['SCBA 2', 12.5]
    ]);
    stop();
  });
});
