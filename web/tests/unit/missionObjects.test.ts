import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import {
  applyJsonPatchOperation,
  applyObjectPatches,
  cloneAsJson,
  derivationOf,
  DOCUMENT_OBJECT_NAMESPACE,
  documentObjectUuid,
  edgeKey,
  edgeKeyNodes,
  informationSheetId,
  orgNodeId,
  PatchBatch,
  replayCommitted,
  textPlanId,
  TRACKED_OBJECT_NAMESPACE,
  trackedObjectUuid,
  type DocumentObject,
  type ObjectMap,
  type ObjectPatch
} from '../../src/lib/mission/model/objects';
import { v5 as uuidv5 } from 'uuid';
import { tableGet, tableRecord } from '../../src/lib/mission/model/sharedMap';

const appendixA = JSON.parse(
  readFileSync(new URL('./fixtures/rfc6902-appendix-a.json', import.meta.url), 'utf8')
) as {
  examples: {
    section: string;
    doc: unknown;
    patch: { op: string; path: string; value?: unknown }[];
    expected?: unknown;
    error?: string;
  }[];
};

const A = '00000000-0000-4000-8000-00000000000a';
const B = '00000000-0000-4000-8000-00000000000b';

function objects(...list: DocumentObject[]): ObjectMap {
  return new Map(list.map((o) => [o.id, o]));
}
const patch = (p: Partial<ObjectPatch>): ObjectPatch => ({
  object_id: A,
  object_type: 'mapobject',
  op: 'add',
  path: '',
  value: null,
  ...p
});

describe('RFC 6902 Appendix A', () => {
  for (const example of appendixA.examples) {
    it(`${example.section}`, () => {
      let body = structuredClone(example.doc);
      const run = () => {
        for (const op of example.patch)
          body = applyJsonPatchOperation(body, structuredClone(op) as never).body;
      };
      if (example.error) {
        expect(run).toThrow(expect.objectContaining({ name: example.error }));
      } else {
        run();
        expect(body).toEqual(example.expected);
      }
    });
  }

  it('gives the same results through applyObjectPatches for add, remove and replace', () => {
    for (const example of appendixA.examples) {
      if (!example.patch.every((p) => ['add', 'remove', 'replace'].includes(p.op))) continue;
      const map = objects({ id: A, type: 'mapobject', properties: structuredClone(example.doc) });
      applyObjectPatches(
        map,
        example.patch.map((p) => patch({ op: p.op as never, path: p.path, value: p.value }))
      );
      expect(map.get(A)!.properties, example.section).toEqual(example.expected);
    }
  });
});

