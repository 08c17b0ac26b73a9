// The operations on one drawing canvas (the main map, the sector canvas or a floor
// plan): its symbols and its drawings, each change a patch list on the replica.
import {
  derivationOf,
  edgeKey,
  type DocumentObject,
  type ObjectMap,
  type ObjectPatch
} from './objects';
import { complete_position, complete_xy, type Position } from './projection';
import { isTable, tableEntries, tableGet, tableHas, type Table } from './sharedMap';
import { INVALID_STROKE, isStrokeEntryId } from '../catalogue/palette';
import { markerTypes } from '../catalogue/objectTypes';

export const MAP_CANVAS_ID = 'm';
export const SECTOR_CANVAS_ID = 'els';

export type SymbolObjectType = 'mapobject' | 'floorplan-object';
export type DrawingObjectType = 'mapdrawing' | 'floorplan-drawing';

export type NodeShow = 'first' | 'last' | 'rdp' | 'manual' | 'hide';

export interface DrawingNode {
  x?: number;
  y?: number;
  lat?: number;
  lng?: number;
  /** The one neighbour whose edge this node holds. */
  n?: string;
  elevation?: number;
  pump?: boolean;
  show?: NodeShow;
}

export interface CurveOffset {
  dx: number;
  dy: number;
}

export interface DrawingEdge {
  width?: number;
  lineType?: 'line';
  cp1?: CurveOffset;
  cp2?: CurveOffset;
  /** Read only: the edge is held as `n` by this node. */
  storedInNode?: string;
}

export interface EdgeToSet {
  from: string;
  to: string;
  width?: number;
  lineType?: 'line';
  /** Offset from `from` to the first control point. */
  cp1?: CurveOffset;
  /** Offset from `to` to the second control point. */
  cp2?: CurveOffset;
}

export interface EdgeToRemove {
  from: string;
  to: string;
  /** Set when the edge is held as `n` by one of its nodes. */
  storedInNode?: string;
}

export interface NewDrawing {
  nodes: Record<string, DrawingNode>;
  edges?: Record<string, DrawingEdge>;
  stroke: string;
  strokeWidth?: number;
}

/**
 * A drawing's body as read. Its node and edge maps are plain objects as stored, or in
 * memory shared maps whose versions share their unchanged members.
 */
export interface DrawingProperties {
  canvasId: string;
  nodes: Table<DrawingNode>;
  edges: Table<DrawingEdge>;
  stroke: string;
  strokeWidth?: number;
}

export interface DrawingObject extends DocumentObject {
  properties: DrawingProperties;
}

export interface DangerInfo {
  radius: number;
  [member: string]: unknown;
}

export interface HelicopterInfo {
  zones: ('ambulance' | 'seaking')[];
}

/** The position and motion of a tracked unit, copied onto its symbol. */
export interface GpsFix {
  at: string;
  lat: number;
  lng: number;
  speedKmh?: number;
  angleDeg?: number;
}

/** A symbol as the canvas shows it; tracked units carry their fix, unstored ones `virtual`. */
export interface SymbolObject extends DocumentObject {
  gpsFix?: GpsFix;
  virtual?: true;
}

/** What a drawing model needs of the replica. */
export interface DrawingDocument {
  getObjects(): ObjectMap;
  getObjectsByType(type: string): DocumentObject[];
  schedulePatches(patches: ObjectPatch[]): void;
  commit(): void;
}

export interface DrawingModel {
  readonly canvasId: string;
  readonly objectType: SymbolObjectType;
  readonly drawingType: DrawingObjectType;
  addObject(id: string, properties: Record<string, unknown>): void;
  moveObject(id: string, position: Position): void;
  setObjectCaption(id: string, caption: string): void;
  setObjectComment(id: string, comment: string): void;
  setObjectMarkerValue(id: string, value: string): void;
  setObjectLeader(id: string, name: string, tenant?: string): void;
  setObjectSector(id: string, sectorId: string | undefined | null): void;
  setObjectDangerInfo(id: string, info: DangerInfo): void;
  setObjectHelicopterInfo(id: string, info: HelicopterInfo): void;
  deleteObject(id: string): void;
  addPhoto(
    id: string,
    thumbnailKey: string,
    mediumKey: string,
    fullSizeKey: string,
    position: Position
  ): void;
  addDrawing(id: string, drawing: NewDrawing): void;
  updateDrawing(
    drawingId: string,
    removedNodeIds: readonly string[],
    changedNodes: Readonly<Record<string, DrawingNode>>,
    edgesToSet: readonly EdgeToSet[],
    edgesToRemove: readonly EdgeToRemove[]
  ): void;
  setNodeElevation(drawingId: string, nodeId: string, elevation: number): void;
  setNodePump(drawingId: string, nodeId: string, on: boolean): void;
  getObjects(): SymbolObject[];
  getDrawings(): DrawingObject[];
  nextMarkerValues(): Map<string, string>;
  getCaptionSuggestions(objectType: string): string[];
  commit(): void;
}

