// Room rule: the model imports the catalogue room, and only types (import type) of sync.
// Mission document objects and the one way they change: JSON Patch operations
// addressed to single objects, applied atomically per call.
import { applyOperation, type Operation } from 'fast-json-patch';
import { v5 as uuidv5 } from 'uuid';
import { SharedMap } from './sharedMap';

/** Change metadata: mirrors the property tree; each node holds the latest committed time and seq. */
export interface MetaNode {
  _at?: string;
  _seq?: number;
  [segment: string]: MetaNode | string | number | undefined;
}

export interface DocumentObject {
  id: string;
  type: string;
  // eslint-disable-next-line @typescript-eslint/no-explicit-any
  properties: any;
  _meta?: MetaNode;
}

export type PatchOp = 'add' | 'remove' | 'replace';

export interface ObjectPatch {
  object_id: string;
  object_type: string;
  op: PatchOp;
  path: string;
  value: unknown;
}

export type ObjectMap = Map<string, DocumentObject>;

/** The time and sequence number of one committed change. */
export interface CommittedStamp {
  change_at: string;
  seq: number;
}

export class ObjectTypeMismatch extends Error {
  override readonly name = 'ObjectTypeMismatch';
  constructor(patchType: string, objectType: string) {
    super(`Object type mismatch: ${patchType} !== ${objectType}`);
  }
}

const PROTOTYPE_BANNED =
  'JSON-Patch: modifying `__proto__` or `constructor/prototype` prop is banned for security reasons';

/**
 * A value cloned as JSON data, as writing it out as JSON text and reading it back
 * would: undefined members disappear, toJSON is honoured (dates become text), an
 * absent value becomes null, non-finite numbers become null.
 */
export function cloneAsJson(value: unknown): unknown {
  if (value === undefined) return null;
  // Texts and flags, the most of what edits write, are their own copies.
  if (typeof value === 'string' || typeof value === 'boolean') return value;
  return cloneValue(value, '', []);
}

function cloneValue(value: unknown, key: string, ancestors: object[]): unknown {
  if (
    value !== null &&
    typeof value === 'object' &&
    typeof (value as { toJSON?: unknown }).toJSON === 'function'
  )
    value = (value as { toJSON: (k: string) => unknown }).toJSON(key);
  switch (typeof value) {
    case 'string':
    case 'boolean':
      return value;
    case 'number':
      return Number.isFinite(value) ? (value === 0 ? 0 : value) : null;
    case 'bigint':
      throw new TypeError('Do not know how to serialize a BigInt');
    case 'object': {
      if (value === null) return null;
      if (ancestors.includes(value)) throw new TypeError('Converting circular structure to JSON');
      ancestors.push(value);
      let out: unknown;
      if (Array.isArray(value)) {
        const list: unknown[] = new Array(value.length);
        for (let i = 0; i < value.length; i++) {
          const item: unknown = value[i];
          list[i] = isSkipped(item) ? null : cloneValue(item, String(i), ancestors);
        }
        out = list;
      } else if (value instanceof Number || value instanceof String || value instanceof Boolean) {
        out = cloneValue(value.valueOf(), key, ancestors);
      } else {
        const record: Record<string, unknown> = {};
        for (const name of Object.keys(value)) {
          const member = (value as Record<string, unknown>)[name];
          if (!isSkipped(member)) record[name] = cloneValue(member, name, ancestors);
        }
        out = record;
      }
      ancestors.pop();
      return out;
    }
    default:
      return undefined;
  }
}

/** A deep copy of values that are already JSON data (as a JSON round trip gives, only faster). */
export function copyJsonData<T>(value: T): T {
  if (value === null || typeof value !== 'object') return value;
  if (value instanceof SharedMap)
    return SharedMap.fromEntries(
      value.entryList().map(([k, v]) => [k, copyJsonData(v)] as const)
    ) as T;
  if (Array.isArray(value)) {
    const list = new Array(value.length);
    for (let i = 0; i < value.length; i++) list[i] = copyJsonData(value[i]);
    return list as T;
  }
  const out: Record<string, unknown> = {};
  for (const key in value) {
    if (Object.hasOwn(value, key)) out[key] = copyJsonData((value as Record<string, unknown>)[key]);
  }
  return out as T;
}

