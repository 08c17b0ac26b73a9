// The analysis kept between edits against a fresh analysis of the whole drawing: after
// every edit of a random sequence (strokes added, nodes moved, erased and made
// unreadable, edges joined, cut, widened and curved, pumps and heights set, edges held in
// `n`; the drawing as stored, as the drawing model reads it, and edited through the
// model), its segments, faces, face rings and measurements equal the full analysis's,
// in the same order. Parts are kept as their results once measured or edited past, and
// made again to be measured: what is read after an edit (the views, a measurement with
// either options, or nothing) varies, so that parts are settled unmeasured, measured
// later with options they were never measured with, and measured again after another
// part's edit turned the faces the drawing keeps.
import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import {
  analyzeDrawing,
  faceRingsOf,
  facesOf,
  segmentsOfGraph
} from '../../../src/lib/drawing/graph';
import { measureDrawing, type MeasureOptions } from '../../../src/lib/drawing/measure';
import { NetworkAnalysis } from '../../../src/lib/drawing/networkAnalysis';
import { drawingChangeOf } from '../../../src/lib/mission/model/drawingModel';
import {
  applyObjectPatches,
  SHARE_FROM,
  type ObjectPatch
} from '../../../src/lib/mission/model/objects';
import { recordingModel } from './recordingModel';
import type { DrawingEdge, DrawingNode, DrawingProperties } from '../../../src/lib/drawing/types';
import { tableRecord } from '../../../src/lib/mission/model/sharedMap';

/** Ids as stored by this client and by others: padded, unpadded, equal in number, words. */
const ID_POOL = ['00001', '1', '00002', '007', '7', '12', '00012', 'a', 'hub', '250', '99999'];

const key = (a: string, b: string) => (a < b ? `${a}>${b}` : `${b}>${a}`);

type Edit =
  | { kind: 'stroke'; from: number; points: [number, number][]; join: number | null }
  | { kind: 'move'; node: number; x: number; y: number }
  | { kind: 'remove'; node: number; keepEdges: boolean }
  | { kind: 'unreadable'; node: number }
  | { kind: 'join'; a: number; b: number; width: number | null }
  | { kind: 'cut'; edge: number }
  | { kind: 'edge'; edge: number; width: number | null; curved: boolean }
  | { kind: 'pump'; node: number }
  | { kind: 'height'; node: number; metres: number }
  | { kind: 'compact'; node: number; other: number };

const coordinate = fc.integer({ min: -6, max: 6 });
const edit: fc.Arbitrary<Edit> = fc.oneof(
  {
    arbitrary: fc.record({
      kind: fc.constant('stroke' as const),
      from: fc.nat(),
      points: fc.array(fc.tuple(coordinate, coordinate), { minLength: 1, maxLength: 6 }),
      join: fc.option(fc.nat())
    }),
    weight: 4
  },
  fc.record({ kind: fc.constant('move' as const), node: fc.nat(), x: coordinate, y: coordinate }),
  fc.record({ kind: fc.constant('remove' as const), node: fc.nat(), keepEdges: fc.boolean() }),
  fc.record({ kind: fc.constant('unreadable' as const), node: fc.nat() }),
  {
    arbitrary: fc.record({
      kind: fc.constant('join' as const),
      a: fc.nat(),
      b: fc.nat(),
      width: fc.option(fc.constantFrom(1, 2))
    }),
    weight: 3
  },
  fc.record({ kind: fc.constant('cut' as const), edge: fc.nat() }),
  fc.record({
    kind: fc.constant('edge' as const),
    edge: fc.nat(),
    width: fc.option(fc.constantFrom(1, 2)),
    curved: fc.boolean()
  }),
  fc.record({ kind: fc.constant('pump' as const), node: fc.nat() }),
  fc.record({
    kind: fc.constant('height' as const),
    node: fc.nat(),
    metres: fc.integer({ min: 0, max: 40 })
  }),
  fc.record({ kind: fc.constant('compact' as const), node: fc.nat(), other: fc.nat() })
);

