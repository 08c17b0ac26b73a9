// The plain model of a document: its committed log replayed in seq order, each change
// applied whole or not at all (one that fails is left out), by fast-json-patch.
import { applyOperation, type Operation } from 'fast-json-patch';
import type { ObjectPatch } from '../../src/lib/mission/model/objects';

export interface ModelObject {
  type: string;
  properties: unknown;
}

/** The objects after one change, or undefined when the change does not apply. */
export function applyChange(
  objects: ReadonlyMap<string, ModelObject>,
  patches: readonly ObjectPatch[]
): Map<string, ModelObject> | undefined {
  const next = new Map(objects);
  const touched = new Set<string>();
  try {
    for (const patch of patches) {
      let object = next.get(patch.object_id);
      if (object && object.type !== patch.object_type) return undefined;
      if (!object || !touched.has(patch.object_id)) {
        object = object
          ? { type: object.type, properties: structuredClone(object.properties) }
          : { type: patch.object_type, properties: {} };
        touched.add(patch.object_id);
      }
      // The document rules skip a "remove" whose path does not resolve.
      if (patch.op === 'remove' && !resolves(object.properties, patch.path)) {
        next.set(patch.object_id, object);
        continue;
      }
      const operation = {
        op: patch.op,
        path: patch.path,
        value: structuredClone(patch.value)
      } as Operation;
      object.properties = applyOperation(object.properties, operation, true, true).newDocument;
      next.set(patch.object_id, object);
    }
  } catch {
    return undefined;
  }
  return next;
}

function resolves(body: unknown, path: string): boolean {
  let at: unknown = body;
  for (const raw of path.split('/').slice(1)) {
    const key = raw.replace(/~1/g, '/').replace(/~0/g, '~');
    if (at === null || typeof at !== 'object' || !Object.hasOwn(at, key)) return false;
    at = (at as Record<string, unknown>)[key];
  }
  return true;
}

export function replay(
  log: readonly { patches: readonly ObjectPatch[] }[]
): Map<string, ModelObject> {
  let objects = new Map<string, ModelObject>();
  for (const change of log) objects = applyChange(objects, change.patches) ?? objects;
  return objects;
}

/** A map of objects as plain sorted JSON, without change metadata, to compare views. */
export function canonical(
  objects: ReadonlyMap<string, { type: string; properties: unknown }>
): string {
  const sort = (value: unknown): unknown => {
    if (Array.isArray(value)) return value.map(sort);
    if (value && typeof value === 'object')
      return Object.fromEntries(
        Object.keys(value)
          .sort()
          .map((k) => [k, sort((value as Record<string, unknown>)[k])])
      );
    return value;
  };
  return JSON.stringify(
    [...objects]
      .sort((a, b) => (a[0] < b[0] ? -1 : 1))
      .map(([id, o]) => [id, o.type, sort(o.properties)])
  );
}