/**
 * Whether two values of JSON data are equal, members in the same order; shared maps
 * are compared without walking what they share.
 */
export function sameJsonData(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (a === null || b === null || typeof a !== 'object' || typeof b !== 'object') return false;
  if (a instanceof SharedMap || b instanceof SharedMap) {
    if (a instanceof SharedMap && b instanceof SharedMap) return a.sameAs(b, sameJsonData);
    const x = a instanceof SharedMap ? a.entryList() : Object.entries(a);
    const y = b instanceof SharedMap ? b.entryList() : Object.entries(b);
    return (
      x.length === y.length && x.every(([k, v], i) => k === y[i]![0] && sameJsonData(v, y[i]![1]))
    );
  }
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  if (Array.isArray(a)) {
    const list = b as unknown[];
    return a.length === list.length && a.every((v, i) => sameJsonData(v, list[i]));
  }
  const x = Object.keys(a);
  const y = Object.keys(b);
  if (x.length !== y.length) return false;
  for (let i = 0; i < x.length; i++) {
    const k = x[i]!;
    if (k !== y[i]) return false;
    if (!sameJsonData((a as Record<string, unknown>)[k], (b as Record<string, unknown>)[k]))
      return false;
  }
  return true;
}

const isSkipped = (v: unknown) =>
  v === undefined || typeof v === 'function' || typeof v === 'symbol';

/** Path segments of a JSON Pointer, empty ones dropped, as written (no unescaping). */
export const pathSegments = (path: string): string[] => path.split('/').filter((s) => s !== '');

type Container = Record<string, unknown> | unknown[] | SharedMap<unknown>;

const isContainer = (v: unknown): v is Container => v !== null && typeof v === 'object';
const unescapeSegment = (s: string) =>
  s.indexOf('~') === -1 ? s : s.replace(/~1/g, '/').replace(/~0/g, '~');
const ARRAY_INDEX = /^(0|[1-9][0-9]*)$/;

/** A validation failure, named as RFC 6902 validators name them. */
export class PatchFailure extends Error {
  readonly operation: Operation;
  constructor(message: string, name: string, operation: Operation) {
    super(message);
    this.name = name;
    this.operation = operation;
  }
}

const unresolvable = (op: Operation) =>
  new PatchFailure(
    'Cannot perform the operation at a path that does not exist',
    'OPERATION_PATH_UNRESOLVABLE',
    op
  );
const cannotAdd = (op: Operation) =>
  new PatchFailure(
    'Cannot perform an `add` operation at the desired path',
    'OPERATION_PATH_CANNOT_ADD',
    op
  );

function checkPrototypeSegments(segments: string[]): void {
  for (let i = 0; i < segments.length; i++) {
    const s = segments[i];
    if (s === '__proto__' || (s === 'prototype' && i > 0 && segments[i - 1] === 'constructor'))
      throw new TypeError(PROTOTYPE_BANNED);
  }
}

/** The member of a container by segment, own members only. */
function child(container: Container, key: string): unknown {
  if (Array.isArray(container)) return ARRAY_INDEX.test(key) ? container[Number(key)] : undefined;
  if (container instanceof SharedMap) return container.get(key);
  return Object.hasOwn(container, key) ? container[key] : undefined;
}

function hasMember(record: Record<string, unknown> | SharedMap<unknown>, key: string): boolean {
  return record instanceof SharedMap ? record.has(key) : Object.hasOwn(record, key);
}

/** One RFC 6902 operation with the document's rules; the body changes in place. */
export interface AppliedOperation {
  body: unknown;
  applied: boolean;
}

