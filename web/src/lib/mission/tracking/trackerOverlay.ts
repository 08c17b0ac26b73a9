// Room rule: tracking imports the model and catalogue rooms, not the sync or pages rooms.
// Tracked units shown as map symbols without writing them into the document: the
// overlay lays each unit's latest position over the canvas's stored symbols, and turns
// a unit into a stored object only when a user annotates it.
import { objectTypeById } from '../catalogue/objectTypes';
import { trackedObjectUuid, type ObjectPatch } from '../model/objects';
import { complete_xy, has_position, type Position } from '../model/projection';
import type { DrawingModel, GpsFix, SymbolObject } from '../model/drawingModel';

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

type Overlaid = {
  objects: SymbolObject[];
  virtual: Map<string, SymbolObject>;
  tracked: Set<string>;
};

/** The canvas's symbols with the tracked units laid over them, computed afresh. */
export function trackedObjects(
  documentId: string,
  canvasId: string,
  stored: readonly SymbolObject[],
  positions: readonly TrackedPosition[],
  idCache: Map<string, string> = new Map()
): Overlaid {
  const units = scanUnits(documentId, positions, idCache);
  const laid = lay(canvasId, scanStored(stored, units), units);
  return { objects: listOf(laid), virtual: laid.virtual, tracked: laid.tracked };
}

/** What one overlay read needs of the tracker's positions. */
interface Units {
  known: TrackedPosition[];
  ids: string[];
  wanted: Set<string>;
  callsigns: Set<string>;
  /** The call signs in list order. */
  callsignList: string[];
}

const sameList = (a: readonly string[], b: readonly string[]) =>
  a.length === b.length && a.every((x, i) => x === b[i]);

/** Whether a scan made for one list of units holds for another: same ids, same call signs. */
const sameUnitSymbols = (a: Units, b: Units) =>
  a === b || (sameList(a.ids, b.ids) && sameList(a.callsignList, b.callsignList));

function scanUnits(
  documentId: string,
  positions: readonly TrackedPosition[],
  idCache: Map<string, string>
): Units {
  const known = positions.filter((p) => objectTypeById(p.mapObjectType));
  const ids = known.map((p) => trackedIdOf(idCache, documentId, p.resourceId));
  const callsigns = known.map((p) => p.callsign);
  return {
    known,
    ids,
    wanted: new Set(ids),
    callsigns: new Set(callsigns),
    callsignList: callsigns
  };
}

// What a stored symbol contributes, given the units: it has a place, it is a tracked
// unit's stored object, its caption is a unit's call sign.
const PLACED = 1;
const WANTED = 2;
const CALLSIGN = 4;

/** The stored symbols as the units see them, with each symbol's body and flags. */
interface Scan {
  units: Units;
  stored: readonly SymbolObject[];
  bodies: unknown[];
  flags: Uint8Array;
  /** The symbols with a place, in the stored order. */
  placed: SymbolObject[];
  /** The stored objects of tracked units, by id. */
  existing: Map<string, SymbolObject>;
  /** The types of the placed symbols captioned with each call sign. */
  handPlaced: Map<string, Set<unknown>>;
}

function flagsOf(object: SymbolObject, units: Units): number {
  const properties = object.properties;
  let flags = 0;
  if (has_position(properties?.position)) {
    flags |= PLACED;
    const caption = properties.caption;
    if (typeof caption === 'string' && units.callsigns.has(caption)) flags |= CALLSIGN;
  }
  if (units.wanted.has(object.id)) flags |= WANTED;
  return flags;
}

/** One pass over the stored symbols. */
function scanStored(stored: readonly SymbolObject[], units: Units): Scan {
  const count = stored.length;
  const scan: Scan = {
    units,
    stored,
    bodies: new Array(count),
    flags: new Uint8Array(count),
    placed: [],
    existing: new Map(),
    handPlaced: new Map()
  };
  for (let i = 0; i < count; i++) {
    const object = stored[i]!;
    const properties = object.properties;
    scan.bodies[i] = properties;
    const f = flagsOf(object, units);
    scan.flags[i] = f;
    if (f === 0) continue;
    if (f & PLACED) scan.placed.push(object);
    if (f & WANTED) scan.existing.set(object.id, object);
    if (f & CALLSIGN) {
      const caption = properties.caption as string;
      let types = scan.handPlaced.get(caption);
      if (!types) scan.handPlaced.set(caption, (types = new Set()));
      types.add(properties.type);
    }
  }
  return scan;
}

