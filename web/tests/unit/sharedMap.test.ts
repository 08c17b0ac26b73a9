// The shared map against plain objects copied whole: the same members in the same order
// after any edits, and every copy left as it was by the edits that follow it.
import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { isSharedMap, SharedMap, tableGet } from '../../src/lib/mission/model/sharedMap';
import {
  applyObjectPatches,
  PatchBatch,
  SHARE_FROM,
  type ObjectMap,
  type ObjectPatch
} from '../../src/lib/mission/model/objects';

// Keys as drawings write them, array indices (a plain object lists those first) and two
// pairs of keys whose 32-bit hashes are equal.
const KEYS = [
  '00000',
  '00001',
  '00030',
  '00999',
  '7',
  '0',
  '123456',
  '00001>00002',
  '32159',
  'k753026',
  'n512789',
  'n749192',
  ...Array.from({ length: 40 }, (_, i) => `k${i}`)
];

type Step =
  | { kind: 'set'; key: number; value: number }
  | { kind: 'delete'; key: number }
  | { kind: 'copy'; on: boolean };

const step = fc.oneof(
  {
    weight: 6,
    arbitrary: fc.record({ kind: fc.constant('set' as const), key: fc.nat(), value: fc.integer() })
  },
  { weight: 3, arbitrary: fc.record({ kind: fc.constant('delete' as const), key: fc.nat() }) },
  {
    weight: 1,
    arbitrary: fc.record({
      kind: fc.constant('copy' as const),
      on: fc.boolean(),
      // A copy to be written, which takes the member list along.
      toWrite: fc.boolean()
    })
  },
  // A read in order, which keeps the member list until the next write.
  { weight: 1, arbitrary: fc.record({ kind: fc.constant('read' as const) }) }
);

describe('SharedMap', () => {
  it('equals a plain object copied whole after every edit, and no edit reaches an earlier copy', () => {
    fc.assert(
      fc.property(fc.array(step, { maxLength: 300 }), (steps) => {
        let map = SharedMap.empty<number>();
        let plain: Record<string, number> = {};
        const versions: { map: SharedMap<number>; entries: [string, number][] }[] = [];
        for (const s of steps) {
          if (s.kind === 'set') {
            const key = KEYS[s.key % KEYS.length]!;
            map.set(key, s.value);
            plain[key] = s.value;
          } else if (s.kind === 'delete') {
            const key = KEYS[s.key % KEYS.length]!;
            expect(map.delete(key)).toBe(Object.hasOwn(plain, key));
            delete plain[key];
          } else if (s.kind === 'read') {
            expect([...map.keys()]).toEqual(Object.keys(plain));
          } else {
            // Keep one version and go on editing either it or its copy.
            const copy = s.toWrite ? map.copyToWrite() : map.copy();
            const kept = s.on ? map : copy;
            map = s.on ? copy : map;
            versions.push({ map: kept, entries: Object.entries(plain) });
            plain = { ...plain };
          }
          expect(map.size).toBe(Object.keys(plain).length);
        }
        expect([...map.entries()]).toEqual(Object.entries(plain));
        expect(JSON.stringify(map)).toBe(JSON.stringify(plain));
        for (const key of KEYS) {
          expect(map.get(key)).toBe(plain[key]);
          expect(map.has(key)).toBe(Object.hasOwn(plain, key));
        }
        for (const v of versions) {
          expect([...v.map.entries()]).toEqual(v.entries);
          expect(v.map.size).toBe(v.entries.length);
        }
      }),
      { numRuns: 300 }
    );
  });

  it('compares copies without walking what they share: same writes are the same map, and same answers only for the same JSON', () => {
    const writes = fc.array(
      fc.record({ key: fc.nat(), value: fc.option(fc.integer({ min: 0, max: 3 })) }),
      { maxLength: 30 }
    );
    const apply = (
      map: SharedMap<{ v: number }>,
      list: { key: number; value: number | null }[]
    ) => {
      for (const w of list) {
        const key = KEYS[w.key % KEYS.length]!;
        if (w.value === null) map.delete(key);
        else map.set(key, { v: w.value });
      }
      return map;
    };
    const same = (a: { v: number }, b: { v: number }) => a.v === b.v;
    fc.assert(
      fc.property(writes, writes, writes, (base, a, b) => {
        const start = apply(SharedMap.empty(), base);
        const one = apply(start.copy(), a);
        expect(one.sameAs(apply(start.copy(), a), same)).toBe(true);
        const other = apply(start.copy(), b);
        if (one.sameAs(other, same)) expect(JSON.stringify(one)).toBe(JSON.stringify(other));
      }),
      { numRuns: 300 }
    );
  });

  it('holds thousands of members as a plain object does, and a copy of one edit', () => {
    const plain: Record<string, number> = {};
    const map = SharedMap.empty<number>();
    for (let i = 0; i < 6000; i++) {
      const key = String(i).padStart(5, '0');
      plain[key] = i;
      map.set(key, i);
    }
    const edited = map.copy().set('03000', -1);
    edited.delete('00010');
    expect(map.get('03000')).toBe(3000);
    expect(map.get('00010')).toBe(10);
    expect(edited.get('03000')).toBe(-1);
    expect(edited.has('00010')).toBe(false);
    expect(Object.keys(edited.toJSON())).toEqual(Object.keys(plain).filter((k) => k !== '00010'));
    expect(map.toJSON()).toEqual(plain);
  });
});