/**
 * Applies one operation under RFC 6902 with validation: a "remove" of a path that
 * does not resolve is skipped, an "add" below missing (or null) parents creates them
 * as empty objects (two or more segments) and is tried once more, every other failure
 * is thrown before the body changes. With copyPath, the containers along the path are
 * copied first, so the body passed in is left as it was.
 */
export function applyJsonPatchOperation(
  body: unknown,
  operation: Operation,
  copyPath = false
): AppliedOperation {
  return applyOnce(body, operation, copyPath, false);
}

/**
 * The containers an apply may write into: the copies made so far (a later operation
 * writes into them instead of copying them again, so a change of many members of one
 * large container copies it once, not once per member) and, in a batch, the copies
 * earlier changes of the batch made. Writes into those are journalled, so that a change
 * that fails is taken back.
 */
interface Writing {
  copies: Set<object>;
  /**
   * Every container of the body was made by the replay under way and no one has read it:
   * written in place, each write journalled.
   */
  inPlace?: boolean;
  /**
   * The body's members held as shared maps (a drawing's node and edge maps): copied
   * into one when first written while they hold `SHARE_FROM` members or more, written
   * from then on as one.
   */
  shared?: ReadonlySet<string>;
  /** In a batch: the copies made by this change (the others are the batch's). */
  fresh?: Set<object>;
  journal?: Undo[];
  /** The journalled records whose member order this change has noted. */
  ordered?: Set<object>;
}

/**
 * A member as it was before a change wrote it, an array's items, or a record's member
 * order (noted before its first removal, which a taken-back removal would otherwise
 * move to the end).
 */
type Undo =
  | {
      record: Record<string, unknown> | SharedMap<unknown>;
      key: string;
      had: boolean;
      old: unknown;
    }
  | { list: unknown[]; items: unknown[] }
  | { record: Record<string, unknown> | SharedMap<unknown>; order: string[] };

/**
 * Whether a write into `c` must be journalled: every write of a change applied in place,
 * and one into a container an earlier change of the batch copied.
 */
const journalled = (w: Writing | undefined, c: object): w is Writing & { journal: Undo[] } =>
  w?.journal !== undefined && (w.inPlace === true || (w.copies.has(c) && !w.fresh!.has(c)));

function setMember(
  w: Writing | undefined,
  record: Record<string, unknown> | SharedMap<unknown>,
  key: string,
  value: unknown
) {
  if (journalled(w, record)) {
    const had = hasMember(record, key);
    w.journal.push({ record, key, had, old: had ? child(record, key) : undefined });
  }
  if (record instanceof SharedMap) record.set(key, value);
  else record[key] = value;
}

function deleteMember(
  w: Writing | undefined,
  record: Record<string, unknown> | SharedMap<unknown>,
  key: string
) {
  if (journalled(w, record)) {
    const ordered = (w.ordered ??= new Set());
    if (!ordered.has(record)) {
      ordered.add(record);
      w.journal.push({
        record,
        order: record instanceof SharedMap ? [...record.keys()] : Object.keys(record)
      });
    }
    w.journal.push({ record, key, had: true, old: child(record, key) });
  }
  if (record instanceof SharedMap) record.delete(key);
  else delete record[key];
}

function touchList(w: Writing | undefined, list: unknown[]) {
  if (journalled(w, list)) w.journal.push({ list, items: list.slice() });
}

function undo(journal: readonly Undo[]): void {
  for (let i = journal.length - 1; i >= 0; i--) {
    const u = journal[i]!;
    if ('list' in u) {
      u.list.length = 0;
      u.list.push(...u.items);
    } else if ('order' in u) {
      // The members are those of the noted order again; put each back in its place.
      const record = u.record;
      for (const key of u.order) {
        if (record instanceof SharedMap) {
          const value = record.get(key);
          record.delete(key);
          record.set(key, value);
        } else {
          const value = record[key];
          delete record[key];
          record[key] = value;
        }
      }
    } else if (u.record instanceof SharedMap) {
      if (u.had) u.record.set(u.key, u.old);
      else u.record.delete(u.key);
    } else if (u.had) u.record[u.key] = u.old;
    else delete u.record[u.key];
  }
}