describe('applyObjectPatches', () => {
  type Row = {
    name: string;
    before?: unknown;
    patches: Partial<ObjectPatch>[];
    after?: unknown;
    error?: RegExp | string;
  };
  const table: Row[] = [
    {
      name: 'a remove of a missing member is skipped',
      before: { a: 1 },
      patches: [{ op: 'remove', path: '/sectorId' }],
      after: { a: 1 }
    },
    {
      name: 'a remove of a member that is no index of an array is skipped with the rest applied',
      before: { list: [1, 2] },
      patches: [
        { op: 'remove', path: '/list/a' },
        { op: 'add', path: '/b', value: 3 }
      ],
      after: { list: [1, 2], b: 3 }
    },
    {
      name: 'an add below missing parents creates them',
      before: {},
      patches: [{ object_type: 'mapdrawing', op: 'add', path: '/nodes/n1/elevation', value: 12 }],
      after: { nodes: { n1: { elevation: 12 } } }
    },
    {
      name: 'an add below a null parent replaces it with an object',
      before: { nodes: null },
      patches: [{ op: 'add', path: '/nodes/n1', value: 1 }],
      after: { nodes: { n1: 1 } }
    },
    {
      name: 'an add of a new top-level member',
      before: { y: 2 },
      patches: [{ op: 'add', path: '/x', value: 1 }],
      after: { x: 1, y: 2 }
    },
    {
      name: 'add at "" replaces the body',
      before: { y: 2 },
      patches: [{ op: 'add', path: '', value: { z: 3 } }],
      after: { z: 3 }
    },
    {
      name: 'undefined members vanish and dates become text',
      before: {},
      patches: [{ op: 'add', path: '/v', value: { a: 1, b: undefined, d: new Date(0) } }],
      after: { v: { a: 1, d: '1970-01-01T00:00:00.000Z' } }
    },
    {
      name: 'an absent value is null',
      before: {},
      patches: [{ op: 'add', path: '/v', value: undefined }],
      after: { v: null }
    },
    {
      name: 'a replace of a missing member fails',
      before: {},
      patches: [{ op: 'replace', path: '/name', value: 'x' }],
      error: /path that does not exist/
    },
    {
      name: 'an array index beyond the end fails',
      before: { l: [1] },
      patches: [{ op: 'add', path: '/l/5', value: 2 }],
      error: /MUST NOT be greater/
    },
    {
      name: 'an add with one missing segment below a primitive fails',
      before: { s: 'text' },
      patches: [{ op: 'add', path: '/s/a/b', value: 1 }],
      error: /add/
    },
    {
      name: 'an add below a text member fails with the validation error',
      before: { caption: 'text' },
      patches: [{ op: 'add', path: '/caption/sub', value: 1 }],
      error: /Cannot perform an `add` operation at the desired path/
    },
    {
      name: 'an add below a number member fails with the validation error',
      before: { n: 5 },
      patches: [{ op: 'add', path: '/n/a', value: 1 }],
      error: /Cannot perform an `add` operation at the desired path/
    },
    {
      name: 'an add below a missing parent named with "~1" fails with the validation error',
      before: {},
      patches: [{ op: 'add', path: '/a~1b/c', value: 1 }],
      error: /Cannot perform an `add` operation at the desired path/
    },
    {
      name: 'an add below a missing parent named with "~0" fails with the validation error',
      before: { x: {} },
      patches: [{ op: 'add', path: '/x/a~0b/c/d', value: 1 }],
      error: /Cannot perform an `add` operation at the desired path/
    },
    {
      name: 'an add below a missing member of a list fails with the validation error',
      before: { l: [] },
      patches: [{ op: 'add', path: '/l/k/v', value: 1 }],
      error: /Cannot perform an `add` operation at the desired path/
    },
    {
      name: 'an escaped last segment under a missing parent is added',
      before: {},
      patches: [{ op: 'add', path: '/x/a~1b', value: 1 }],
      after: { x: { 'a/b': 1 } }
    },
    {
      name: 'an escaped parent that exists takes the add',
      before: { 'a/b': {} },
      patches: [{ op: 'add', path: '/a~1b/c', value: 1 }],
      after: { 'a/b': { c: 1 } }
    },
    {
      name: '__proto__ is refused',
      before: {},
      patches: [{ op: 'add', path: '/__proto__/polluted', value: 1 }],
      error: /banned/
    },
    {
      name: 'constructor/prototype is refused',
      before: {},
      patches: [{ op: 'add', path: '/constructor/prototype/x', value: 1 }],
      error: /banned|desired path/
    }
  ];
  for (const row of table) {
    it(row.name, () => {
      const map = objects({
        id: A,
        type: row.patches[0]?.object_type ?? 'mapobject',
        properties: structuredClone(row.before)
      });
      const run = () => applyObjectPatches(map, row.patches.map(patch), { change_at: 't', seq: 1 });
      if (row.error) {
        expect(run).toThrow(row.error);
        expect(map.get(A)!.properties).toEqual(row.before);
        expect(map.get(A)!._meta).toBeUndefined();
      } else {
        run();
        expect(map.get(A)!.properties).toEqual(row.after);
      }
    });
  }

  it('keeps _meta untouched by a skipped remove', () => {
    const map = objects({ id: A, type: 'mapobject', properties: {} });
    applyObjectPatches(map, [patch({ op: 'remove', path: '/sectorId' })], {
      change_at: 't',
      seq: 4
    });
    expect(map.get(A)!._meta).toBeUndefined();
  });

  it('does not pollute the prototype of plain objects', () => {
    const map = objects({ id: A, type: 'mapobject', properties: {} });
    expect(() =>
      applyObjectPatches(map, [patch({ op: 'add', path: '/__proto__/x/y', value: 1 })])
    ).toThrow();
    expect(({} as Record<string, unknown>).y).toBeUndefined();
    expect(({} as Record<string, unknown>).x).toBeUndefined();
  });

  it('creates an unknown object with the patch type, even for a remove', () => {
    const map: ObjectMap = new Map();
    applyObjectPatches(map, [patch({ object_type: 'orgnode', op: 'remove', path: '/leader' })]);
    expect(map.get(A)).toEqual({ id: A, type: 'orgnode', properties: {} });
  });

  it('refuses a type mismatch and changes nothing', () => {
    const map = objects({ id: A, type: 'mapobject', properties: { a: 1 } });
    const run = () =>
      applyObjectPatches(map, [
        patch({ object_id: B, op: 'add', path: '/b', value: 1 }),
        patch({ object_type: 'floorplan', op: 'add', path: '/a', value: 2 })
      ]);
    expect(run).toThrow('Object type mismatch: floorplan !== mapobject');
    expect([...map.keys()]).toEqual([A]);
    expect(map.get(A)!.properties).toEqual({ a: 1 });
  });

  it('applies a change atomically: a failing patch leaves every object as it was', () => {
    const map = objects(
      { id: A, type: 'mapobject', properties: { a: 1 } },
      { id: B, type: 'mapobject', properties: { b: 1 } }
    );
    expect(() =>
      applyObjectPatches(
        map,
        [
          patch({ op: 'replace', path: '/a', value: 2 }),
          patch({ object_id: B, op: 'add', path: '/c', value: 3 }),
          patch({
            object_id: '00000000-0000-4000-8000-00000000000c',
            op: 'add',
            path: '/n',
            value: 1
          }),
          patch({ object_id: B, op: 'replace', path: '/missing', value: 3 })
        ],
        { change_at: 'x', seq: 9 }
      )
    ).toThrow();
    expect(map.size).toBe(2);
    expect(map.get(A)).toEqual({ id: A, type: 'mapobject', properties: { a: 1 } });
    expect(map.get(B)).toEqual({ id: B, type: 'mapobject', properties: { b: 1 } });
  });

  it('changes many members of one container on copies: the old body and untouched members stay', () => {
    const nodes = Object.fromEntries(
      Array.from({ length: 50 }, (_, i) => [`n${i}`, { x: i, y: 0 }])
    );
    const edges = { 'n0>n1': {} };
    const before = { nodes, edges };
    const snapshot = structuredClone(before);
    const map = objects({ id: A, type: 'mapdrawing', properties: before });
    const d = (p: Partial<ObjectPatch>) => patch({ object_type: 'mapdrawing', ...p });
    const many = [
      ...Array.from({ length: 20 }, (_, i) => d({ op: 'remove', path: `/nodes/n${i}` })),
      d({ op: 'replace', path: '/nodes/n30/x', value: -1 }),
      d({ op: 'add', path: '/nodes/m', value: { x: 9, y: 9 } }),
      d({ op: 'remove', path: '/nodes/absent' })
    ];
    applyObjectPatches(map, many);
    expect(before).toEqual(snapshot);
    const after = map.get(A)!.properties;
    expect(after).not.toBe(before);
    expect(after.edges).toBe(edges);
    expect(Object.keys(tableRecord(after.nodes))).toHaveLength(31);
    expect(tableGet(after.nodes, 'n30')).toEqual({ x: -1, y: 0 });
    expect(tableGet(after.nodes, 'n31')).toBe(nodes.n31);
    // a failure after many written members still leaves the object as it was
    expect(() =>
      applyObjectPatches(map, [
        d({ op: 'remove', path: '/nodes/n40' }),
        d({ op: 'replace', path: '/nodes/n41/x', value: 5 }),
        d({ op: 'replace', path: '/nodes/gone/x', value: 1 })
      ])
    ).toThrow();
    expect(map.get(A)!.properties).toBe(after);
    expect(tableGet(after.nodes, 'n40')).toEqual({ x: 40, y: 0 });
    expect(tableGet(after.nodes, 'n41')).toEqual({ x: 41, y: 0 });
  });

  it('writes the copies a batch made in place, notes every change, and takes back one that fails', () => {
    const before = { a: 1, l: [1, 2], o: { x: 1 } };
    const snapshot = structuredClone(before);
    const map = objects({ id: A, type: 'mapdrawing', properties: before });
    const d = (p: Partial<ObjectPatch>) => patch({ object_type: 'mapdrawing', ...p });
    const batch = new PatchBatch();
    applyObjectPatches(map, [d({ op: 'replace', path: '/a', value: 2 })], undefined, batch);
    const copy = map.get(A)!.properties;
    expect(copy).not.toBe(before);
    applyObjectPatches(
      map,
      [d({ op: 'add', path: '/o/y', value: 2 }), d({ op: 'add', path: '/l/-', value: 3 })],
      { change_at: 'x', seq: 2 },
      batch
    );
    expect(map.get(A)!.properties).toBe(copy);
    const written = { a: 2, l: [1, 2, 3], o: { x: 1, y: 2 } };
    expect(copy).toEqual(written);
    expect(derivationOf(copy)).toEqual({
      from: before,
      operations: [
        { op: 'replace', path: '/a' },
        { op: 'add', path: '/o/y' },
        { op: 'add', path: '/l/-' }
      ]
    });
    // Members removed, changed and added, list items inserted and removed, parents made
    // for an add below them: all taken back when a later patch fails.
    expect(() =>
      applyObjectPatches(
        map,
        [
          d({ op: 'remove', path: '/a' }),
          d({ op: 'replace', path: '/o/x', value: 5 }),
          d({ op: 'add', path: '/l/0', value: 9 }),
          d({ op: 'remove', path: '/l/2' }),
          d({ op: 'add', path: '/p/q/r', value: 1 }),
          d({ op: 'add', path: '/b', value: 1 }),
          d({ op: 'replace', path: '/missing', value: 1 })
        ],
        { change_at: 'y', seq: 3 },
        batch
      )
    ).toThrow();
    expect(map.get(A)!.properties).toBe(copy);
    expect(copy).toEqual(written);
    expect(map.get(A)!._meta?._seq).toBe(2);
    expect(before).toEqual(snapshot);
    // The batch goes on after the failure.
    applyObjectPatches(map, [d({ op: 'add', path: '/b', value: 1 })], undefined, batch);
    expect(copy).toEqual({ ...written, b: 1 });
  });

  it('puts members a failed change removed back in their places, in a batch, a replay and alone', () => {
    // The same failed change, on a body a batch copied before, on one a replay made and
    // on one no batch holds: the members' order is the same afterwards, the removed ones
    // where they were.
    const failing = [
      patch({ op: 'remove', path: '/a' }),
      patch({ op: 'remove', path: '/o/x' }),
      patch({ op: 'add', path: '/o/x', value: 9 }),
      patch({ op: 'remove', path: '/c' }),
      patch({ op: 'add', path: '/d', value: 4 }),
      patch({ op: 'replace', path: '/missing', value: 1 })
    ];
    const properties = { a: 1, b: 2, o: { w: 0, x: 1, y: 2 }, c: 3 };
    const before = [
      patch({ op: 'replace', path: '/b', value: 5 }),
      patch({ op: 'remove', path: '/o/w' }),
      patch({ op: 'add', path: '/o/w', value: 0 }),
      patch({ op: 'replace', path: '/o/y', value: 6 })
    ];
    const orders = (how: 'batch' | 'replay' | 'alone') => {
      const map: ObjectMap = new Map();
      if (how === 'replay') {
        const changes = [[patch({ op: 'add', path: '', value: properties })], before, failing];
        const rows = changes.flatMap((change, seq) =>
          change.map((p) => ({ ...p, seq, change_at: 't' }))
        );
        const failed: number[] = [];
        replayCommitted(map, rows, new PatchBatch(), (seq) => failed.push(seq));
        expect(failed).toEqual([2]);
      } else {
        map.set(A, { id: A, type: 'mapobject', properties: structuredClone(properties) });
        const batch = how === 'batch' ? new PatchBatch() : undefined;
        applyObjectPatches(map, before.slice(0, 3), undefined, batch);
        applyObjectPatches(map, before.slice(3), undefined, batch);
        expect(() => applyObjectPatches(map, failing, undefined, batch)).toThrow();
      }
      const body = map.get(A)!.properties as Record<string, Record<string, unknown>>;
      return {
        body: JSON.stringify(body),
        members: Object.keys(body),
        inner: Object.keys(body.o!)
      };
    };
    expect(orders('batch')).toEqual(orders('alone'));
    expect(orders('replay')).toEqual(orders('alone'));
    expect(orders('alone')).toEqual({
      body: '{"a":1,"b":5,"o":{"x":1,"y":6,"w":0},"c":3}',
      members: ['a', 'b', 'o', 'c'],
      inner: ['x', 'y', 'w']
    });
  });

  it('keeps the object record (views hold it) and applies within one object in order', () => {
    const object: DocumentObject = { id: A, type: 'mapobject', properties: {} };
    const map = objects(object);
    applyObjectPatches(map, [
      patch({ op: 'add', path: '/l', value: [] }),
      patch({ op: 'add', path: '/l/-', value: 1 }),
      patch({ op: 'add', path: '/l/0', value: 0 })
    ]);
    expect(map.get(A)).toBe(object);
    expect(object.properties).toEqual({ l: [0, 1] });
  });

  it('does not share values with the patch', () => {
    const value = { n: { a: 1 } };
    const map = objects({ id: A, type: 'mapobject', properties: {} });
    applyObjectPatches(map, [patch({ op: 'add', path: '/v', value })]);
    value.n.a = 2;
    expect(map.get(A)!.properties.v.n.a).toBe(1);
  });

  it('stamps _meta with the greatest time and seq along the path', () => {
    const map = objects({ id: A, type: 'mapobject', properties: {} });
    applyObjectPatches(map, [patch({ op: 'add', path: '/caption', value: 'a' })], {
      change_at: '2025-01-02',
      seq: 5
    });
    applyObjectPatches(map, [patch({ op: 'add', path: '/caption', value: 'b' })], {
      change_at: '2025-01-01',
      seq: 3
    });
    applyObjectPatches(map, [patch({ op: 'add', path: '/tactics/start', value: 's' })], {
      change_at: '2025-01-03',
      seq: 4
    });
    const meta = map.get(A)!._meta!;
    expect(meta).toEqual({
      _at: '2025-01-03',
      _seq: 5,
      caption: { _at: '2025-01-02', _seq: 5 },
      tactics: { _at: '2025-01-03', _seq: 4, start: { _at: '2025-01-03', _seq: 4 } }
    });
  });

  it('stamps only the root for a whole-object add', () => {
    const map: ObjectMap = new Map();
    applyObjectPatches(map, [patch({ op: 'add', path: '', value: { caption: 'x' } })], {
      change_at: 't',
      seq: 7
    });
    expect(map.get(A)!._meta).toEqual({ _at: 't', _seq: 7 });
  });

  it('writes no _meta for local changes', () => {
    const map: ObjectMap = new Map();
    applyObjectPatches(map, [patch({ op: 'add', path: '/a', value: 1 })]);
    expect(map.get(A)!._meta).toBeUndefined();
  });
});

