// Tracked units shown as map symbols without writing them into the document: the
// overlay lays each unit's latest position over the canvas's stored symbols, and turns
// a unit into a stored object only when a user annotates it.
import { objectTypeById } from './objectTypes';
import { trackedObjectUuid, type ObjectPatch } from './objects';
import { complete_xy, has_position, type Position } from './projection';
import type { DrawingModel, GpsFix, SymbolObject } from './drawingModel';

export interface TrackedPosition {
  tenantId: string;
  resourceId: string;
  mapObjectType: string;
  callsign: string;
  at: string;
  lat: number;
  lng: number;
  speedKmh?: number;
  angleDeg?: number;
}

/** What the model and the overlay read of the page's tracker store. */
export interface TrackedPositionsSource {
  getPositions(): readonly TrackedPosition[];
  subscribe(listener: () => void): () => void;
}

export interface TrackerOverlayOptions {
  documentId: string;
  /** The current store's positions; none while no store is set. */
  positions: () => readonly TrackedPosition[];
  /** Schedules patches on the replica (annotations add whole objects through it). */
  schedulePatches: (patches: ObjectPatch[]) => void;
}

const fixOf = (p: TrackedPosition): GpsFix => ({
  at: p.at,
  lat: p.lat,
  lng: p.lng,
  ...(p.speedKmh !== undefined ? { speedKmh: p.speedKmh } : {}),
  ...(p.angleDeg !== undefined ? { angleDeg: p.angleDeg } : {})
});

/** The tracked unit's object id, remembered per overlay (a name-based id costs a hash). */
function trackedIdOf(ids: Map<string, string>, documentId: string, resourceId: string): string {
  let id = ids.get(resourceId);
  if (id === undefined) {
    if (ids.size > 10000) ids.clear();
    id = trackedObjectUuid(documentId, resourceId);
    ids.set(resourceId, id);
  }
  return id;
}

/** The canvas's symbols with the tracked units laid over them, computed afresh. */
export function trackedObjects(
  documentId: string,
  canvasId: string,
  stored: readonly SymbolObject[],
  positions: readonly TrackedPosition[],
  idCache: Map<string, string> = new Map()
): { objects: SymbolObject[]; virtual: Map<string, SymbolObject>; tracked: Set<string> } {
  const known = positions.filter((p) => objectTypeById(p.mapObjectType));
  const ids = known.map((p) => trackedIdOf(idCache, documentId, p.resourceId));
  const wanted = new Set(ids);
  const callsigns = new Set(known.map((p) => p.callsign));
  // One pass over the stored symbols: which have a position, which tracked ids exist,
  // and which call signs a hand-placed symbol of some type already carries.
  const placed: SymbolObject[] = [];
  const existing = new Map<string, SymbolObject>();
  const handPlaced = new Map<string, Set<unknown>>();
  for (let i = 0; i < stored.length; i++) {
    const object = stored[i]!;
    const properties = object.properties;
    const hasPlace = has_position(properties.position);
    if (hasPlace) placed.push(object);
    if (wanted.has(object.id)) existing.set(object.id, object);
    const caption = properties?.caption;
    if (hasPlace && typeof caption === 'string' && callsigns.has(caption)) {
      let types = handPlaced.get(caption);
      if (!types) handPlaced.set(caption, (types = new Set()));
      types.add(properties.type);
    }
  }
  const objects: SymbolObject[] = [];
  const virtual = new Map<string, SymbolObject>();
  const tracked = new Set<string>();
  const annotated = new Set<string>();
  for (let i = 0; i < known.length; i++) {
    const p = known[i]!;
    const id = ids[i]!;
    const found = existing.get(id);
    if (found && has_position(found.properties?.position)) continue;
    if (handPlaced.get(p.callsign)?.has(p.mapObjectType)) continue;
    const position = complete_xy({ lat: p.lat, lng: p.lng } as Position);
    const gpsFix = fixOf(p);
    tracked.add(id);
    if (found) {
      annotated.add(id);
      objects.push({
        ...found,
        properties: { ...found.properties, type: p.mapObjectType, caption: p.callsign, position },
        gpsFix
      });
    } else {
      const object: SymbolObject = {
        id,
        type: 'mapobject',
        properties: { canvasId, type: p.mapObjectType, position, caption: p.callsign },
        gpsFix,
        virtual: true
      };
      virtual.set(id, object);
      objects.push(object);
    }
  }
  const rest = annotated.size === 0 ? placed : placed.filter((o) => !annotated.has(o.id));
  return { objects: objects.length === 0 ? rest : objects.concat(rest), virtual, tracked };
}

