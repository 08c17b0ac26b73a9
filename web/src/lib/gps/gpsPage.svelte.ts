// The GPS trackers page's requests: the tracker list polled every second (never two at
// once), and the track of the chosen tracker and period (a newer run drops an older one).
import { seg, type AdminApi } from '../admin/adminApi';
import { POLL_MS, readTrackers, type GpsTracker, type TrailPoint } from './trackers';

export interface PollTimers {
  every(ms: number, run: () => void): () => void;
  now(): number;
}

const realTimers: PollTimers = {
  every(ms, run) {
    const id = setInterval(run, ms);
    return () => clearInterval(id);
  },
  now: () => Date.now()
};

export class GpsPage {
  trackers: GpsTracker[] = $state.raw([]);
  firstList = $state(false);
  reference = $state(0);
  trail: { key: string; points: TrailPoint[] } | undefined = $state.raw(undefined);
  #tenantId: string | undefined;
  #running = false;
  #trailRun = 0;

  constructor(
    readonly api: AdminApi,
    readonly timers: PollTimers = realTimers
  ) {}

  /** Polls the tenant's list from now on; the returned function stops it. */
  start(tenantId: string): () => void {
    this.#tenantId = tenantId;
    this.firstList = false;
    this.trackers = [];
    void this.poll();
    const stop = this.timers.every(POLL_MS, () => void this.poll());
    return () => {
      stop();
      if (this.#tenantId === tenantId) this.#tenantId = undefined;
      this.#trailRun++;
    };
  }

  async poll(): Promise<void> {
    const tenantId = this.#tenantId;
    if (tenantId === undefined || this.#running) return;
    this.#running = true;
    try {
      const answer = await this.api.get(`/tenants/${seg(tenantId)}/gps-trackers`);
      if (tenantId !== this.#tenantId || answer._status !== 200) return;
      const fresh = readTrackers(answer.trackers);
      // An unchanged list keeps its object, so a quiet poll redraws only the ages.
      if (JSON.stringify(fresh) !== JSON.stringify(this.trackers)) this.trackers = fresh;
      this.reference = this.timers.now();
      this.firstList = true;
    } catch (error) {
      console.warn('[gps] fetchTrackers failed', error);
    } finally {
      this.#running = false;
    }
  }

  /** Loads a track; the answer counts only while no newer load started. */
  async loadTrail(
    tenantId: string,
    shortcode: string,
    window: { from: string; to: string },
    key: string
  ): Promise<void> {
    const run = ++this.#trailRun;
    const query = new URLSearchParams({ from: window.from, to: window.to });
    try {
      const answer = await this.api.get(
        `/tenants/${seg(tenantId)}/gps-trackers/${seg(shortcode)}/trail?${query}`
      );
      if (run !== this.#trailRun || answer._status !== 200) return;
      const points = Array.isArray(answer.points) ? (answer.points as TrailPoint[]) : [];
      this.trail = { key, points };
    } catch (error) {
      if (run === this.#trailRun) console.warn('[gps] fetchTrail failed', error);
    }
  }

  /** Drops any track load on its way. */
  cancelTrail(): void {
    this.#trailRun++;
  }
}
