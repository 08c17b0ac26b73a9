// The properties of a symbol placed from the object picker.
import { v4 as uuidv4 } from 'uuid';
import { newDangerInfo } from '../drawing/hazards';
import type { SymbolObject } from '../mission/model/drawingModel';
import type { ObjectType } from '../mission/catalogue/objectTypes';

export function newSymbol(
  type: ObjectType,
  objectType: string,
  nextValues: ReadonlyMap<string, string>,
  id: string = uuidv4()
): SymbolObject {
  const properties: Record<string, unknown> = { type: type.id, caption: '', comment: '' };
  if (type.metatype === 'marker' && type.nextMarkerValue)
    properties['markerValue'] = nextValues.get(type.id) ?? '';
  if (type.metatype === 'cbrne') {
    properties['radius'] = 300;
    properties['dangerInfo'] = newDangerInfo();
  }
  if (type.metatype === 'helicopter')
    properties['helicopterInfo'] = { zones: ['ambulance', 'seaking'] };
  return { id, type: objectType, properties };
}
