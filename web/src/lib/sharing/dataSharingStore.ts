// The page's data-sharing answers per mission, and the missions whose prompt was skipped.

export interface DataSharingState {
  asked: boolean;
  can_answer: boolean;
  answered: boolean;
  share_gps: boolean;
  tenant_name: string;
}

export interface DataSharingModel {
  getDataSharing(): Promise<unknown>;
  answerDataSharing(answer: { share_gps: boolean }): Promise<void>;
}

export function readDataSharing(value: unknown): DataSharingState | undefined {
  if (typeof value !== 'object' || value === null) return undefined;
  const v = value as Record<string, unknown>;
  return {
    asked: v['asked'] === true,
    can_answer: v['can_answer'] === true,
    answered: v['answered'] === true,
    share_gps: v['share_gps'] === true,
    tenant_name: typeof v['tenant_name'] === 'string' ? v['tenant_name'] : ''
  };
}

export class DataSharingStore {
  states = new Map<string, DataSharingState>();
  readonly #skipped = new Set<string>();
  readonly #listeners = new Set<() => void>();

  get(missionId: string): DataSharingState | undefined {
    return this.states.get(missionId);
  }
  async load(missionId: string, model: DataSharingModel): Promise<void> {
    const state = readDataSharing(await model.getDataSharing());
    if (state) {
      this.states.set(missionId, state);
      this.#tell();
    }
  }
  async answer(
    missionId: string,
    model: DataSharingModel,
    answer: { share_gps: boolean }
  ): Promise<void> {
    await model.answerDataSharing(answer);
    await this.load(missionId, model);
  }
  isSkipped(missionId: string): boolean {
    return this.#skipped.has(missionId);
  }
  skip(missionId: string): void {
    this.#skipped.add(missionId);
    this.#tell();
  }
  subscribe(listener: () => void): () => void {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  }
  #tell(): void {
    for (const l of [...this.#listeners]) l();
  }
}

/** Whether the prompt covers the editor. */
export function showsPrompt(
  store: DataSharingStore,
  missionId: string,
  mission: { archived: boolean; ended: boolean }
): boolean {
  const s = store.get(missionId);
  return (
    !!s &&
    s.asked &&
    s.can_answer &&
    !s.answered &&
    !store.isSkipped(missionId) &&
    !mission.archived &&
    !mission.ended
  );
}

let pageStore: DataSharingStore | undefined;
/** The page load's one store. */
export const dataSharingStore = (): DataSharingStore => (pageStore ??= new DataSharingStore());
