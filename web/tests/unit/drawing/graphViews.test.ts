// The graph's nodes, degrees and neighbours by id are views over its node order, found
// by binary search; here they are checked against plain maps filled from the stored
// properties and the graph's own edges, over random drawings of every kind of id.
import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import {
  analyzeDrawing,
  bordersFace,
  facesOf,
  segmentsOfGraph,
  type GraphNode
} from '../../../src/lib/drawing/graph';
import type { DrawingEdge, DrawingNode } from '../../../src/lib/drawing/types';

/** Ids of every kind: padded, unpadded, equal in number, long, non-numeric, odd. */
const ids = [
  '7',
  '007',
  '00012',
  '12',
  '99999',
  '100000',
  '00003',
  '3',
  '1234567890123456',
  '12345678901234567890',
  '12345678901234567891',
  'a',
  'b1',
  'hub',
  '1e3',
  ' 5',
  '-4',
  '0x1f',
  ''
];
/** Ids no node has, looked up as well. */
const absent = ['8', '0007', '000012', '123456789012345678', 'A', '1e4', 'hub ', '5', '4'];

/** The nodes as the graph read them before: a copy of each with finite coordinates, in stored order. */
function plainNodes(nodes: Record<string, DrawingNode>): Map<string, GraphNode> {
  const out = new Map<string, GraphNode>();
  for (const [id, n] of Object.entries(nodes))
    if (n && Number.isFinite(n.x) && Number.isFinite(n.y))
      out.set(id, { ...n, id, x: n.x!, y: n.y! });
  return out;
}

describe('graph views', () => {
  it('answer as plain maps would, for any ids and edges', () => {
    const node = fc.oneof(
      {
        weight: 6,
        arbitrary: fc.record({
          x: fc.integer({ min: -3, max: 3 }),
          y: fc.integer({ min: -3, max: 3 })
        })
      },
      { weight: 1, arbitrary: fc.constant({ x: Number.NaN, y: 1 }) },
      {
        weight: 1,
        arbitrary: fc.record({
          x: fc.constant(1),
          y: fc.constant(2),
          pump: fc.boolean(),
          show: fc.constant('hide')
        })
      }
    );
    fc.assert(
      fc.property(
        fc.shuffledSubarray(ids, { minLength: 1 }),
        fc.array(node, { minLength: ids.length, maxLength: ids.length }),
        fc.array(fc.tuple(fc.nat(40), fc.nat(40), fc.boolean()), { maxLength: 40 }),
        (chosen, points, pairs) => {
          const nodes: Record<string, DrawingNode> = {};
          chosen.forEach((id, i) => (nodes[id] = points[i]!));
          const edges: Record<string, DrawingEdge> = {};
          for (const [i, j, compact] of pairs) {
            const a = chosen[i % chosen.length]!;
            const b = chosen[j % chosen.length]!;
            if (compact) nodes[a] = { ...nodes[a], n: b };
            else edges[`${a}>${b}`] = i % 3 === 0 ? { width: 2 } : {};
          }
          const g = analyzeDrawing({ nodes, edges });

          const expected = plainNodes(nodes);
          expect([...g.nodes.keys()]).toEqual([...expected.keys()]);
          expect(new Map(g.nodes)).toEqual(expected);
          expect(g.nodes.size).toBe(expected.size);
          for (const id of [...chosen, ...absent]) {
            expect(g.nodes.has(id)).toBe(expected.has(id));
            expect(g.nodes.get(id)).toEqual(expected.get(id));
            // One object per node, whichever way it is reached.
            if (expected.has(id))
              expect(g.nodes.get(id)).toBe([...g.nodes.values()].find((n) => n.id === id));
          }

          const degree = new Map(g.order.map((id) => [id, 0]));
          for (const e of g.edges) {
            degree.set(e.from, degree.get(e.from)! + 1);
            degree.set(e.to, degree.get(e.to)! + 1);
          }
          expect(new Map(g.degrees)).toEqual(degree);
          expect([...g.neighbors.keys()]).toEqual(g.order);
          for (const id of [...chosen, ...absent]) {
            expect(g.degrees.get(id)).toBe(degree.get(id));
            const list = g.neighbors.get(id);
            if (!degree.has(id)) {
              expect(list).toBeUndefined();
              continue;
            }
            expect(list).toHaveLength(degree.get(id)!);
            expect(g.neighbors.get(id)).toBe(list);
            for (const nb of list!) {
              expect([nb.edge.from, nb.edge.to].sort()).toEqual([id, nb.id].sort());
              expect(g.edges).toContain(nb.edge);
            }
          }
          const each: string[] = [];
          g.degrees.forEach((d, id, map) => {
            expect(map.get(id)).toBe(d);
            each.push(id);
          });
          expect(each).toEqual(g.order);

          // Face sides against the faces' own boundaries.
          const sides = new Set<string>();
          for (const f of facesOf(g))
            for (let i = 0; i + 1 < f.boundary.length; i++)
              sides.add(JSON.stringify([f.boundary[i], f.boundary[i + 1]]));
          for (const e of g.edges) {
            expect(bordersFace(g, e.from, e.to)).toBe(sides.has(JSON.stringify([e.from, e.to])));
            expect(bordersFace(g, e.to, e.from)).toBe(sides.has(JSON.stringify([e.to, e.from])));
          }

          // Walked once: the same lists again, equal to a copy's, which is walked afresh.
          expect(segmentsOfGraph(g)).toBe(segmentsOfGraph(g));
          expect(facesOf(g)).toBe(facesOf(g));
          expect(segmentsOfGraph({ ...g })).toEqual(segmentsOfGraph(g));
        }
      ),
      { numRuns: 300 }
    );
  });
});