/** A drawing's patches over a small set of nodes and edges, some of them failing. */
const patchStep = fc.record({
  op: fc.constantFrom('add', 'remove', 'replace') as fc.Arbitrary<ObjectPatch['op']>,
  member: fc.constantFrom('nodes', 'edges', 'stroke'),
  key: fc.nat(),
  deep: fc.boolean(),
  value: fc.integer({ min: -5, max: 5 })
});

function patchOf(
  type: string,
  s: { op: ObjectPatch['op']; member: string; key: number; deep: boolean; value: number }
): ObjectPatch {
  const key = KEYS[s.key % 12]!;
  if (s.member === 'stroke')
    return { object_id: 'd', object_type: type, op: 'add', path: '/stroke', value: `c${s.value}` };
  const path = s.deep ? `/${s.member}/${key}/x` : `/${s.member}/${key}`;
  const value = s.deep ? s.value : { x: s.value, y: 0 };
  return { object_id: 'd', object_type: type, op: s.op, path, value };
}

describe('a drawing held in shared maps', () => {
  it('patches to the same JSON as a body of plain objects, and leaves earlier bodies as they were', () => {
    fc.assert(
      fc.property(
        fc.array(fc.array(patchStep, { minLength: 1, maxLength: 6 }), { maxLength: 40 }),
        fc.boolean(),
        (changes, batched) => {
          // Maps large enough to be held as shared maps.
          const many = () =>
            Object.fromEntries(
              Array.from({ length: SHARE_FROM }, (_, i) => [`p${i}`, { x: i, y: 0 }])
            );
          const body = () => ({ canvasId: 'm', stroke: 'red', nodes: many(), edges: many() });
          // A drawing, held in shared maps, and a symbol, whose bodies stay plain objects.
          const drawing: ObjectMap = new Map([
            ['d', { id: 'd', type: 'mapdrawing', properties: body() }]
          ]);
          const symbol: ObjectMap = new Map([
            ['d', { id: 'd', type: 'mapobject', properties: body() }]
          ]);
          const batch = batched ? new PatchBatch() : undefined;
          const earlier: { body: unknown; json: string }[] = [];
          for (const change of changes) {
            const run = (objects: ObjectMap, type: string) => {
              try {
                applyObjectPatches(
                  objects,
                  change.map((s) => patchOf(type, s)),
                  undefined,
                  batch
                );
                return 'applied';
              } catch (error) {
                return String(error);
              }
            };
            if (!batched) {
              const before = drawing.get('d')!.properties;
              earlier.push({ body: before, json: JSON.stringify(before) });
            }
            expect(run(drawing, 'mapdrawing')).toBe(run(symbol, 'mapobject'));
            expect(JSON.stringify(drawing.get('d')!.properties)).toBe(
              JSON.stringify(symbol.get('d')!.properties)
            );
          }
          for (const e of earlier) expect(JSON.stringify(e.body)).toBe(e.json);
        }
      ),
      { numRuns: 40 }
    );
  });

  it('puts nodes a failed change of a batch removed back in their places', () => {
    const nodes = Object.fromEntries(
      Array.from({ length: SHARE_FROM }, (_, i) => [`p${i}`, { x: i, y: 0 }])
    );
    const objects: ObjectMap = new Map([
      ['d', { id: 'd', type: 'mapdrawing', properties: { nodes, edges: {} } }]
    ]);
    const at = (path: string, op: ObjectPatch['op'] = 'remove', value?: unknown): ObjectPatch => ({
      object_id: 'd',
      object_type: 'mapdrawing',
      op,
      path,
      value
    });
    const batch = new PatchBatch();
    applyObjectPatches(objects, [at('/nodes/p1/x', 'replace', 7)], undefined, batch);
    const failing = [at('/nodes/p0'), at('/nodes/p5'), at('/nodes/missing', 'replace', 1)];
    expect(() => applyObjectPatches(objects, failing, undefined, batch)).toThrow();
    const after = objects.get('d')!.properties.nodes;
    expect(isSharedMap(after)).toBe(true);
    expect(Object.keys(JSON.parse(JSON.stringify(after)))).toEqual(Object.keys(nodes));
    expect(tableGet(after, 'p1')).toEqual({ x: 7, y: 0 });
  });

  it.each([
    { type: 'mapdrawing', members: SHARE_FROM, shared: true },
    { type: 'floorplan-drawing', members: SHARE_FROM, shared: true },
    { type: 'mapdrawing', members: SHARE_FROM - 1, shared: false },
    { type: 'mapobject', members: SHARE_FROM, shared: false }
  ])('holds the nodes of a $type of $members nodes as a shared map: $shared', (c) => {
    const nodes = Object.fromEntries(
      Array.from({ length: c.members }, (_, i) => [`p${i}`, { x: i, y: 0 }])
    );
    const objects: ObjectMap = new Map([
      ['d', { id: 'd', type: c.type, properties: { nodes, edges: {} } }]
    ]);
    applyObjectPatches(objects, [
      { object_id: 'd', object_type: c.type, op: 'add', path: '/nodes/p1/x', value: 9 }
    ]);
    const after = objects.get('d')!.properties;
    expect(isSharedMap(after.nodes)).toBe(c.shared);
    expect(tableGet(after.nodes, 'p1')).toEqual({ x: 9, y: 0 });
    expect(tableGet(after.nodes, 'p2')).toBe(nodes['p2']);
    expect(nodes['p1']).toEqual({ x: 1, y: 0 });
  });
});