/** The drawing after one edit, made as the patch applier makes it: new containers, kept members. */
function apply(props: DrawingProperties, e: Edit, fresh: () => string): DrawingProperties {
  const nodes: Record<string, DrawingNode> = { ...props.nodes };
  const edges: Record<string, DrawingEdge> = { ...props.edges };
  const ids = Object.keys(nodes);
  const keys = Object.keys(edges);
  const pick = (i: number) => ids[i % Math.max(1, ids.length)];
  switch (e.kind) {
    case 'stroke': {
      let prev = e.join !== null && ids.length > 0 ? pick(e.join) : undefined;
      for (const [x, y] of e.points) {
        const id = fresh();
        nodes[id] = { x, y };
        if (prev !== undefined && prev !== id) edges[key(prev, id)] = {};
        prev = id;
      }
      break;
    }
    case 'move': {
      const id = pick(e.node);
      if (id !== undefined) nodes[id] = { ...nodes[id], x: e.x, y: e.y };
      break;
    }
    case 'remove': {
      const id = pick(e.node);
      if (id === undefined) break;
      delete nodes[id];
      if (!e.keepEdges) for (const k of keys) if (k.split('>').includes(id)) delete edges[k];
      break;
    }
    case 'unreadable': {
      const id = pick(e.node);
      if (id !== undefined) nodes[id] = { y: 1 };
      break;
    }
    case 'join': {
      const a = pick(e.a);
      const b = pick(e.b);
      if (a !== undefined && b !== undefined && a !== b)
        edges[key(a, b)] = e.width === null ? {} : { width: e.width };
      break;
    }
    case 'cut': {
      const k = keys[e.edge % Math.max(1, keys.length)];
      if (k !== undefined) delete edges[k];
      break;
    }
    case 'edge': {
      const k = keys[e.edge % Math.max(1, keys.length)];
      if (k === undefined) break;
      const value: DrawingEdge = {};
      if (e.width !== null) value.width = e.width;
      if (e.curved) {
        value.cp1 = { dx: 1, dy: 2 };
        value.cp2 = { dx: -1, dy: 1 };
      }
      edges[k] = value;
      break;
    }
    case 'pump': {
      const id = pick(e.node);
      if (id !== undefined) nodes[id] = { ...nodes[id], pump: !nodes[id]!.pump };
      break;
    }
    case 'height': {
      const id = pick(e.node);
      if (id !== undefined) nodes[id] = { ...nodes[id], elevation: e.metres };
      break;
    }
    case 'compact': {
      const id = pick(e.node);
      const other = pick(e.other);
      if (id !== undefined && other !== undefined) nodes[id] = { ...nodes[id], n: other };
      break;
    }
  }
  return { ...props, nodes, edges };
}

/** The drawing as the drawing model reads it: edges held in `n` listed with their holder, last. */
function readBody(props: DrawingProperties): DrawingProperties {
  const edges: Record<string, DrawingEdge> = { ...props.edges };
  for (const [id, node] of Object.entries(props.nodes ?? {}))
    if (typeof node.n === 'string') edges[key(id, node.n)] = { storedInNode: id };
  return { ...props, edges };
}

const OPTIONS: MeasureOptions[] = [
  { unitsPerMetre: () => 0.5 },
  { unitsPerMetre: (p) => 0.5 + Math.abs(p.y) / 10, junctionsOnly: true, elevations: true }
];

/** What is read of the analysis after an edit: the views and a measurement with each options. */
type Reads = [views: boolean, ...measures: boolean[]];
const ALL: Reads = [true, true, true];
const reads: fc.Arbitrary<Reads> = fc.tuple(fc.boolean(), fc.boolean(), fc.boolean());

function expectSameAsWhole(
  analysis: NetworkAnalysis,
  props: DrawingProperties,
  [views, ...measures]: Reads = ALL
): void {
  const g = analyzeDrawing(props);
  if (views) {
    expect(analysis.segments).toEqual(segmentsOfGraph(g));
    expect(analysis.faces).toEqual(facesOf(g));
    expect(analysis.faceRings).toEqual(faceRingsOf(g));
    const whole = analysis.graph();
    expect([...whole.neighbors]).toEqual([...g.neighbors]);
    expect(whole.pumps).toEqual(g.pumps);
  }
  OPTIONS.forEach((o, i) => {
    if (measures[i]) expect(analysis.measure(o)).toEqual(measureDrawing(g, o));
  });
}

