// Mission document objects and the one way they change: JSON Patch operations
// addressed to single objects, applied atomically per call.
import { applyOperation, type Operation } from 'fast-json-patch';
import { v5 as uuidv5 } from 'uuid';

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

const isSkipped = (v: unknown) =>
  v === undefined || typeof v === 'function' || typeof v === 'symbol';

/** Path segments of a JSON Pointer, empty ones dropped, as written (no unescaping). */
export const pathSegments = (path: string): string[] => path.split('/').filter((s) => s !== '');

function checkPrototypeSegments(segments: string[]): void {
  for (let i = 0; i < segments.length; i++) {
    const s = segments[i];
    if (s === '__proto__' || (s === 'prototype' && i > 0 && segments[i - 1] === 'constructor'))
      throw new TypeError(PROTOTYPE_BANNED);
  }
}

/** An add that needs its parents created; raised only when asked not to create them. */
class NeedsParents extends Error {}

/** One RFC 6902 operation with the document's rules; the body changes in place. */
export interface AppliedOperation {
  body: unknown;
  applied: boolean;
}

/**
 * Applies one operation under RFC 6902 with validation: a "remove" of a path that
 * does not resolve is skipped, an "add" below missing parents creates them as
 * empty objects (two or more segments), every other failure is thrown.
 */
export function applyJsonPatchOperation(
  body: unknown,
  operation: Operation,
  createParents = true
): AppliedOperation {
  if (operation.path === '' && operation.op === 'add')
    return { body: operation.value, applied: true };
  try {
    return { body: applyOperation(body, operation, true, true, true).newDocument, applied: true };
  } catch (error) {
    const name = (error as { name?: string }).name;
    if (operation.op === 'remove' && name === 'OPERATION_PATH_UNRESOLVABLE')
      return { body, applied: false };
    // A missing parent reads as CANNOT_ADD, a null one as UNRESOLVABLE.
    if (
      operation.op !== 'add' ||
      (name !== 'OPERATION_PATH_CANNOT_ADD' && name !== 'OPERATION_PATH_UNRESOLVABLE')
    )
      throw error;
    if (!createParents) throw new NeedsParents();
    const segments = pathSegments(operation.path);
    if (segments.length < 2) throw error;
    checkPrototypeSegments(segments);
    let node = body as Record<string, unknown>;
    for (const segment of segments.slice(0, -1)) {
      if (node === null || typeof node !== 'object') throw error;
      if (!Object.hasOwn(node, segment) || node[segment] === null) node[segment] = {};
      node = node[segment] as Record<string, unknown>;
    }
    return { body: applyOperation(body, operation, true, true, true).newDocument, applied: true };
  }
}

function stamp(node: MetaNode, change: CommittedStamp): void {
  if (node._at === undefined || change.change_at > node._at) node._at = change.change_at;
  if (node._seq === undefined || change.seq > node._seq) node._seq = change.seq;
}

function markMeta(object: DocumentObject, path: string, change: CommittedStamp): void {
  const root = (object._meta ??= {});
  let node = root;
  for (const segment of pathSegments(path)) {
    let child = node[segment];
    if (child === undefined || typeof child !== 'object') {
      child = {};
      node[segment] = child;
    }
    stamp(child, change);
    node = child;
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
 * Applies the patches to the objects in place, atomically: either every patch is
 * applied (objects that did not exist are created) or the map is left as it was
 * and the error is thrown. With a committed change's stamp, `_meta` is updated.
 */
export function applyObjectPatches(
  objects: ObjectMap,
  patches: readonly ObjectPatch[],
  change?: CommittedStamp
): void {
  const groups = new Map<string, Group>();
  for (const patch of patches) {
    let group = groups.get(patch.object_id);
    if (!group) {
      const existing = objects.get(patch.object_id);
      group = {
        id: patch.object_id,
        type: existing?.type ?? patch.object_type,
        existing,
        operations: []
      };
      groups.set(patch.object_id, group);
    }
    if (group.type !== patch.object_type)
      throw new ObjectTypeMismatch(patch.object_type, group.type);
    group.operations.push({
      op: patch.op,
      path: patch.path,
      value: cloneAsJson(patch.value)
    } as Operation);
  }

  // The common change, one operation on one existing object, is applied in place:
  // validation refuses it before anything moves. Everything else works on copies.
  const only = patches.length === 1 ? groups.values().next().value : undefined;
  if (only?.existing && only.operations[0]) {
    const existing = only.existing;
    const operation = only.operations[0];
    {
      try {
        const result = applyJsonPatchOperation(existing.properties, operation, false);
        existing.properties = result.body;
        if (result.applied && change) markMeta(existing, operation.path, change);
        return;
      } catch (error) {
        if (!(error instanceof NeedsParents)) throw error;
      }
    }
  }

  const results: { group: Group; body: unknown; applied: string[] }[] = [];
  for (const group of groups.values()) {
    let body: unknown = group.existing ? cloneAsJson(group.existing.properties) : {};
    const applied: string[] = [];
    for (const operation of group.operations) {
      const result = applyJsonPatchOperation(body, operation);
      body = result.body;
      if (result.applied) applied.push(operation.path);
    }
    results.push({ group, body, applied });
  }
  for (const { group, body, applied } of results) {
    let object = group.existing;
    if (object) object.properties = body;
    else {
      object = { id: group.id, type: group.type, properties: body };
      objects.set(group.id, object);
    }
    if (change) for (const path of applied) markMeta(object, path, change);
  }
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
