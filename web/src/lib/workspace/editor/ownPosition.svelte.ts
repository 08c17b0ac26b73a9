// The own position's banners over the map: searching for a fix, and the warning while a
// fresh position lies outside the mission's limits (cleared when the store goes idle).
import { OutOfAreaWarning, type OwnPositionStore } from '#lib/mapview/ownPosition';

export class PositionBanners {
  searching = $state(false);
  warning = $state(false);
  #outOfArea: (outside: boolean) => void = () => {};
  readonly #store: OwnPositionStore | undefined;

  constructor(store: OwnPositionStore | undefined) {
    this.#store = store;
  }

  /** The map's report of whether the own position lies outside its limits. */
  readonly outOfArea = (outside: boolean): void => this.#outOfArea(outside);

  /** Follows the store until the returned stop is called. */
  watch(): () => void {
    const store = this.#store;
    if (!store) return () => {};
    const warning = new OutOfAreaWarning(store, (shown) => (this.warning = shown));
    const off = store.subscribe((state) => {
      this.searching = state.status === 'searching';
      if (state.status === 'idle') warning.update(state, false);
    });
    this.#outOfArea = (outside) => warning.update(store.state, outside);
    return () => {
      off();
      warning.dispose();
    };
  }
}
