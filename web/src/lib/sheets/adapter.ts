// The plumbing between a sheet page and its document object: values, timestamps from
// the object's metadata, saving, histories and remote changes.
import type { FieldHistoryEntry, MissionModel } from '../mission/pages/missionModel';
import type { MetaNode } from '../mission/model/objects';
import type { ChangeEvent, ChangeListener } from '../mission/sync/replica';
import { allFields, type SheetField } from './layouts';
import { readChannelRows, type ChannelRow } from './text';

export type SheetKind = 'information' | 'plan';

export type SheetModel = Pick<
  MissionModel,
  | 'getInformation'
  | 'getPlan'
  | 'updateInformationField'
  | 'updatePlanField'
  | 'getInformationFieldHistory'
  | 'getPlanFieldHistory'
  | 'onRemoteChange'
  | 'isReadOnly'
  | 'commit'
  | 'getPendingObjectIds'
> &
  // A model without the whole-object read answers the counts field by field.
  Partial<Pick<MissionModel, 'getObjectFieldHistories'>>;

export class SheetAdapter {
  readonly kind: SheetKind;
  readonly layout: SheetField[];
  readonly pageName: string;
  readonly #model: SheetModel;
  readonly #paths: Map<string, string>;

  constructor(kind: SheetKind, model: SheetModel, layout: SheetField[], pageName: string) {
    this.kind = kind;
    this.#model = model;
    this.layout = layout;
    this.pageName = pageName;
    this.#paths = new Map(allFields(layout).map((f) => [f.key, f.path]));
  }

  #object() {
    return this.kind === 'information' ? this.#model.getInformation() : this.#model.getPlan();
  }
  get objectId(): string {
    return this.#object().id;
  }
  #raw(key: string): unknown {
    let value: unknown = this.#object().properties;
    for (const segment of this.getMetaPath(key)) {
      if (!value || typeof value !== 'object') return undefined;
      value = (value as Record<string, unknown>)[segment];
    }
    return value;
  }
  getValue(key: string): string {
    const value = this.#raw(key);
    return typeof value === 'string' ? value : '';
  }
  getTableValue(key: string): ChannelRow[] {
    return readChannelRows(this.#raw(key));
  }
  getMetaRoot(): MetaNode | undefined {
    return this.#object()._meta;
  }
  getMetaPath(key: string): string[] {
    return (this.#paths.get(key) ?? key).split('/').filter(Boolean);
  }
  /** The parent metadata node of a field and the field's own name in it. */
  metaParent(key: string): { parent: () => MetaNode | undefined; field: string } {
    const segments = this.getMetaPath(key);
    const field = segments.at(-1) ?? key;
    return {
      field,
      parent: () => {
        let node: MetaNode | undefined = this.getMetaRoot();
        for (const segment of segments.slice(0, -1)) {
          const next: unknown = node?.[segment];
          node = next && typeof next === 'object' ? (next as MetaNode) : undefined;
        }
        return node;
      }
    };
  }
  /** The field's change time, falling back to the object's; none without metadata. */
  getTimestamp(key: string): Date | undefined {
    const root = this.getMetaRoot();
    if (!root) return undefined;
    const { parent, field } = this.metaParent(key);
    const own = parent()?.[field];
    const at = (own && typeof own === 'object' ? (own as MetaNode)._at : undefined) ?? root._at;
    if (typeof at !== 'string' && typeof at !== 'number') return undefined;
    const date = new Date(at);
    return Number.isFinite(date.getTime()) ? date : undefined;
  }
  saveField(key: string, value: string | ChannelRow[]): void {
    const path = this.#paths.get(key) ?? key;
    const plain = typeof value === 'string' ? value : value.map((r) => ({ ...r }));
    if (this.kind === 'information') this.#model.updateInformationField(path, plain);
    else this.#model.updatePlanField(path, plain);
    this.#model.commit();
  }
  getHistory(path: string): Promise<FieldHistoryEntry[]> {
    return this.kind === 'information'
      ? this.#model.getInformationFieldHistory(path)
      : this.#model.getPlanFieldHistory(path);
  }
  /** Whether a change event concerns this sheet (an event naming no objects may concern any). */
  touchedBy(event: ChangeEvent): boolean {
    if (event.changes.length === 0) return true;
    const id = this.objectId;
    return event.changes.some((c) => c.object_id === id);
  }
  isReadOnly(): boolean {
    return this.#model.isReadOnly();
  }
  onRemoteChange(listener: ChangeListener): () => void {
    return this.#model.onRemoteChange(listener);
  }
  get model(): SheetModel {
    return this.#model;
  }
}

/**
 * How many history entries each field has, from one read of the sheet's committed
 * rows; a failing read keeps the last counts.
 */
export async function historyCounts(
  adapter: SheetAdapter,
  previous: ReadonlyMap<string, number> = new Map()
): Promise<Map<string, number>> {
  const out = new Map(previous);
  const model = adapter.model;
  if (model.getObjectFieldHistories) {
    try {
      const histories = await model.getObjectFieldHistories(adapter.objectId);
      for (const f of allFields(adapter.layout))
        out.set(f.key, histories.get(`/${f.path}`)?.length ?? 0);
    } catch (error) {
      console.warn('[SheetPage] history read failed:', error);
    }
    return out;
  }
  await Promise.all(
    allFields(adapter.layout).map(async (f) => {
      try {
        out.set(f.key, (await adapter.getHistory(f.path)).length);
      } catch (error) {
        console.warn('[SheetPage] history read failed:', error);
      }
    })
  );
  return out;
}
