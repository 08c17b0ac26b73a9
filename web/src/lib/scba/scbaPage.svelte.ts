// The breathing-apparatus page's state: teams, timers and events read from the model,
// the one automatic set-up per mount, the 300 ms tick, and the team and timer writes.
import type { MissionModel } from '../mission/pages/missionModel';
import type { DocumentObject } from '../mission/model/objects';
import {
  airEstimate,
  analyseTimer,
  currentAir,
  elapsedActive,
  timerClock,
  timeTo50Bar,
  type AirEstimate,
  type CurrentAir,
  type TimerState
} from './analysis';

export const TICK_MS = 300;
export const DEFAULT_TANK_VOLUME = 6.8;
export const DEMO_FACTOR = 10;

export type ScbaModel = Pick<
  MissionModel,
  | 'getSCBATeams'
  | 'addSCBATeam'
  | 'setSCBATeamProperties'
  | 'getSCBATimers'
  | 'addSBCATimer'
  | 'renameSBCATimer'
  | 'setSCBATimerTankVolume'
  | 'getSBCAEvents'
  | 'addSBCAEvent'
  | 'onAllChange'
  | 'isReadOnly'
  | 'commit'
>;

export interface ScbaPreferences {
  getSelectedTeam(missionId: string): Promise<string | undefined>;
  setSelectedTeam(missionId: string, teamId: string): Promise<void>;
  getDefaultVolume(missionId: string): Promise<number | undefined>;
  setDefaultVolume(missionId: string, litres: number): Promise<void>;
}

export interface ScbaDeps {
  model: ScbaModel;
  missionId: string;
  /** True once the mission finished loading. */
  modelCurrent: () => boolean;
  prefs: ScbaPreferences;
  isDemo: () => boolean;
  confirm: (message: string) => Promise<boolean>;
  now: () => number;
  newId: () => string;
  texts: {
    teamName: (n: number) => string;
    timerName: (n: number) => string;
    confirmDelete: (name: string) => string;
  };
}

export interface TeamItem {
  id: string;
  name: string;
  order: number;
}

export interface TimerView {
  id: string;
  name: string;
  tankVolume: number | undefined;
  state: TimerState;
  elapsed: number;
  estimate: AirEstimate | undefined;
  air: CurrentAir;
  remaining: number | undefined;
}

const iso = (ms: number) => new Date(ms).toISOString();
const str = (v: unknown) => (typeof v === 'string' ? v : '');

export class ScbaPageState {
  readonly #d: ScbaDeps;
  teams = $state<DocumentObject[]>([]);
  timers = $state<DocumentObject[]>([]);
  events = $state<DocumentObject[]>([]);
  selectedId = $state<string | undefined>(undefined);
  defaultVolume = $state(DEFAULT_TANK_VOLUME);
  prefsRead = $state(false);
  menuOpen = $state(false);
  readOnly = $state(false);
  clock = $state(0);
  #setUpDone = false;

  constructor(deps: ScbaDeps) {
    this.#d = deps;
    this.clock = deps.now();
    this.refresh();
  }

  /** Starts reading preferences, listening and ticking; answers the stop. */
  start(): () => void {
    const d = this.#d;
    void Promise.all([d.prefs.getSelectedTeam(d.missionId), d.prefs.getDefaultVolume(d.missionId)])
      .then(([team, volume]) => {
        if (team !== undefined && this.teams.some((t) => t.id === team)) this.selectedId = team;
        if (typeof volume === 'number' && volume > 0) this.defaultVolume = volume;
      })
      .catch((error: unknown) => console.warn('[ScbaPage] preferences not read:', error))
      .finally(() => {
        this.prefsRead = true;
        this.maybeSetUp();
      });
    const unsubscribe = d.model.onAllChange(() => {
      this.refresh();
      this.maybeSetUp();
    });
    const tick = setInterval(() => (this.clock = d.now()), TICK_MS);
    return () => {
      unsubscribe();
      clearInterval(tick);
    };
  }

  refresh(): void {
    const m = this.#d.model;
    this.teams = m.getSCBATeams();
    this.timers = m.getSCBATimers();
    this.events = m.getSBCAEvents();
    this.readOnly = m.isReadOnly();
  }

  get selectedTeam(): DocumentObject | undefined {
    return this.teams.find((t) => t.id === this.selectedId) ?? this.teams[0];
  }

  /** The teams for the list; teams without an order (listed last) count on after the last one. */
  get teamItems(): TeamItem[] {
    let last = 0;
    return this.teams.map((t) => {
      const order = t.properties?.order;
      last = typeof order === 'number' ? order : last + 1;
      return { id: t.id, name: str(t.properties?.name), order: last };
    });
  }

  timersOf(teamId: string | undefined): DocumentObject[] {
    return teamId === undefined ? [] : this.timers.filter((t) => t.properties?.teamId === teamId);
  }

  /** The shown timers' analyses: recomputed when the document changes, not on every tick. */
  readonly analyses = $derived.by(() => {
    const byTimer = new Map<string, Record<string, unknown>[]>();
    for (const e of this.events) {
      const id = str(e.properties?.timerId);
      let list = byTimer.get(id);
      if (!list) byTimer.set(id, (list = []));
      list.push(e.properties ?? {});
    }
    return this.timersOf(this.selectedTeam?.id).map((t) => {
      const p = t.properties ?? {};
      const state = analyseTimer(p, byTimer.get(t.id) ?? []);
      return { timer: t, state, estimate: airEstimate(p.tankVolume, state) };
    });
  });

