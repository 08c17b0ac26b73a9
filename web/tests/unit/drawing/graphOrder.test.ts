// The graph's node and neighbour order against a plain reading of the rules: nodes by
// number (non-numeric ids after, by text), each node's neighbours by angle, then by
// neighbour id the same way, then in the order the edges were read.
import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { analyzeDrawing, facesOf, segmentsOfGraph } from '../../../src/lib/drawing/graph';
import { measureDrawing } from '../../../src/lib/drawing/measure';
import type { DrawingEdge, DrawingNode } from '../../../src/lib/drawing/types';

const parse = (id: string) => (/^\d+$/.test(id) ? Number(id) : Number.NaN);

function byId(a: string, b: string): number {
  const na = parse(a);
  const nb = parse(b);
  if (!Number.isNaN(na) && !Number.isNaN(nb) && na !== nb) return na - nb;
  if (Number.isNaN(na) !== Number.isNaN(nb)) return Number.isNaN(na) ? 1 : -1;
  return a < b ? -1 : a > b ? 1 : 0;
}

/** Ids of every kind: padded, unpadded, equal in number, non-numeric. */
const ids = ['7', '007', '00012', '12', '100000', '99999', 'a', 'b1', '00003', '3', '250', 'hub'];

describe('graph order', () => {
  it('orders nodes and neighbours as the rules say, in any insertion order', () => {
    const point = fc.record({
      x: fc.integer({ min: -3, max: 3 }),
      y: fc.integer({ min: -3, max: 3 })
    });
    fc.assert(
      fc.property(
        fc.shuffledSubarray(ids, { minLength: 2 }),
        fc.array(point, { minLength: ids.length, maxLength: ids.length }),
        fc.array(fc.tuple(fc.nat(ids.length - 1), fc.nat(ids.length - 1)), { maxLength: 30 }),
        (chosen, points, pairs) => {
          const nodes: Record<string, DrawingNode> = {};
          chosen.forEach((id, i) => (nodes[id] = points[i]!));
          const edges: Record<string, DrawingEdge> = {};
          for (const [i, j] of pairs) {
            const a = chosen[i % chosen.length]!;
            const b = chosen[j % chosen.length]!;
            // Both spellings of a pair may be stored by other clients.
            edges[i < j ? `${a}>${b}` : `${b}>${a}`] = {};
          }
          const g = analyzeDrawing({ nodes, edges });
          expect(g.order).toEqual(Object.keys(nodes).sort(byId));
          const read: [string, string][] = [];
          for (const key of Object.keys(edges)) {
            const [a, b] = key.split('>') as [string, string];
            if (a !== b) read.push([a, b]);
          }
          for (const id of g.order) {
            const expected: { id: string; angle: number }[] = [];
            for (const [a, b] of read) {
              if (a === id) expected.push({ id: b, angle: angle(nodes[a]!, nodes[b]!) });
              if (b === id) expected.push({ id: a, angle: angle(nodes[b]!, nodes[a]!) });
            }
            expected.sort((p, q) => p.angle - q.angle || byId(p.id, q.id));
            const got = g.neighbors.get(id)!.map((nb) => ({ id: nb.id, angle: nb.angle }));
            expect(got).toEqual(expected);
            expect(g.degrees.get(id)).toBe(expected.length);
          }
          // A graph put together elsewhere (here a copy, also one that cannot be
          // extended) walks the same; what the graph keeps of its walks is not copied.
          expect(Reflect.ownKeys({ ...g })).toEqual(Object.keys(g));
          expect(segmentsOfGraph({ ...g })).toEqual(segmentsOfGraph(g));
          expect(facesOf(Object.freeze({ ...g }))).toEqual(facesOf(g));
          const scale = { unitsPerMetre: () => 0.1 };
          expect(measureDrawing(Object.freeze({ ...g }), scale)).toEqual(measureDrawing(g, scale));
          expect(g.edges.map((e) => e.key)).toEqual(
            Object.keys(edges).filter((k) => k.split('>')[0] !== k.split('>')[1])
          );
        }
      ),
      { numRuns: 300 }
    );
  });

  it('sorts a hub with many neighbours stably', () => {
    const nodes: Record<string, DrawingNode> = { hub: { x: 0, y: 0 } };
    const edges: Record<string, DrawingEdge> = {};
    for (let i = 0; i < 80; i++) {
      const id = String(1000 - i);
      // Four neighbours share each direction, so ties fall to the id order.
      const t = (Math.floor(i / 4) / 20) * 2 * Math.PI;
      nodes[id] = { x: Math.cos(t) * (1 + (i % 4)), y: Math.sin(t) * (1 + (i % 4)) };
      edges[`${id}>hub`] = {};
    }
    const g = analyzeDrawing({ nodes, edges });
    const got = g.neighbors.get('hub')!;
    expect(got).toHaveLength(80);
    for (let i = 1; i < got.length; i++) {
      const p = got[i - 1]!;
      const q = got[i]!;
      expect(p.angle < q.angle || (p.angle === q.angle && byId(p.id, q.id) < 0)).toBe(true);
    }
    expect(g.junctions).toEqual(['hub']);
    expect(segmentsOfGraph(g)).toHaveLength(80);
  });
});

const angle = (a: DrawingNode, b: DrawingNode) => Math.atan2(b.y! - a.y!, b.x! - a.x!);
