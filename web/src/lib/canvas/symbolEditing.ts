// What the symbol editor writes on save, in order, as one commit.
import type { DrawingModel, SymbolObject } from '../mission/model/drawingModel';
import { normalizeMarkerValue } from '../mission/catalogue/markerValues';
import { normalizeCallsign, objectTypeById } from '../mission/catalogue/objectTypes';

export interface EditorFields {
  markerValue: string;
  caption: string;
  comment: string;
  zones: string[];
}

export const WATCHED_FIELDS = [
  'caption',
  'comment',
  'markerValue',
  'helicopterInfo',
  'leader',
  'leaderTenant',
  'sectorId'
] as const;

export const fieldsOf = (s: SymbolObject): EditorFields => {
  const p = s.properties as Record<string, unknown>;
  const text = (k: string) => (typeof p[k] === 'string' ? (p[k] as string) : '');
  const zones = (p['helicopterInfo'] as { zones?: unknown } | undefined)?.zones;
  return {
    markerValue: text('markerValue'),
    caption: text('caption'),
    comment: text('comment'),
    zones: Array.isArray(zones) ? zones.filter((z): z is string => typeof z === 'string') : []
  };
};

/** A sector's value: the typed value, else the first letter of the caption; none disables saving. */
export function sectorValue(f: EditorFields): string | undefined {
  const typed = normalizeMarkerValue(f.markerValue);
  if (typed) return typed;
  const first = [...f.caption.trim()][0];
  return first ? first.toUpperCase() : undefined;
}

export function canSave(s: SymbolObject, f: EditorFields): boolean {
  const type = (s.properties as { type?: string }).type;
  return type !== 'zone' || sectorValue(f) !== undefined;
}

/** Writes the changed fields in the editor's order and commits once. */
export function saveSymbol(
  model: Pick<
    DrawingModel,
    | 'setObjectMarkerValue'
    | 'setObjectCaption'
    | 'setObjectComment'
    | 'setObjectHelicopterInfo'
    | 'commit'
  >,
  s: SymbolObject,
  f: EditorFields,
  rememberCaption?: (type: string, caption: string) => void
): void {
  const typeId = (s.properties as { type?: string }).type ?? '';
  const type = objectTypeById(typeId);
  const before = fieldsOf(s);
  if (typeId === 'zone') {
    const v = sectorValue(f);
    if (v === undefined) return;
    model.setObjectMarkerValue(s.id, v);
  } else if (type?.editableValue)
    model.setObjectMarkerValue(s.id, normalizeMarkerValue(f.markerValue));
  if (typeId !== 'cbrne' && typeId !== 'helicopter') {
    const caption = normalizeCallsign(f.caption);
    model.setObjectCaption(s.id, caption);
    if (caption && type?.pictogram) rememberCaption?.(typeId, caption);
  }
  if (f.comment !== before.comment) model.setObjectComment(s.id, f.comment);
  if (typeId === 'helicopter')
    model.setObjectHelicopterInfo(s.id, {
      zones: f.zones.filter(
        (z): z is 'ambulance' | 'seaking' => z === 'ambulance' || z === 'seaking'
      )
    });
  model.commit();
}

/** A field another feature adds to the symbol editor, checked and then written on save. */
export interface SymbolEditorField {
  /** The refusal shown under the caption, or none. */
  check?(caption: string): string | undefined;
  /** Writes the field's change without committing (the editor commits once). */
  write(): void;
}

export interface SymbolEditorHooks {
  add(field: SymbolEditorField): () => void;
}

/** Runs the added fields' checks; the first refusal, or none after writing them all. */
export function writeExtraFields(
  fields: Iterable<SymbolEditorField>,
  caption: string
): string | undefined {
  const list = [...fields];
  for (const f of list) {
    const refusal = f.check?.(caption);
    if (refusal) return refusal;
  }
  for (const f of list) f.write();
  return undefined;
}