function applyOnce(
  body: unknown,
  operation: Operation,
  copyPath: boolean,
  retried: boolean,
  w?: Writing
): AppliedOperation {
  const { op, path } = operation;
  if (op !== 'add' && op !== 'remove' && op !== 'replace') {
    const target = copyPath ? cloneAsJson(body) : body;
    return { body: applyOperation(target, operation, true, true, true).newDocument, applied: true };
  }
  if (path === '') {
    if (op === 'remove') return { body: null, applied: true };
    return { body: operation.value, applied: true };
  }
  if (path[0] !== '/')
    throw new PatchFailure(
      'Operation `path` property must start with "/"',
      'OPERATION_PATH_INVALID',
      operation
    );
  const raw = path.split('/');
  const keys: string[] = new Array(raw.length - 1);
  for (let i = 1; i < raw.length; i++) keys[i - 1] = unescapeSegment(raw[i]!);
  checkPrototypeSegments(keys);

  const root = copyPath && isContainer(body) ? own(body, w) : body;
  // Walk to the parent, copying each container on the way when asked.
  let parent: unknown = root;
  let missingAt = -1;
  for (let i = 0; i < keys.length - 1; i++) {
    if (!isContainer(parent)) {
      missingAt = i;
      break;
    }
    let next = child(parent, keys[i]!);
    if (!isContainer(next)) {
      missingAt = i;
      break;
    }
    if (copyPath) {
      const copy = own(next, w, i === 0 && w?.shared?.has(keys[0]!) === true);
      if (copy !== next) {
        if (Array.isArray(parent)) {
          touchList(w, parent);
          parent[Number(keys[i])] = copy;
        } else setMember(w, parent, keys[i]!, copy);
      }
      next = copy;
    }
    parent = next;
  }
  if (missingAt !== -1 || !isContainer(parent)) {
    if (op === 'remove') return { body, applied: false };
    if (op === 'replace') throw unresolvable(operation);
    // An add below missing parents: create them (two or more segments, as written) and
    // try once more. Segments are created unescaped, so a parent whose name holds "~0"
    // or "~1", or one that is not an object (a text member), is still missing then.
    const segments = pathSegments(path);
    if (retried || segments.length < 2 || !isContainer(root)) throw cannotAdd(operation);
    const start = copyPath ? root : cloneForFixup(root);
    let node = start as Record<string, unknown> | SharedMap<unknown>;
    for (const [depth, segment] of segments.slice(0, -1).entries()) {
      if (!isContainer(node)) throw cannotAdd(operation);
      const member = child(node, segment);
      if (!hasMember(node, segment) || member === null) {
        const made = {};
        if (copyPath) {
          w?.copies.add(made);
          w?.fresh?.add(made);
        }
        setMember(w, node, segment, made);
      } else if (copyPath && isContainer(member)) {
        const copy = own(member, w, depth === 0 && w?.shared?.has(segment) === true);
        if (copy !== member) setMember(w, node, segment, copy);
      }
      node = child(node, segment) as Record<string, unknown> | SharedMap<unknown>;
    }
    return applyOnce(start, operation, false, true, w);
  }

  const key = keys[keys.length - 1]!;
  if (Array.isArray(parent)) {
    const length = parent.length;
    if (op === 'add' && key === '-') {
      touchList(w, parent);
      parent.push(operation.value);
      return { body: root, applied: true };
    }
    // A member that is not an index does not resolve in an array: nothing to remove.
    if (!ARRAY_INDEX.test(key) && op === 'remove') return { body, applied: false };
    if (!ARRAY_INDEX.test(key))
      throw new PatchFailure(
        'Expected an unsigned base-10 integer value, making the new referenced value the array element with the zero-based index',
        'OPERATION_PATH_ILLEGAL_ARRAY_INDEX',
        operation
      );
    const index = Number(key);
    if (op === 'add') {
      if (index > length)
        throw new PatchFailure(
          'The specified index MUST NOT be greater than the number of elements in the array',
          'OPERATION_VALUE_OUT_OF_BOUNDS',
          operation
        );
      touchList(w, parent);
      parent.splice(index, 0, operation.value);
    } else if (index >= length) {
      if (op === 'remove') return { body, applied: false };
      throw unresolvable(operation);
    } else {
      touchList(w, parent);
      if (op === 'remove') parent.splice(index, 1);
      else parent[index] = operation.value;
    }
    return { body: root, applied: true };
  }
  const record = parent as Record<string, unknown> | SharedMap<unknown>;
  if (op === 'add') setMember(w, record, key, operation.value);
  else if (!hasMember(record, key)) {
    if (op === 'remove') return { body, applied: false };
    throw unresolvable(operation);
  } else if (op === 'remove') deleteMember(w, record, key);
  else setMember(w, record, key, operation.value);
  return { body: root, applied: true };
}