type Annotating =
  | 'setObjectComment'
  | 'setObjectMarkerValue'
  | 'setObjectLeader'
  | 'setObjectSector'
  | 'setObjectDangerInfo'
  | 'setObjectHelicopterInfo';

/**
 * The map drawing model with tracked units: reads show them, moves, deletes and
 * caption edits of tracked units are ignored, other edits of a virtual unit first
 * store it (member adds, so two users annotating one unit keep both notes).
 */
export function tracker_overlay(model: DrawingModel, options: TrackerOverlayOptions): DrawingModel {
  let latestVirtual = new Map<string, SymbolObject>();
  const idCache = new Map<string, string>();
  let tracked = new Set<string>();
  const compute = () => {
    const positions = options.positions();
    const stored = model.getObjects();
    if (positions.length === 0) {
      latestVirtual = new Map();
      tracked = new Set();
      return stored.filter((o) => has_position(o.properties?.position));
    }
    const computed = trackedObjects(options.documentId, model.canvasId, stored, positions, idCache);
    latestVirtual = computed.virtual;
    tracked = computed.tracked;
    return computed.objects;
  };
  const isVirtual = (id: string) => {
    compute();
    return latestVirtual.has(id);
  };
  const annotate = (id: string) => {
    compute();
    const object = latestVirtual.get(id);
    if (!object) return;
    const base = { object_id: id, object_type: model.objectType };
    const props = object.properties as Record<string, unknown>;
    // Member adds, never a whole body: an annotation written meanwhile by another user
    // stays (the position stays empty: the tracker keeps providing the place).
    options.schedulePatches([
      { ...base, op: 'add', path: '/type', value: props['type'] },
      { ...base, op: 'add', path: '/canvasId', value: props['canvasId'] },
      { ...base, op: 'add', path: '/caption', value: props['caption'] },
      { ...base, op: 'add', path: '/position', value: {} }
    ]);
    latestVirtual.delete(id);
  };
  const annotating =
    <K extends Annotating>(name: K) =>
    (id: string, ...rest: never[]) => {
      annotate(id);
      (model[name] as unknown as (id: string, ...rest: unknown[]) => void)(id, ...rest);
    };
  return {
    canvasId: model.canvasId,
    objectType: model.objectType,
    drawingType: model.drawingType,
    addObject: (id, properties) => model.addObject(id, properties),
    moveObject: (id, position) => {
      if (!isVirtual(id)) model.moveObject(id, position);
    },
    setObjectCaption: (id, caption) => {
      compute();
      if (!tracked.has(id)) model.setObjectCaption(id, caption);
    },
    setObjectComment: annotating('setObjectComment'),
    setObjectMarkerValue: annotating('setObjectMarkerValue'),
    setObjectLeader: (id, name, tenant) => {
      if (name.trim() === '') return model.setObjectLeader(id, name, tenant);
      annotate(id);
      model.setObjectLeader(id, name, tenant);
    },
    setObjectSector: annotating('setObjectSector'),
    setObjectDangerInfo: annotating('setObjectDangerInfo'),
    setObjectHelicopterInfo: annotating('setObjectHelicopterInfo'),
    deleteObject: (id) => {
      if (!isVirtual(id)) model.deleteObject(id);
    },
    addPhoto: (...args) => model.addPhoto(...args),
    addDrawing: (id, drawing) => model.addDrawing(id, drawing),
    updateDrawing: (...args) => model.updateDrawing(...args),
    setNodeElevation: (...args) => model.setNodeElevation(...args),
    setNodePump: (...args) => model.setNodePump(...args),
    getObjects: compute,
    getDrawings: () => model.getDrawings(),
    nextMarkerValues: () => model.nextMarkerValues(),
    getCaptionSuggestions: (objectType) => {
      const callsigns = new Set(options.positions().map((p) => p.callsign));
      return model.getCaptionSuggestions(objectType).filter((c) => !callsigns.has(c));
    },
    commit: () => model.commit()
  };
}
