// The name of a new mission: suggested from its place (the latest lookup wins, and a
// lookup gets 5000 ms), else the default name; a name the user typed is never replaced.

export const LOOKUP_LIMIT_MS = 5000;

export interface NamerOptions {
  lookup: (lat: number, lng: number, zoom: number) => Promise<string | undefined>;
  defaultName: () => string;
  setTimer?: (f: () => void, ms: number) => unknown;
  clearTimer?: (handle: unknown) => void;
}

export class MissionNamer {
  name = $state('');
  looking = $state(false);
  fromAddress = $state(false);
  #suggested: string | undefined;
  #generation = 0;
  readonly #options: NamerOptions;

  constructor(options: NamerOptions) {
    this.#options = options;
  }

  /** Whether the field still holds what the page put there (or nothing). */
  get untouched(): boolean {
    return this.#suggested === undefined ? this.name === '' : this.name === this.#suggested;
  }

  #suggest(name: string, fromAddress: boolean): void {
    this.#suggested = name;
    this.name = name;
    this.fromAddress = fromAddress;
  }

  /** The area editor saved: its place name, or a lookup at the area's centre. */
  areaChosen(
    placeName: string | undefined,
    lat: number,
    lng: number,
    zoom: number | undefined
  ): void {
    if (!this.untouched) return;
    if (placeName) {
      this.#generation++;
      this.looking = false;
      this.#suggest(placeName, true);
      return;
    }
    void this.#lookup(lat, lng, zoom ?? 16);
  }

  async #lookup(lat: number, lng: number, zoom: number): Promise<void> {
    const generation = ++this.#generation;
    this.looking = true;
    const set = this.#options.setTimer ?? ((f, ms) => setTimeout(f, ms));
    const clear = this.#options.clearTimer ?? ((h) => clearTimeout(h as number));
    let timer: unknown;
    const limit = new Promise<undefined>((resolve) => {
      timer = set(() => resolve(undefined), LOOKUP_LIMIT_MS);
    });
    let place: string | undefined;
    try {
      place = await Promise.race([this.#options.lookup(lat, lng, zoom), limit]);
    } catch (error) {
      console.warn('[NewMission] Address lookup failed:', error);
      place = undefined;
    } finally {
      clear(timer);
    }
    if (generation !== this.#generation) return;
    this.looking = false;
    if (!this.untouched) return;
    this.#suggest(place ?? this.#options.defaultName(), place !== undefined);
  }
}
