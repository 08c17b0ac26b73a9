// Properties of patch application under the document rules, against fast-json-patch
// with the rules' few departures from RFC 6902 written out here on their own.
import fc from 'fast-check';
import { runs } from './runs';
import { applyOperation, type Operation } from 'fast-json-patch';
import { describe, expect, it } from 'vitest';
import {
  applyObjectPatches,
  PatchBatch,
  replayCommitted,
  type CommittedPatch,
  type ObjectMap,
  type ObjectPatch
} from '../../../src/lib/mission/model/objects';

const isContainer = (v: unknown): v is Record<string, unknown> =>
  v !== null && typeof v === 'object';

function resolves(body: unknown, path: string): boolean {
  let at: unknown = body;
  for (const raw of path.split('/').slice(1)) {
    const key = raw.replace(/~1/g, '/').replace(/~0/g, '~');
    if (!isContainer(at)) return false;
    if (
      Array.isArray(at)
        ? !/^(0|[1-9][0-9]*)$/.test(key) || Number(key) >= at.length
        : !Object.hasOwn(at, key)
    )
      return false;
    at = (at as Record<string, unknown>)[key];
  }
  return true;
}

/** One operation under RFC 6902 with validation (the parent must be an object or an array). */
function rfc(body: unknown, patch: ObjectPatch): unknown {
  const operation = {
    op: patch.op,
    path: patch.path,
    value: structuredClone(patch.value)
  } as Operation;
  const parent = patch.path.slice(0, patch.path.lastIndexOf('/'));
  if (!resolves(body, parent) || !isContainer(valueAt(body, parent)))
    throw new Error('the parent is not a container');
  const key = patch.path.slice(patch.path.lastIndexOf('/') + 1);
  if (Array.isArray(valueAt(body, parent)) && !/^(0|[1-9][0-9]*)$/.test(key))
    if (key !== '-' || patch.op !== 'add') throw new Error('not an index of the array');
  return applyOperation(structuredClone(body), operation, true, true, true).newDocument;
}

/** One operation under the rules: a remove of nothing skipped, missing parents of an add made. */
function oracleOperation(body: unknown, patch: ObjectPatch): unknown {
  if (patch.path === '') return patch.op === 'remove' ? null : structuredClone(patch.value);
  try {
    return rfc(body, patch);
  } catch (error) {
    if (patch.op === 'remove' && patch.path.startsWith('/') && !resolves(body, patch.path))
      return body;

    const segments = patch.path.split('/').filter((s) => s !== '');
    if (patch.op !== 'add' || segments.length < 2 || !isContainer(body)) throw error;
    const fixed = structuredClone(body);
    let node: unknown = fixed;
    for (const segment of segments.slice(0, -1)) {
      if (!isContainer(node)) throw error;
      // Members made inside an array leave holes, which JSON never has: not compared here.
      fc.pre(!Array.isArray(node) || Object.hasOwn(node, segment));
      const record = node as Record<string, unknown>;
      if (!Object.hasOwn(record, segment) || record[segment] === null) record[segment] = {};
      node = record[segment];
    }
    return rfc(fixed, patch);
  }
}

function valueAt(body: unknown, path: string): unknown {
  let at: unknown = body;
  for (const raw of path.split('/').slice(1))
    at = (at as Record<string, unknown>)[raw.replace(/~1/g, '/').replace(/~0/g, '~')];
  return at;
}

type Plain = Map<string, { type: string; properties: unknown }>;

/** A change applied whole: undefined when any of it fails. */
function oracleChange(objects: Plain, patches: ObjectPatch[]): Plain | undefined {
  const next: Plain = new Map(objects);
  try {
    for (const patch of patches) {
      const object = next.get(patch.object_id);
      if (object && object.type !== patch.object_type) return undefined;
      next.set(patch.object_id, {
        type: object?.type ?? patch.object_type,
        properties: oracleOperation(object ? object.properties : {}, patch)
      });
    }
  } catch (error) {
    if (fc.PreconditionFailure.isFailure(error)) throw error;
    return undefined;
  }
  return next;
}

const plain = (objects: ObjectMap): Plain =>
  new Map(
    [...objects].map(([id, o]) => [id, { type: o.type, properties: structuredClone(o.properties) }])
  );

