// One page-wide caption-suggestion state per mission model: the organisation's
// remembered captions per symbol type and its registered resources.
import { logRequestFailure } from '#lib/requests/leaving';

export interface Resource {
  resourceGroupName: string;
  callsign: string;
  objectType: string;
}

export interface CaptionApi {
  getObjectNameSuggestions(): Promise<Map<string, string[]>>;
  getResources(): Promise<Resource[]>;
  trackObjectName(objectType: string, caption: string): Promise<void>;
  deleteObjectName(objectType: string, caption: string): Promise<void>;
}

export const DEMO_CAPTIONS: Readonly<Record<string, readonly string[]>> = {
  firetruck: ['D-1.1', 'D-2.1', 'D-3.1'],
  tanktruck: ['D-1.3', 'D-2.3', 'D-3.3'],
  laddertruck: ['D-1.4', 'D-2.4', 'D-3.4'],
  commandvehicle: ['D-0.1']
};

const demoMap = () => new Map(Object.entries(DEMO_CAPTIONS).map(([k, v]) => [k, [...v]]));

export class CaptionState {
  #remembered: Map<string, string[]>;
  #resources: Resource[] = [];
  readonly #api: CaptionApi;
  readonly #demo: () => boolean;
  readonly #log: (text: string, error: unknown) => void;

  constructor(
    api: CaptionApi,
    options: { demo?: () => boolean; log?: (text: string, error: unknown) => void } = {}
  ) {
    this.#api = api;
    this.#demo = options.demo ?? (() => false);
    // A read the page's leaving aborted is no error (logRequestFailure).
    this.#log = options.log ?? logRequestFailure;
    this.#remembered = this.#demo() ? demoMap() : new Map();
  }

  /** Reads both lists again; each replaces its state only when its read succeeds. */
  async refresh(): Promise<void> {
    if (this.#demo()) return;
    await Promise.all([
      this.#api.getObjectNameSuggestions().then(
        (map) => {
          this.#remembered = map;
        },
        (error: unknown) => this.#log('Failed to refresh caption suggestions:', error)
      ),
      this.#api.getResources().then(
        (resources) => {
          this.#resources = resources;
        },
        (error: unknown) => this.#log('Failed to refresh resources:', error)
      )
    ]);
  }

  isManaged(type: string): boolean {
    return this.#resources.some((r) => r.objectType === type);
  }

  /** The registered callsigns of a managed type, else the remembered captions. */
  baseList(type: string): readonly string[] {
    if (this.isManaged(type))
      return this.#resources.filter((r) => r.objectType === type).map((r) => r.callsign);
    return this.#remembered.get(type) ?? [];
  }

  async track(type: string, caption: string): Promise<void> {
    if (this.#demo() || this.isManaged(type)) return;
    await this.#api.trackObjectName(type, caption);
  }

  /** Forgets a remembered caption at once; a failed backend call re-reads the list. */
  async delete(type: string, caption: string): Promise<void> {
    if (this.isManaged(type)) return;
    const list = this.#remembered.get(type);
    if (list)
      this.#remembered.set(
        type,
        list.filter((c) => c !== caption)
      );
    if (this.#demo()) return;
    try {
      await this.#api.deleteObjectName(type, caption);
    } catch (error) {
      this.#log('Failed to delete object name:', error);
      try {
        this.#remembered = await this.#api.getObjectNameSuggestions();
      } catch (again) {
        this.#log('Failed to refresh caption suggestions:', again);
      }
    }
  }
}
