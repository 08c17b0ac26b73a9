// One mission's data-sharing state in the page's store, read reactively by views.
import { createSubscriber } from 'svelte/reactivity';
import type { DataSharingState, DataSharingStore } from './dataSharingStore';

export class MissionSharing {
  readonly #store: DataSharingStore;
  readonly #missionId: string;
  readonly #subscribe: () => void;

  constructor(store: DataSharingStore, missionId: string) {
    this.#store = store;
    this.#missionId = missionId;
    this.#subscribe = createSubscriber((update) => store.subscribe(update));
  }

  get state(): DataSharingState | undefined {
    this.#subscribe();
    return this.#store.get(this.#missionId);
  }

  /** The organisation was asked about sharing its data in this mission. */
  get asked(): boolean {
    return this.state?.asked === true;
  }

  get skipped(): boolean {
    this.#subscribe();
    return this.#store.isSkipped(this.#missionId);
  }
}