describe('cloneAsJson', () => {
  it('agrees with a JSON round trip', () => {
    const values: unknown[] = [
      { a: [1, undefined, () => 1, NaN], b: undefined, c: { toJSON: () => 'j' }, d: new Date(5) },
      [new Number(3), new String('s'), true, null, -0],
      'text',
      42
    ];
    for (const value of values)
      expect(cloneAsJson(value)).toEqual(JSON.parse(JSON.stringify(value)));
  });
  it('refuses a cycle', () => {
    const a: Record<string, unknown> = {};
    a.self = a;
    expect(() => cloneAsJson(a)).toThrow(/circular/);
  });
});

// An independent version 5 computation: SHA-1 of namespace bytes and name, RFC 9562 section 5.5.
function oracleV5(name: string, namespace: string): string {
  const bytes = createHash('sha1')
    .update(Buffer.from(namespace.replaceAll('-', ''), 'hex'))
    .update(Buffer.from(name, 'utf8'))
    .digest()
    .subarray(0, 16);
  bytes[6] = (bytes[6]! & 0x0f) | 0x50;
  bytes[8] = (bytes[8]! & 0x3f) | 0x80;
  const hex = bytes.toString('hex');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

describe('version 5 identifiers', () => {
  it("match RFC 9562's example (DNS namespace, www.example.com)", () => {
    expect(uuidv5('www.example.com', '6ba7b810-9dad-11d1-80b4-00c04fd430c8')).toBe(
      '2ed6657d-e927-568b-95e1-2665a8aea6a2'
    );
  });
  it('match the oracle in the four namespaces of RFC 9562 and our two', () => {
    const namespaces = [
      '6ba7b810-9dad-11d1-80b4-00c04fd430c8',
      '6ba7b811-9dad-11d1-80b4-00c04fd430c8',
      '6ba7b812-9dad-11d1-80b4-00c04fd430c8',
      '6ba7b814-9dad-11d1-80b4-00c04fd430c8',
      DOCUMENT_OBJECT_NAMESPACE,
      TRACKED_OBJECT_NAMESPACE
    ];
    for (const ns of namespaces)
      for (const name of ['python.org', 'a/ø/information', ''])
        expect(uuidv5(name, ns)).toBe(oracleV5(name, ns));
  });
  it('name the singletons of a document alike on every client', () => {
    const doc = '3F2504E0-4F89-41D3-9A0C-0305E82C3301';
    const lower = doc.toLowerCase();
    expect(informationSheetId(doc)).toBe(
      oracleV5(`${lower}/information`, DOCUMENT_OBJECT_NAMESPACE)
    );
    expect(textPlanId(lower)).toBe(oracleV5(`${lower}/textplan`, DOCUMENT_OBJECT_NAMESPACE));
    expect(orgNodeId(lower, 'leader')).toBe(
      oracleV5(`${lower}/orgnode:leader`, DOCUMENT_OBJECT_NAMESPACE)
    );
    expect(documentObjectUuid(doc, 'x')).toBe(documentObjectUuid(lower, 'x'));
    expect(trackedObjectUuid(lower, 'r-1')).toBe(
      oracleV5(`${lower}/r-1`, TRACKED_OBJECT_NAMESPACE)
    );
  });
});

describe('edgeKey', () => {
  it('orders by code unit and splits back', () => {
    expect(edgeKey('b', 'a')).toBe('a>b');
    expect(edgeKey('a', 'b')).toBe('a>b');
    expect(edgeKey('Z', 'a')).toBe('Z>a');
    expect(edgeKeyNodes('a>b')).toEqual(['a', 'b']);
  });
});