export interface DrawingModelOptions {
  canvasId: string;
  objectType: SymbolObjectType;
  drawingType: DrawingObjectType;
  /** The caption suggestions of a symbol type, before the captions in use are left out. */
  captionSuggestions?: (objectType: string) => readonly string[];
  now?: () => number;
}

export const OBJECT_LEADER_BLANK = 'object leader must not be blank';

type Props = Record<string, unknown>;

const same = (a: unknown, b: unknown): boolean => JSON.stringify(a) === JSON.stringify(b);

/** The patches that make an object's leader tenant the given one (absent when not given). */
export function leaderTenantPatches(
  base: Omit<ObjectPatch, 'op' | 'path' | 'value'>,
  stored: Props | undefined,
  tenant: string | undefined
): ObjectPatch[] {
  if (tenant !== undefined) return [{ ...base, op: 'add', path: '/leaderTenant', value: tenant }];
  if (stored && stored['leaderTenant'] !== undefined)
    return [{ ...base, op: 'remove', path: '/leaderTenant', value: null }];
  return [];
}

export class CanvasDrawingModel implements DrawingModel {
  readonly canvasId: string;
  readonly objectType: SymbolObjectType;
  readonly drawingType: DrawingObjectType;
  readonly #document: DrawingDocument;
  readonly #onMap: boolean;
  readonly #suggestions: (objectType: string) => readonly string[];
  readonly #now: () => number;
  readonly #read = new WeakMap<object, DrawingProperties>();
  /** Read bodies that list edges held in a node's `n` (after the stored ones). */
  readonly #compactReads = new WeakSet<object>();
  /** Read bodies that hold their stored body's node and edge maps themselves. */
  readonly #sharedReads = new WeakSet<object>();

  constructor(document: DrawingDocument, options: DrawingModelOptions) {
    this.#document = document;
    this.canvasId = options.canvasId;
    this.objectType = options.objectType;
    this.drawingType = options.drawingType;
    this.#onMap = options.objectType === 'mapobject';
    this.#suggestions = options.captionSuggestions ?? (() => []);
    this.#now = options.now ?? Date.now;
  }