  /** Every shown timer's figures at the current tick. */
  get timerViews(): TimerView[] {
    return this.analyses.map(({ timer, state, estimate }) => {
      const p = timer.properties ?? {};
      const elapsed = elapsedActive(state, timerClock(p, this.clock));
      return {
        id: timer.id,
        name: str(p.name),
        tankVolume: typeof p.tankVolume === 'number' ? p.tankVolume : undefined,
        state,
        elapsed,
        estimate,
        air: currentAir(state, estimate, elapsed),
        remaining: timeTo50Bar(estimate, elapsed)
      };
    });
  }

  #newTimer(teamId: string, n: number): void {
    const d = this.#d;
    d.model.addSBCATimer(d.newId(), {
      name: d.texts.timerName(n),
      tankVolume: this.defaultVolume,
      hidden: false,
      teamId,
      demoStartTime: iso(d.now()),
      demoFactor: d.isDemo() ? DEMO_FACTOR : 1
    });
  }
  #newTeam(n: number): string {
    const d = this.#d;
    const id = d.newId();
    d.model.addSCBATeam(id, { name: d.texts.teamName(n), order: d.now() });
    this.#newTimer(id, 1);
    return id;
  }

  /** Once per mount, after the preferences, the first load and on a writable model. */
  maybeSetUp(): void {
    const d = this.#d;
    if (this.#setUpDone || !this.prefsRead || !d.modelCurrent() || d.model.isReadOnly()) return;
    this.#setUpDone = true;
    let created = false;
    const team = this.selectedTeam;
    if (!team) {
      this.selectedId = this.#newTeam(1);
      created = true;
    } else {
      this.selectedId = team.id;
      if (this.timersOf(team.id).length === 0) {
        this.#newTimer(team.id, 1);
        created = true;
      }
    }
    if (created) d.model.commit();
    this.refresh();
  }

  select(teamId: string): void {
    this.selectedId = teamId;
    this.menuOpen = false;
    void this.#d.prefs.setSelectedTeam(this.#d.missionId, teamId);
  }
  toggleMenu(): void {
    this.menuOpen = !this.menuOpen;
  }
  addTeam(): void {
    const id = this.#newTeam(this.teams.length + 1);
    this.#d.model.commit();
    this.refresh();
    this.select(id);
  }
  renameTeam(id: string, name: string): void {
    this.#d.model.setSCBATeamProperties(id, { name: name.trim() });
    this.#d.model.commit();
  }
  async deleteTeam(id: string): Promise<void> {
    const team = this.teams.find((t) => t.id === id);
    if (!team) return;
    if (!(await this.#d.confirm(this.#d.texts.confirmDelete(str(team.properties?.name))))) return;
    const wasSelected = this.selectedTeam?.id === id;
    this.#d.model.setSCBATeamProperties(id, { deletedAt: iso(this.#d.now()) });
    this.#d.model.commit();
    this.refresh();
    if (wasSelected) {
      const first = this.teams[0];
      this.selectedId = first?.id;
      if (first) void this.#d.prefs.setSelectedTeam(this.#d.missionId, first.id);
    }
  }
  /** A moved team's new order, or every team's when the list had to be respaced: one commit. */
  reorderTeam(id: string, order: number, respaced?: { id: string; order: number }[]): void {
    for (const entry of respaced ?? [{ id, order }])
      this.#d.model.setSCBATeamProperties(entry.id, { order: entry.order });
    this.#d.model.commit();
  }

  addTimer(): void {
    const team = this.selectedTeam;
    if (!team) return;
    this.#newTimer(team.id, this.timersOf(team.id).length + 1);
    this.#d.model.commit();
  }
  renameTimer(id: string, name: string): void {
    this.#d.model.renameSBCATimer(id, name.trim());
    this.#d.model.commit();
  }
  setTankVolume(id: string, litres: number): void {
    this.#d.model.setSCBATimerTankVolume(id, litres);
    this.#d.model.commit();
    this.defaultVolume = litres;
    void this.#d.prefs.setDefaultVolume(this.#d.missionId, litres);
  }

  #timer(id: string) {
    return this.timers.find((t) => t.id === id)?.properties ?? {};
  }
  togglePlay(view: TimerView): void {
    const clock = timerClock(this.#timer(view.id), this.#d.now());
    this.#d.model.addSBCAEvent(this.#d.newId(), {
      timerId: view.id,
      action: view.state.isActive ? 'pause' : 'play',
      timestamp: iso(Math.floor(clock / 1000) * 1000)
    });
    this.#d.model.commit();
  }
  measure(timerId: string, pressureBar: number): void {
    const clock = timerClock(this.#timer(timerId), this.#d.now());
    this.#d.model.addSBCAEvent(this.#d.newId(), {
      timerId,
      action: 'measure',
      pressureBar,
      timestamp: iso(clock)
    });
    this.#d.model.commit();
  }
}