/**
 * The container to write into: a copy made earlier (for the object, or in the batch), or
 * a new copy; with `shared`, a plain object's copy is a shared map.
 */
function own(container: Container, w: Writing | undefined, shared = false): Container {
  if (w?.inPlace === true || w?.copies.has(container)) return container;
  const copy = shallow(container, shared);
  w?.copies.add(copy);
  w?.fresh?.add(copy);
  return copy;
}

function shallow(container: Container, shared: boolean): Container {
  if (Array.isArray(container)) return container.slice();
  if (container instanceof SharedMap) return container.copyToWrite();
  return shared && holdsAtLeast(container, SHARE_FROM)
    ? SharedMap.fromRecord(container)
    : { ...container };
}

/**
 * The size from which a drawing's node or edge map is held as a shared map: a smaller
 * one is copied whole at less cost than a shared map's writes and reads.
 */
export const SHARE_FROM = 256;

function holdsAtLeast(record: Record<string, unknown>, count: number): boolean {
  let n = 0;
  for (const key in record) if (Object.hasOwn(record, key) && ++n >= count) return true;
  return false;
}

/** An in-place add below missing parents works on the body itself. */
const cloneForFixup = (root: unknown) => root;

function stamp(node: MetaNode, change: CommittedStamp): void {
  if (node._at === undefined || change.change_at > node._at) node._at = change.change_at;
  if (node._seq === undefined || change.seq > node._seq) node._seq = change.seq;
}

function markMeta(object: DocumentObject, path: string, change: CommittedStamp): void {
  const root = (object._meta ??= {});
  let node = root;
  // The path's segments, read in place (a replay marks one path per patch).
  const length = path.length;
  let start = 0;
  while (start < length) {
    let end = path.indexOf('/', start);
    if (end === -1) end = length;
    if (end > start) {
      const segment = path.slice(start, end);
      const child = node[segment];
      if (child === undefined || typeof child !== 'object') {
        const made: MetaNode = { _at: change.change_at, _seq: change.seq };
        node[segment] = made;
        node = made;
      } else {
        stamp(child, change);
        node = child;
      }
    }
    start = end + 1;
  }
  stamp(root, change);
}

interface Group {
  id: string;
  type: string;
  existing: DocumentObject | undefined;
  operations: Operation[];
}

/**
 * Copies an apply makes that later applies of the same batch may write into instead of
 * copying them again: for changes applied one after another to objects no one reads
 * in between (a replay, the view made again), so that each body is copied once per
 * batch, not once per change. A batch ends when the objects are read.
 */
export class PatchBatch {
  readonly copies = new Set<object>();
}