  #patch(id: string, op: ObjectPatch['op'], path: string, value: unknown): ObjectPatch {
    return { object_id: id, object_type: this.objectType, op, path, value };
  }
  #drawingPatch(id: string, op: ObjectPatch['op'], path: string, value: unknown): ObjectPatch {
    return { object_id: id, object_type: this.drawingType, op, path, value };
  }
  #schedule(patches: ObjectPatch[]): void {
    if (patches.length > 0) this.#document.schedulePatches(patches);
  }
  #place(position: Position): Position {
    return this.#onMap ? complete_position(position) : position;
  }
  #stored(id: string): Props | undefined {
    const object = this.#document.getObjects().get(id);
    return object && object.type === this.objectType ? (object.properties as Props) : undefined;
  }

  addObject(id: string, properties: Record<string, unknown>): void {
    const body: Props = { ...properties, canvasId: this.canvasId };
    const position = properties['position'] as Position | undefined;
    if (position && typeof position === 'object') body['position'] = this.#place(position);
    this.#schedule([this.#patch(id, 'add', '', body)]);
  }

  moveObject(id: string, position: Position): void {
    this.#schedule([this.#patch(id, 'add', '/position', this.#place(position))]);
  }

  setObjectCaption(id: string, caption: string): void {
    this.#schedule([this.#patch(id, 'add', '/caption', caption)]);
  }
  setObjectComment(id: string, comment: string): void {
    this.#schedule([this.#patch(id, 'add', '/comment', comment)]);
  }
  setObjectMarkerValue(id: string, value: string): void {
    this.#schedule([this.#patch(id, 'add', '/markerValue', value)]);
  }

  setObjectLeader(id: string, name: string, tenant?: string): void {
    const leader = name.trim();
    if (leader === '') throw new Error(OBJECT_LEADER_BLANK);
    const stored = this.#stored(id);
    if (stored && stored['leader'] === leader && stored['leaderTenant'] === tenant) return;
    this.#schedule([
      this.#patch(id, 'add', '/leader', leader),
      ...leaderTenantPatches({ object_id: id, object_type: this.objectType }, stored, tenant)
    ]);
  }

  setObjectSector(id: string, sectorId: string | undefined | null): void {
    this.#schedule([
      sectorId
        ? this.#patch(id, 'add', '/sectorId', sectorId)
        : this.#patch(id, 'remove', '/sectorId', null)
    ]);
  }

  setObjectDangerInfo(id: string, info: DangerInfo): void {
    this.#schedule([
      this.#patch(id, 'add', '/dangerInfo', info),
      this.#patch(id, 'add', '/radius', info.radius)
    ]);
  }

  setObjectHelicopterInfo(id: string, info: HelicopterInfo): void {
    this.#schedule([this.#patch(id, 'add', '/helicopterInfo', info)]);
  }

  deleteObject(id: string): void {
    this.#schedule([this.#patch(id, 'add', '/deleted', true)]);
  }

  addPhoto(
    id: string,
    thumbnailKey: string,
    mediumKey: string,
    fullSizeKey: string,
    position: Position
  ): void {
    this.#schedule([
      this.#patch(id, 'add', '', {
        canvasId: this.canvasId,
        type: 'photo',
        thumbnailBlobName: thumbnailKey,
        mediumBlobName: mediumKey,
        blobName: fullSizeKey,
        position: this.#place(position),
        timestamp: new Date(this.#now()).toISOString()
      })
    ]);
  }

  addDrawing(id: string, drawing: NewDrawing): void {
    if (!isStrokeEntryId(drawing.stroke)) throw new Error(INVALID_STROKE);
    const body: Props = {
      canvasId: this.canvasId,
      nodes: drawing.nodes,
      edges: drawing.edges ?? {},
      stroke: drawing.stroke
    };
    if (drawing.strokeWidth !== undefined) body['strokeWidth'] = drawing.strokeWidth;
    this.#schedule([this.#drawingPatch(id, 'add', '', body)]);
  }

  updateDrawing(
    drawingId: string,
    removedNodeIds: readonly string[],
    changedNodes: Readonly<Record<string, DrawingNode>>,
    edgesToSet: readonly EdgeToSet[],
    edgesToRemove: readonly EdgeToRemove[]
  ): void {
    const object = this.#document.getObjects().get(drawingId);
    const stored = (object?.type === this.drawingType ? object.properties?.nodes : undefined) as
      Table<DrawingNode> | undefined;
    const p = (op: ObjectPatch['op'], path: string, value: unknown) =>
      this.#drawingPatch(drawingId, op, path, value);
    const patches: ObjectPatch[] = [];
    for (const id of removedNodeIds) patches.push(p('remove', `/nodes/${id}`, null));
    for (const [id, node] of Object.entries(changedNodes)) {
      const before = isTable(stored) ? tableGet(stored, id) : undefined;
      if (!before) {
        patches.push(p('add', `/nodes/${id}`, node));
        continue;
      }
      // An existing node: only the members that change, so that two clients editing
      // one drawing keep each other's edits.
      patches.push(...nodeMemberPatches(p, id, before, node));
    }
    for (const edge of edgesToSet) {
      const key = edgeKey(edge.from, edge.to);
      // Curve offsets are stored relative to the key's order.
      const forward = key.startsWith(`${edge.from}>`) && edge.from !== edge.to;
      const value: DrawingEdge = {};
      if (edge.width !== undefined) value.width = edge.width;
      if (edge.lineType !== undefined) value.lineType = edge.lineType;
      const [cp1, cp2] = forward ? [edge.cp1, edge.cp2] : [edge.cp2, edge.cp1];
      if (cp1 !== undefined) value.cp1 = cp1;
      if (cp2 !== undefined) value.cp2 = cp2;
      patches.push(p('add', `/edges/${key}`, value));
    }
    for (const edge of edgesToRemove) {
      patches.push(p('remove', `/edges/${edgeKey(edge.from, edge.to)}`, null));
      if (edge.storedInNode !== undefined) {
        patches.push(p('remove', `/nodes/${edge.from}/n`, null));
        patches.push(p('remove', `/nodes/${edge.to}/n`, null));
      }
    }
    this.#schedule(patches);
  }

  setNodeElevation(drawingId: string, nodeId: string, elevation: number): void {
    this.#schedule([this.#drawingPatch(drawingId, 'add', `/nodes/${nodeId}/elevation`, elevation)]);
  }

  setNodePump(drawingId: string, nodeId: string, on: boolean): void {
    this.#schedule([
      on
        ? this.#drawingPatch(drawingId, 'add', `/nodes/${nodeId}/pump`, true)
        : this.#drawingPatch(drawingId, 'remove', `/nodes/${nodeId}/pump`, null)
    ]);
  }

  #onCanvas(type: string): DocumentObject[] {
    return this.#document
      .getObjectsByType(type)
      .filter((o) => o.type === type && o.properties?.canvasId === this.canvasId);
  }

  getObjects(): SymbolObject[] {
    const out: SymbolObject[] = [];
    for (const object of this.#onCanvas(this.objectType)) {
      const properties = object.properties as Props;
      if (properties['deleted'] === true) continue;
      const position = properties['position'] as Position | undefined;
      if (this.#onMap && position && typeof position === 'object') {
        const completed = complete_xy(position);
        if (completed !== position) {
          out.push({ ...object, properties: { ...properties, position: completed } });
          continue;
        }
      }
      out.push(object);
    }
    return out;
  }

  getDrawings(): DrawingObject[] {
    return this.#onCanvas(this.drawingType).map((object) => {
      const properties = object.properties as DrawingProperties;
      // The same stored body gives the same read body, so renderers can cache by it.
      let read = this.#read.get(properties);
      if (!read) {
        read = this.#readEdited(properties) ?? this.#readWhole(properties);
        this.#read.set(properties, read);
      }
      return { ...object, properties: read };
    });
  }

  /**
   * A drawing read member by member: edges held in a node's `n` are listed after the
   * stored ones, and on the map every node has its x and y. Where nothing needs that, the
   * read body holds the stored node and edge maps themselves.
   */
  #readWhole(properties: DrawingProperties): DrawingProperties {
    const storedNodes = isTable(properties.nodes) ? properties.nodes : {};
    const storedEdges = isTable(properties.edges) ? properties.edges : {};
    let edges: Record<string, DrawingEdge> | undefined;
    const nodes: Record<string, DrawingNode> = {};
    let compact = false;
    let completed = false;
    for (const [id, node] of tableEntries(storedNodes)) {
      if (typeof node?.n === 'string') {
        edges ??= Object.fromEntries(tableEntries(storedEdges));
        edges[edgeKey(id, node.n)] = { storedInNode: id };
        compact = true;
      }
      if (this.#onMap) {
        const read = complete_xy(node as Position) as DrawingNode;
        if (read !== node) completed = true;
        nodes[id] = read;
      }
    }
    const shared = !compact && !completed && isTable(properties.nodes) && isTable(properties.edges);
    const read = shared
      ? { ...properties, nodes: storedNodes, edges: storedEdges }
      : {
          ...properties,
          nodes: completed ? nodes : storedNodes,
          edges: edges ?? Object.fromEntries(tableEntries(storedEdges))
        };
    if (compact) this.#compactReads.add(read);
    else {
      const change = this.#changeOf(properties);
      if (change) noteDrawingChange(read, change);
    }
    if (shared) this.#sharedReads.add(read);
    return read;
  }

  /**
   * A drawing patched from one read before, whose read body held the stored maps: the
   * new one holds the new stored maps, read only where the edit named a node (a node
   * that now holds an edge in `n` or lacks its x and y on the map is read whole).
   */
  #readEdited(properties: DrawingProperties): DrawingProperties | undefined {
    const change = this.#changeOf(properties);
    if (!change || !this.#sharedReads.has(change.from)) return undefined;
    const nodes = properties.nodes;
    if (!isTable(nodes) || !isTable(properties.edges)) return undefined;
    for (const id of change.nodes) {
      if (!tableHas(nodes, id)) continue;
      const node: unknown = tableGet(nodes, id);
      if (node === null || typeof node !== 'object') {
        if (this.#onMap) return undefined;
        continue;
      }
      if (typeof (node as DrawingNode).n === 'string') return undefined;
      if (this.#onMap && complete_xy(node as Position) !== node) return undefined;
    }
    const read = { ...properties };
    noteDrawingChange(read, change);
    this.#sharedReads.add(read);
    return read;
  }

  /**
   * What changed since the body read before, when the stored body was patched from that
   * one's: the nodes and edge keys the patches named.
   */
  #changeOf(stored: object): DrawingChange | undefined {
    const derivation = derivationOf(stored);
    if (!derivation) return undefined;
    const from = this.#read.get(derivation.from);
    if (!from || this.#compactReads.has(from)) return undefined;
    const nodes: string[] = [];
    const edges: DrawingEdgeChange[] = [];
    for (const { op, path } of derivation.operations) {
      // Moves and copies name a second path: left to a comparison of the bodies.
      if (op !== 'add' && op !== 'remove' && op !== 'replace') return undefined;
      const segments = path.split('/').map(unescapePointer);
      // The whole body replaced: nothing to say but that everything changed.
      if (segments.length < 2) return undefined;
      const [, member, name] = segments;
      if (member !== 'nodes' && member !== 'edges') continue;
      // The whole node or edge map replaced: likewise.
      if (name === undefined) return undefined;
      if (member === 'nodes') nodes.push(name);
      else edges.push({ key: name, removed: op === 'remove' && segments.length === 3 });
    }
    return { from, nodes, edges };
  }

  nextMarkerValues(): Map<string, string> {
    const used = new Map<string, string[]>();
    for (const object of this.#onCanvas(this.objectType)) {
      const properties = object.properties as Props;
      const value = properties['markerValue'];
      if (properties['deleted'] === true || typeof value !== 'string' || value === '') continue;
      const type = String(properties['type']);
      const list = used.get(type);
      if (list) list.push(value);
      else used.set(type, [value]);
    }
    const out = new Map<string, string>();
    for (const type of markerTypes())
      out.set(type.id, type.nextMarkerValue!(used.get(type.id) ?? []).markerValue);
    return out;
  }

  getCaptionSuggestions(objectType: string): string[] {
    const suggestions = this.#suggestions(objectType);
    if (suggestions.length === 0) return [];
    const taken = new Set<string>();
    for (const object of this.#document.getObjectsByType(this.objectType)) {
      const properties = object.properties as Props;
      if (properties['deleted'] === true || properties['type'] !== objectType) continue;
      if (typeof properties['caption'] === 'string') taken.add(properties['caption']);
    }
    return suggestions.filter((caption) => !taken.has(caption));
  }

  commit(): void {
    this.#document.commit();
  }
}

const unescapePointer = (s: string) => s.replace(/~1/g, '/').replace(/~0/g, '~');

/** One edge key an edit named: set (added or changed) or removed. */
export interface DrawingEdgeChange {
  key: string;
  removed: boolean;
}

/**
 * What changed between two read bodies of one drawing: the node ids and edge keys the
 * edit named, the edges in the order it set and removed them. Set only where the read
 * body lists its edges in the stored order (none is held in a node's `n`).
 */
export interface DrawingChange {
  from: DrawingProperties;
  nodes: readonly string[];
  edges: readonly DrawingEdgeChange[];
}

/** Where a read body holds its change (a property that is neither listed, copied nor compared). */
const DRAWING_CHANGE = Symbol('drawing change');

type Changed = { [DRAWING_CHANGE]?: DrawingChange | undefined };

function noteDrawingChange(read: DrawingProperties, change: DrawingChange): void {
  // The body before forgets its change: a chain would keep every earlier body alive.
  const before = change.from as Changed;
  if (before[DRAWING_CHANGE]) before[DRAWING_CHANGE] = undefined;
  Object.defineProperty(read, DRAWING_CHANGE, { value: change, writable: true });
}

/** What changed since the read body before this one, when the drawing model knows. */
export function drawingChangeOf(read: unknown): DrawingChange | undefined {
  return read !== null && typeof read === 'object' ? (read as Changed)[DRAWING_CHANGE] : undefined;
}

type NodePatch = (op: ObjectPatch['op'], path: string, value: unknown) => ObjectPatch;

function nodeMemberPatches(
  p: NodePatch,
  id: string,
  before: DrawingNode,
  after: DrawingNode
): ObjectPatch[] {
  const out: ObjectPatch[] = [];
  const at = (member: string) => `/nodes/${id}/${member}`;
  const moved = after.x !== before.x || after.y !== before.y;
  if (after.x !== undefined && after.x !== before.x) out.push(p('add', at('x'), after.x));
  if (after.y !== undefined && after.y !== before.y) out.push(p('add', at('y'), after.y));
  if (after.show !== undefined) {
    if (after.show !== before.show) out.push(p('add', at('show'), after.show));
  } else if (before.show !== undefined) out.push(p('remove', at('show'), null));
  if (after.n !== undefined && after.n !== before.n) out.push(p('add', at('n'), after.n));
  if (before.elevation !== undefined) {
    // A moved node's elevation no longer holds; the backfill measures it again.
    if (after.elevation === undefined || (moved && same(after.elevation, before.elevation)))
      out.push(p('remove', at('elevation'), null));
  }
  if (after.elevation !== undefined && !same(after.elevation, before.elevation))
    out.push(p('add', at('elevation'), after.elevation));
  return out;
}