/** The units' symbols (`head`), then the stored symbols shown after them (`rest`). */
interface Laid {
  head: SymbolObject[];
  rest: readonly SymbolObject[];
  virtual: Map<string, SymbolObject>;
  tracked: Set<string>;
}

/** A new list of the symbols shown, the units first. */
const listOf = (laid: Laid): SymbolObject[] =>
  laid.head.length === 0 ? laid.rest.slice() : laid.head.concat(laid.rest);

/** The units laid over the scanned symbols: new objects only for the tracked ones. */
function lay(canvasId: string, scan: Scan, units: Units): Laid {
  const { known, ids } = units;
  const objects: SymbolObject[] = [];
  const virtual = new Map<string, SymbolObject>();
  const tracked = new Set<string>();
  const annotated = new Set<string>();
  for (let i = 0; i < known.length; i++) {
    const p = known[i]!;
    const id = ids[i]!;
    const found = scan.existing.get(id);
    if (found && has_position(found.properties?.position)) continue;
    if (scan.handPlaced.get(p.callsign)?.has(p.mapObjectType)) continue;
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
  const placed = scan.placed;
  const rest = annotated.size === 0 ? placed : placed.filter((o) => !annotated.has(o.id));
  return { head: objects, rest, virtual, tracked };
}

const POSITION_MEMBERS = [
  'tenantId',
  'resourceId',
  'mapObjectType',
  'callsign',
  'at',
  'lat',
  'lng',
  'speedKmh',
  'angleDeg'
] as const;

/** Whether a position list holds the values of the earlier read's copy. */
function samePositions(a: readonly TrackedPosition[], b: readonly TrackedPosition[]): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) {
    const x = a[i]!;
    const y = b[i]!;
    for (const member of POSITION_MEMBERS) if (!Object.is(x[member], y[member])) return false;
  }
  return true;
}

/**
 * Brings a scan up to date with the stored list when it holds the same objects in the
 * same order and no changed body changed what its symbol contributes (the scan holds
 * the stored objects themselves, so their new bodies show). "rescan" when it must be
 * made afresh; "relay" when a tracked unit's stored object changed, so the laid list
 * must be made again; "same" when the last laid list stands.
 */
function refresh(
  scan: Scan,
  stored: readonly SymbolObject[],
  units: Units
): 'same' | 'relay' | 'rescan' {
  if (!sameUnitSymbols(scan.units, units) || scan.stored.length !== stored.length) return 'rescan';
  const changed: number[] = [];
  for (let i = 0; i < stored.length; i++) {
    const object = stored[i]!;
    if (scan.stored[i] !== object) return 'rescan';
    if (scan.bodies[i] !== object.properties) changed.push(i);
  }
  const flags = changed.map((i) => flagsOf(stored[i]!, units));
  let relay = false;
  for (let k = 0; k < changed.length; k++) {
    const before = scan.flags[changed[k]!]!;
    // A call sign's symbol may have changed its type: the hand-placed table must follow.
    if (flags[k] !== before || (before & CALLSIGN) !== 0) return 'rescan';
    if (before & WANTED) relay = true;
  }
  for (let k = 0; k < changed.length; k++) {
    const i = changed[k]!;
    scan.bodies[i] = stored[i]!.properties;
  }
  return relay ? 'relay' : 'same';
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
  // The last read's scan and list, kept while the positions and the stored symbols that
  // concern them stay: the map reads the list on every redraw, every edit through the
  // overlay reads it too, and a poll mostly moves the same units.
  let seen: TrackedPosition[] = [];
  let units: Units | undefined;
  let scan: Scan | undefined;
  let last: Laid | undefined;
  const compute = () => {
    const positions = options.positions();
    const stored = model.getObjects();
    if (!units || !samePositions(seen, positions)) {
      seen = positions.map((p) => ({ ...p }));
      units = scanUnits(options.documentId, positions, idCache);
      last = undefined;
    }
    const state = scan ? refresh(scan, stored, units) : 'rescan';
    if (state === 'rescan') scan = scanStored(stored, units);
    if (!last || state !== 'same') last = lay(model.canvasId, scan!, units);
    latestVirtual = last.virtual;
    tracked = last.tracked;
    // A list of its own for every caller; the objects are shared as before.
    return listOf(last);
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