describe('network analysis kept between edits', () => {
  it('equals a fresh analysis of the whole drawing after every edit', () => {
    fc.assert(
      fc.property(
        fc.array(fc.tuple(edit, reads), { minLength: 1, maxLength: 25 }),
        fc.boolean(),
        fc.boolean(),
        (edits, pool, asRead) => {
          let next = 0;
          // Ids from the pool of every kind first, then this client's padded ones.
          const fresh = () =>
            pool && next < ID_POOL.length
              ? ID_POOL[next++]!
              : String(100 + next++).padStart(5, '0');
          let props: DrawingProperties = { nodes: {}, edges: {}, stroke: 'red' };
          const analysis = new NetworkAnalysis(props);
          let read = props;
          for (const [e, what] of edits) {
            props = apply(props, e, fresh);
            read = asRead ? readBody(props) : props;
            analysis.update(read);
            expectSameAsWhole(analysis, read, what);
          }
          expectSameAsWhole(analysis, read);
        }
      ),
      { numRuns: 300 }
    );
  });

  it.each([
    { what: 'begun empty', seeded: 0, runs: 300 },
    { what: 'of a chain long enough to be held in shared maps', seeded: SHARE_FROM + 20, runs: 20 }
  ])(
    'equals a fresh analysis after every edit made through the drawing model, a drawing $what',
    ({ seeded, runs }) => {
      let replayed = 0;
      fc.assert(
        fc.property(
          fc.array(
            fc.tuple(
              fc.oneof(edit, fc.record({ kind: fc.constant('readd' as const), edge: fc.nat() })),
              reads
            ),
            {
              minLength: 1,
              maxLength: 25
            }
          ),
          fc.boolean(),
          (edits, onMap) => {
            const { model, objects } = recordingModel(new Map(), onMap);
            // Another client's patches, applied to the same objects as the model's.
            const schedule = (patches: ObjectPatch[]) => applyObjectPatches(objects, patches);
            const type = onMap ? 'mapdrawing' : 'floorplan-drawing';
            const raw = (op: ObjectPatch['op'], path: string, value: unknown = null) =>
              schedule([{ object_id: 'd', object_type: type, op, path, value }]);
            const chain: Record<string, DrawingNode> = {};
            const links: Record<string, DrawingEdge> = {};
            for (let i = 0; i < seeded; i++) {
              chain[`c${i}`] = { x: 500 + i, y: 500 + (i % 7) };
              if (i > 0) links[key(`c${i - 1}`, `c${i}`)] = {};
            }
            model.addDrawing('d', { nodes: chain, edges: links, stroke: 'red' });
            let next = 0;
            const read = () => model.getDrawings()[0]!.properties;
            let props = read();
            const analysis = new NetworkAnalysis(props);
            for (const [e, what] of edits) {
              const nodes = tableRecord(props.nodes);
              const edgeMap = tableRecord(props.edges);
              const ids = Object.keys(nodes);
              const keys = Object.keys(edgeMap);
              const pick = (i: number) => ids[i % Math.max(1, ids.length)];
              const pickKey = (i: number) => keys[i % Math.max(1, keys.length)];
              const ends = (k: string) => k.split('>') as [string, string];
              const removal = (k: string) => {
                const [from, to] = ends(k);
                const held = edgeMap[k]!.storedInNode;
                return held === undefined ? { from, to } : { from, to, storedInNode: held };
              };
              switch (e.kind) {
                case 'stroke': {
                  const nodes: Record<string, DrawingNode> = {};
                  const set: { from: string; to: string }[] = [];
                  let prev = e.join !== null ? pick(e.join) : undefined;
                  for (const [x, y] of e.points) {
                    const id = String(100 + next++).padStart(5, '0');
                    nodes[id] = { x, y };
                    if (prev !== undefined) set.push({ from: prev, to: id });
                    prev = id;
                  }
                  model.updateDrawing('d', [], nodes, set, []);
                  break;
                }
                case 'move': {
                  const id = pick(e.node);
                  if (id)
                    model.updateDrawing(
                      'd',
                      [],
                      { [id]: { ...nodes[id], x: e.x, y: e.y } },
                      [],
                      []
                    );
                  break;
                }
                case 'remove': {
                  const id = pick(e.node);
                  if (!id) break;
                  const cut = e.keepEdges
                    ? []
                    : keys.filter((k) => ends(k).includes(id)).map(removal);
                  model.updateDrawing('d', [id], {}, [], cut);
                  break;
                }
                case 'unreadable': {
                  const id = pick(e.node);
                  if (id) raw('add', `/nodes/${id}`, { y: 1 });
                  break;
                }
                case 'join': {
                  const a = pick(e.a);
                  const b = pick(e.b);
                  if (a && b && a !== b)
                    model.updateDrawing(
                      'd',
                      [],
                      {},
                      [{ from: a, to: b, ...(e.width ? { width: e.width } : {}) }],
                      []
                    );
                  break;
                }
                case 'cut': {
                  const k = pickKey(e.edge);
                  if (k) model.updateDrawing('d', [], {}, [], [removal(k)]);
                  break;
                }
                case 'edge': {
                  const k = pickKey(e.edge);
                  if (k)
                    raw('add', `/edges/${k}`, {
                      ...(e.width ? { width: e.width } : {}),
                      ...(e.curved ? { cp1: { dx: 1, dy: 2 }, cp2: { dx: -1, dy: 1 } } : {})
                    });
                  break;
                }
                case 'readd': {
                  // Another client removes an edge and stores it again: it moves to the end.
                  const k = pickKey(e.edge);
                  if (k && edgeMap[k]!.storedInNode === undefined)
                    schedule([
                      {
                        object_id: 'd',
                        object_type: type,
                        op: 'remove',
                        path: `/edges/${k}`,
                        value: null
                      },
                      {
                        object_id: 'd',
                        object_type: type,
                        op: 'add',
                        path: `/edges/${k}`,
                        value: {}
                      }
                    ]);
                  break;
                }
                case 'pump': {
                  const id = pick(e.node);
                  if (id) model.setNodePump('d', id, !nodes[id]!.pump);
                  break;
                }
                case 'height': {
                  const id = pick(e.node);
                  if (id) model.setNodeElevation('d', id, e.metres);
                  break;
                }
                case 'compact': {
                  const id = pick(e.node);
                  const other = pick(e.other);
                  if (id && other) raw('add', `/nodes/${id}/n`, other);
                  break;
                }
              }
              const after = read();
              if (drawingChangeOf(after)?.from === props) replayed++;
              props = after;
              analysis.update(props);
              expectSameAsWhole(analysis, props, what);
            }
            expectSameAsWhole(analysis, props);
          }
        ),
        { numRuns: runs }
      );
      // Many edits reached the analysis as the change the drawing model noted (not after `n` was set).
      expect(replayed).toBeGreaterThan(runs);
    }
  );

  it('orders new stored edges before the ones held in `n`, as the drawing model reads them', () => {
    // A triangle held in `n` only, then a second triangle stored as edges: the read body
    // lists the stored triangle's edges first, so its face comes first.
    const stored: DrawingProperties = {
      nodes: {
        '00001': { x: 0, y: 0, n: '00002' },
        '00002': { x: 2, y: 0, n: '00003' },
        '00003': { x: 0, y: 2, n: '00001' }
      },
      edges: {},
      stroke: 'red'
    };
    const analysis = new NetworkAnalysis(readBody(stored));
    const added: DrawingProperties = {
      ...stored,
      nodes: {
        ...stored.nodes,
        '00004': { x: 5, y: 0 },
        '00005': { x: 7, y: 0 },
        '00006': { x: 5, y: 2 }
      },
      edges: { '00004>00005': {}, '00005>00006': {}, '00004>00006': {} }
    };
    const read = readBody(added);
    analysis.update(read);
    expectSameAsWhole(analysis, read);
    expect(analysis.faces[0]!.boundary[0]).toBe('00004');
  });

  it('keeps the analysis of parts an edit did not touch', () => {
    // Two squares apart; moving a corner of one leaves the other's segments as they were.
    const nodes: Record<string, DrawingNode> = {};
    const edges: Record<string, DrawingEdge> = {};
    for (const [base, dx] of [
      [0, 0],
      [4, 10]
    ] as const) {
      const corners = [
        [0, 0],
        [2, 0],
        [2, 2],
        [0, 2]
      ];
      corners.forEach(
        ([x, y], i) => (nodes[String(base + i).padStart(5, '0')] = { x: x! + dx, y: y! })
      );
      for (let i = 0; i < 4; i++)
        edges[
          key(String(base + i).padStart(5, '0'), String(base + ((i + 1) % 4)).padStart(5, '0'))
        ] = {};
    }
    const props: DrawingProperties = { nodes, edges, stroke: 'red' };
    const analysis = new NetworkAnalysis(props);
    // The first edit makes the parts; the second analyses only the part it touched.
    const first = { ...props, nodes: { ...nodes, '00001': { x: 2.5, y: 0 } } };
    analysis.update(first);
    const before = analysis.segments;
    const moved = { ...first, nodes: { ...first.nodes, '00001': { x: 3, y: 0 } } };
    analysis.update(moved);
    expectSameAsWhole(analysis, moved);
    const untouched = before.find((s) => s.nodes.some((n) => n.id === '00004'));
    expect(analysis.segments).toContain(untouched);
    expect(analysis.faces).toHaveLength(2);
  });
});