/**
 * Applies the patches to the objects in place, atomically: either every patch is
 * applied (objects that did not exist are created) or the map is left as it was
 * and the error is thrown. With a committed change's stamp, `_meta` is updated.
 * Bodies are not changed in place but replaced by copies, except the copies made
 * earlier in `batch`.
 */
export function applyObjectPatches(
  objects: ObjectMap,
  patches: readonly ObjectPatch[],
  change?: CommittedStamp,
  batch?: PatchBatch
): void {
  // The objects in the order first named; a change names few, found by a look along
  // the list until it is long.
  const groups: Group[] = [];
  let byId: Map<string, Group> | undefined;
  for (const patch of patches) {
    const id = patch.object_id;
    let group: Group | undefined;
    if (byId) group = byId.get(id);
    else
      for (let i = 0; i < groups.length; i++)
        if (groups[i]!.id === id) {
          group = groups[i];
          break;
        }
    if (!group) {
      const existing = objects.get(id);
      group = { id, type: existing?.type ?? patch.object_type, existing, operations: [] };
      groups.push(group);
      if (byId) byId.set(id, group);
      else if (groups.length > 8) byId = new Map(groups.map((g) => [g.id, g]));
    }
    if (group.type !== patch.object_type)
      throw new ObjectTypeMismatch(patch.object_type, group.type);
    group.operations.push({
      op: patch.op,
      path: patch.path,
      value: cloneAsJson(patch.value)
    } as Operation);
  }

  // Every operation works on copies of the containers along its path (or on the batch's
  // copies, its writes journalled), so a failure anywhere leaves every object as it was.
  const results: {
    group: Group;
    body: unknown;
    applied: string[];
    operations: BodyOperation[];
  }[] = [];
  const w: Writing = batch
    ? { copies: batch.copies, fresh: new Set(), journal: [] }
    : { copies: new Set() };
  try {
    for (const group of groups) {
      w.shared = SHARED_MEMBERS.get(group.type);
      let body: unknown = group.existing ? group.existing.properties : {};
      const applied: string[] = [];
      const operations: BodyOperation[] = [];
      for (const operation of group.operations) {
        const result = applyOnce(body, operation, true, false, w);
        body = result.body;
        if (result.applied) {
          applied.push(operation.path);
          operations.push({ op: operation.op, path: operation.path });
        }
      }
      results.push({ group, body, applied, operations });
    }
  } catch (error) {
    if (w.journal) undo(w.journal);
    for (const copy of w.fresh ?? []) w.copies.delete(copy);
    throw error;
  }
  for (const { group, body, applied, operations } of results) {
    let object = group.existing;
    if (object) {
      if (NOTED_TYPES.has(object.type)) {
        // A body the batch copied before was written in place: its note goes on.
        if (body === object.properties) derivationOf(body)?.operations.push(...operations);
        else noteDerivation(body, object.properties, operations);
      }
      object.properties = body;
    } else {
      object = { id: group.id, type: group.type, properties: body };
      objects.set(group.id, object);
    }
    if (change) for (const path of applied) markMeta(object, path, change);
  }
}

/** A patch of a committed change, as the replica reads it from the store. */
export interface CommittedPatch extends ObjectPatch {
  seq: number;
  change_at: string;
}

/** An object a replay's changes named: its record, and whether the replay made its body. */
interface Named {
  record: DocumentObject | undefined;
  /** The type the last patch naming it gave. */
  type: string;
  /** The object did not exist when the replay began: its body is the replay's own. */
  made: boolean;
}

/** What an in-place change did to records, to take it back if it fails. */
interface Replaying {
  w: Writing & { journal: Undo[] };
  /** Pairs of a record and the body it had before the change replaced it. */
  replaced: (DocumentObject | unknown)[];
  /** The objects the change created. */
  created: Named[];
  /** Pairs of a record and a path the change applied, stamped once it succeeded. */
  applied: (DocumentObject | string)[];
}