const segment = fc.constantFrom('a', 'b', '0', '1', '2', '-', 'x~1y', 'n~0', '');
const pathArb = fc.oneof(
  { weight: 1, arbitrary: fc.constant('') },
  {
    weight: 8,
    arbitrary: fc.array(segment, { minLength: 1, maxLength: 3 }).map((s) => `/${s.join('/')}`)
  }
);
const small = fc.letrec((tie) => ({
  value: fc.oneof(
    { depthSize: 'small', withCrossShrink: true },
    fc.integer({ min: 0, max: 3 }),
    fc.constant(null),
    fc.constantFrom('t', ''),
    fc.array(tie('value'), { maxLength: 3 }),
    fc.dictionary(fc.constantFrom('a', 'b', '0', 'x/y', 'n~'), tie('value'), { maxKeys: 3 })
  )
})).value;
const patchArb: fc.Arbitrary<ObjectPatch> = fc
  .record({
    object_id: fc.constantFrom('o1', 'o2'),
    object_type: fc.oneof(
      { weight: 5, arbitrary: fc.constant('mapobject') },
      { weight: 1, arbitrary: fc.constant('drawing') }
    ),
    op: fc.constantFrom('add', 'add', 'remove', 'replace'),
    path: pathArb,
    value: small
  })
  .map((p) => (p.op === 'remove' ? { ...p, value: null } : p)) as fc.Arbitrary<ObjectPatch>;

/** Changes of one to four patches each. */
const changesArb = (most: number) =>
  fc.array(fc.array(patchArb, { minLength: 1, maxLength: 4 }), { minLength: 1, maxLength: most });

describe('patch application under the document rules', () => {
  it('agrees with RFC 6902 and the rules, and a change that fails leaves every object as it was', () => {
    fc.assert(
      fc.property(changesArb(6), (changes) => {
        const objects: ObjectMap = new Map();
        let model: Plain = new Map();
        for (const change of changes) {
          const before = JSON.stringify([...plain(objects)]);
          let failed = false;
          try {
            applyObjectPatches(objects, structuredClone(change), { change_at: 't', seq: 1 });
          } catch {
            failed = true;
          }
          const expected = oracleChange(model, change);
          expect(failed).toBe(expected === undefined);
          if (failed) expect(JSON.stringify([...plain(objects)])).toBe(before);
          else model = expected!;
          expect(JSON.stringify([...plain(objects)].sort())).toBe(
            JSON.stringify([...model].sort())
          );
        }
      }),
      { numRuns: runs(2000) }
    );
  }, 600_000);

  it('replays committed changes as they apply one by one: the same failures, bodies, member order and stamps', () => {
    fc.assert(
      fc.property(changesArb(8), fc.nat(8), (changes, split) => {
        // Times out of order, as clocks of several writers give them.
        const stamps = changes.map((_, i) => ({ seq: i + 1, change_at: `t${(i * 7) % 5}` }));
        const rows: CommittedPatch[] = changes.flatMap((change, i) =>
          change.map((patch) => ({ ...patch, ...stamps[i]! }))
        );
        const one: ObjectMap = new Map();
        const failedOne: number[] = [];
        changes.forEach((change, i) => {
          try {
            applyObjectPatches(one, structuredClone(change), stamps[i]);
          } catch {
            failedOne.push(i + 1);
          }
        });
        // Two replays into one map: the second also writes objects the first made.
        const replayed: ObjectMap = new Map();
        const failed: number[] = [];
        const at = rows.findIndex((r) => r.seq > split);
        const cut = at === -1 ? rows.length : at;
        for (const part of [rows.slice(0, cut), rows.slice(cut)])
          replayCommitted(replayed, structuredClone(part), new PatchBatch(), (seq) =>
            failed.push(seq)
          );
        expect(failed).toEqual(failedOne);
        let model: Plain = new Map();
        for (const change of changes) model = oracleChange(model, change) ?? model;
        expect(JSON.stringify([...plain(replayed)].sort())).toBe(JSON.stringify([...model].sort()));
        const meta = (objects: ObjectMap) =>
          JSON.stringify([...objects].map(([id, o]) => [id, o._meta]).sort());
        expect(meta(replayed)).toBe(meta(one));
      }),
      { numRuns: runs(2000) }
    );
  }, 600_000);
});