describe('parts kept as their results', () => {
  const triangle = (first: number, dx: number) => {
    const ids = [0, 1, 2].map((i) => String(first + i).padStart(5, '0'));
    const nodes: Record<string, DrawingNode> = {
      [ids[0]!]: { x: dx, y: 0 },
      [ids[1]!]: { x: dx + 4, y: 0 },
      [ids[2]!]: { x: dx, y: 4 }
    };
    return { ids, nodes };
  };

  it('measures an untouched part again when another part turns the faces the drawing keeps', () => {
    // A triangle's traces are one of each sign, and a drawing of as many keeps the
    // positive ones; beside it a part with crossing edges and more negative traces than
    // positive ones turns the majority, and the triangle keeps its other trace.
    const a = triangle(1, 0);
    const edges: Record<string, DrawingEdge> = {
      [key(a.ids[0]!, a.ids[1]!)]: {},
      [key(a.ids[1]!, a.ids[2]!)]: {},
      [key(a.ids[0]!, a.ids[2]!)]: {}
    };
    const alone: DrawingProperties = { nodes: a.nodes, edges, stroke: 'red' };
    const analysis = new NetworkAnalysis(alone);
    const single = { ...alone, nodes: { ...a.nodes, '00009': { x: 50, y: 50 } } };
    analysis.update(single);
    expectSameAsWhole(analysis, single, [true, true, false]);
    const crossing: Record<string, DrawingNode> = {
      '00020': { x: 23, y: 1 },
      '00021': { x: 25, y: 4 },
      '00022': { x: 23, y: 5 },
      '00023': { x: 20, y: 2 },
      '00024': { x: 23, y: 0 }
    };
    const nodes = { ...single.nodes, ...crossing };
    const more: Record<string, DrawingEdge> = { ...edges };
    for (const k of [
      '00022>00024',
      '00020>00023',
      '00021>00023',
      '00021>00022',
      '00021>00024',
      '00020>00024'
    ])
      more[k] = {};
    const beside = { ...single, nodes, edges: more };
    analysis.update(beside);
    const signs = (p: DrawingProperties) =>
      facesOf(analyzeDrawing(p))
        .filter((f) => f.boundary.includes(a.ids[0]!))
        .map((f) => Math.sign(f.area));
    expect(signs(beside)).not.toEqual(signs(single));
    expectSameAsWhole(analysis, beside, [true, true, false]);
    expectSameAsWhole(analysis, beside);
  });

  it('keeps an untouched part measured, and measures it with other options as it is', () => {
    const a = triangle(1, 0);
    const b = triangle(4, 10);
    const edges: Record<string, DrawingEdge> = {};
    for (const t of [a, b])
      for (const [p, q] of [
        [0, 1],
        [1, 2],
        [0, 2]
      ] as const)
        edges[key(t.ids[p]!, t.ids[q]!)] = { width: 2 };
    const props: DrawingProperties = { nodes: { ...a.nodes, ...b.nodes }, edges, stroke: 'red' };
    const analysis = new NetworkAnalysis(props);
    const moved = { ...props, nodes: { ...props.nodes, '00001': { x: -1, y: 0 } } };
    analysis.update(moved);
    const before = analysis.measure(OPTIONS[0]!);
    const movedAgain = { ...moved, nodes: { ...moved.nodes, '00001': { x: -2, y: 0 } } };
    analysis.update(movedAgain);
    const after = analysis.measure(OPTIONS[0]!);
    // The second triangle's runs are the very ones measured before the edit.
    const of = (m: typeof before) => m.runs.filter((r) => r.first >= '00004');
    expect(of(after).length).toBeGreaterThan(0);
    of(after).forEach((run, i) => expect(run).toBe(of(before)[i]));
    expectSameAsWhole(analysis, movedAgain, [false, false, true]);
    expectSameAsWhole(analysis, movedAgain);
  });
});