/**
 * Replays committed changes (their rows in order, each change's rows together) into the
 * objects, as applyObjectPatches would apply them one after another with one batch
 * and their stamps: a change that fails is left out whole and handed to `failed`.
 * Changes that name only objects the replay made (a document replayed from its
 * beginning) are written into those bodies in place, since no one has read them yet:
 * no copies, no groups, each write journalled for a change that fails. Answers the
 * objects the changes named, in the order first named, with the type last named.
 */
export function replayCommitted(
  objects: ObjectMap,
  rows: readonly CommittedPatch[],
  batch: PatchBatch,
  failed: (seq: number, error: unknown) => void
): ReadonlyMap<string, { readonly type: string }> {
  const named = new Map<string, Named>();
  const replaying: Replaying = {
    w: { copies: batch.copies, inPlace: true, journal: [] },
    replaced: [],
    created: [],
    applied: []
  };
  const entries: Named[] = [];
  let lastId: string | undefined;
  let lastEntry: Named | undefined;
  let start = 0;
  while (start < rows.length) {
    const first = rows[start]!;
    let end = start + 1;
    while (end < rows.length && rows[end]!.seq === first.seq) end++;
    let inPlace = true;
    for (let i = start; i < end; i++) {
      const row = rows[i]!;
      // A change's rows mostly name one object: looked up once.
      let entry = row.object_id === lastId ? lastEntry : named.get(row.object_id);
      if (entry) entry.type = row.object_type;
      else {
        const record = objects.get(row.object_id);
        entry = { record, type: row.object_type, made: record === undefined };
        named.set(row.object_id, entry);
      }
      lastId = row.object_id;
      lastEntry = entry;
      if (!entry.made) inPlace = false;
      entries[i - start] = entry;
    }
    const stamp = { change_at: first.change_at, seq: first.seq };
    try {
      if (inPlace) applyInPlace(objects, rows, start, end, entries, stamp, replaying);
      else {
        applyObjectPatches(objects, rows.slice(start, end), stamp, batch);
        for (let i = start; i < end; i++)
          entries[i - start]!.record = objects.get(rows[i]!.object_id);
      }
    } catch (error) {
      failed(first.seq, error);
    }
    start = end;
  }
  return named;
}

/** One change of a replay on bodies the replay made, written in place; all or nothing. */
function applyInPlace(
  objects: ObjectMap,
  rows: readonly CommittedPatch[],
  start: number,
  end: number,
  entries: readonly Named[],
  stamp: CommittedStamp,
  r: Replaying
): void {
  const { w, replaced, created, applied } = r;
  try {
    for (let i = start; i < end; i++) {
      const row = rows[i]!;
      const entry = entries[i - start]!;
      let record = entry.record;
      if (!record) {
        record = { id: row.object_id, type: row.object_type, properties: {} };
        objects.set(record.id, record);
        entry.record = record;
        created.push(entry);
      } else if (record.type !== row.object_type)
        throw new ObjectTypeMismatch(row.object_type, record.type);
      const operation = {
        op: row.op,
        path: row.path,
        value: cloneAsJson(row.value)
      } as Operation;
      const before: unknown = record.properties;
      const result = applyOnce(before, operation, true, false, w);
      if (result.body !== before) {
        replaced.push(record, before);
        record.properties = result.body;
      }
      if (result.applied) applied.push(record, row.path);
    }
  } catch (error) {
    undo(w.journal);
    applied.length = 0;
    for (let k = replaced.length - 2; k >= 0; k -= 2)
      (replaced[k] as DocumentObject).properties = replaced[k + 1];
    for (const entry of created) {
      objects.delete(entry.record!.id);
      entry.record = undefined;
    }
    throw error;
  } finally {
    w.journal.length = 0;
    w.ordered = undefined;
    replaced.length = 0;
    created.length = 0;
  }
  for (let k = 0; k < applied.length; k += 2)
    markMeta(applied[k] as DocumentObject, applied[k + 1] as string, stamp);
  applied.length = 0;
}

