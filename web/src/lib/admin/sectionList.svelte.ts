// A section's own list, loaded from the admin API: "loading" shows on the first load
// and after a change of tenant; answers that belong to the tenant left behind are dropped.
import type { AdminAnswer } from './adminApi';

export class SectionList {
  loading = $state(true);
  loaded = $state(false);
  #generation = 0;

  /** `fetch` asks for the list, `take` keeps a 200 answer; `what` names it in the log. */
  constructor(
    readonly fetch: () => Promise<AdminAnswer>,
    readonly take: (answer: AdminAnswer) => void,
    readonly what: string
  ) {}

  /** Loads anew for the section's current tenant, dropping what an older load brings. */
  restart(): Promise<void> {
    this.#generation++;
    return this.load(true);
  }

  async load(showLoading: boolean): Promise<void> {
    const mine = this.#generation;
    if (showLoading) this.loading = true;
    try {
      const answer = await this.fetch();
      if (mine !== this.#generation) return;
      if (answer._status === 200) {
        this.take(answer);
        this.loaded = true;
      }
    } catch (error) {
      console.log(`Failed to load ${this.what}:`, error);
    } finally {
      if (mine === this.#generation && showLoading) this.loading = false;
    }
  }
}