export interface BodyOperation {
  op: string;
  path: string;
}

/** How a body was made: the operations applied, in order, to a copy of `from`. */
export interface Derivation {
  from: object;
  operations: BodyOperation[];
}

/**
 * Where a body notes how it was made (a symbol-keyed property that is neither listed,
 * copied by a spread, stored nor compared), so that readers of a large body can see
 * what an edit changed without comparing it member by member.
 */
const DERIVATION = Symbol('derivation');

/**
 * The types whose bodies note how they were made: the drawings, whose readers would
 * otherwise compare node and edge maps of thousands of members. Other bodies are small
 * and read whole; a note on each would cost every replay its definition and keep every
 * body's predecessor alive.
 */
const NOTED_TYPES: ReadonlySet<string> = new Set(['mapdrawing', 'floorplan-drawing']);

/** The members of a type's bodies held as shared maps in memory: a drawing's nodes and edges. */
const DRAWING_MAPS: ReadonlySet<string> = new Set(['nodes', 'edges']);
const SHARED_MEMBERS: ReadonlyMap<string, ReadonlySet<string>> = new Map([
  ['mapdrawing', DRAWING_MAPS],
  ['floorplan-drawing', DRAWING_MAPS]
]);

type Derived = { [DERIVATION]?: Derivation | undefined };

/** How the body was made from the one before it, when the patches made it. */
export function derivationOf(body: unknown): Derivation | undefined {
  return body !== null && typeof body === 'object' ? (body as Derived)[DERIVATION] : undefined;
}

function noteDerivation(body: unknown, from: unknown, operations: BodyOperation[]): void {
  if (body === from || !isContainer(body) || Array.isArray(body) || !isContainer(from)) return;
  if (!Object.isExtensible(body)) return;
  // The body before forgets how it was made: a chain would keep every earlier body alive.
  if ((from as Derived)[DERIVATION]) (from as Derived)[DERIVATION] = undefined;
  Object.defineProperty(body, DERIVATION, {
    value: { from, operations },
    writable: true,
    configurable: true
  });
}

/** The namespace of per-mission singletons: the information sheet, written plan, role nodes. */
export const DOCUMENT_OBJECT_NAMESPACE = 'd308d231-838f-4cc5-9343-9e223748ff53';
/** The namespace of the map objects of tracked resources. */
export const TRACKED_OBJECT_NAMESPACE = '7f3f2a4e-2c7b-4d0e-9c1a-5b8e6f1d2a30';

/** The document id as every client writes it into a name: lower case. */
const documentName = (documentId: string) => documentId.toLowerCase();

/** The id of a per-mission singleton: tail "information", "textplan" or "orgnode:<role>". */
export function documentObjectUuid(documentId: string, tail: string): string {
  return uuidv5(`${documentName(documentId)}/${tail}`, DOCUMENT_OBJECT_NAMESPACE);
}

/** The id of a tracked resource's map object. */
export function trackedObjectUuid(documentId: string, resourceId: string): string {
  return uuidv5(`${documentName(documentId)}/${resourceId}`, TRACKED_OBJECT_NAMESPACE);
}

export const informationSheetId = (documentId: string) =>
  documentObjectUuid(documentId, 'information');
export const textPlanId = (documentId: string) => documentObjectUuid(documentId, 'textplan');
export const orgNodeId = (documentId: string, role: string) =>
  documentObjectUuid(documentId, `orgnode:${role}`);

/** The key of the edge between two nodes: both ids in ascending order, joined by ">". */
export function edgeKey(a: string, b: string): string {
  return a < b ? `${a}>${b}` : `${b}>${a}`;
}

/** The two node ids of an edge key. */
export function edgeKeyNodes(key: string): [string, string] {
  const at = key.indexOf('>');
  return [key.slice(0, at), key.slice(at + 1)];
}
