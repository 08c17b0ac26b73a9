import { describe, expect, it } from 'vitest';
import {
  analyzeDrawing,
  facesOf,
  segmentsOf,
  visibleNodeIds
} from '../../../src/lib/drawing/graph';
import { createNodeIdAllocator } from '../../../src/lib/drawing/nodeIds';
import { drawingOf } from './fixtures';

const square = (x: number, y: number, s: number): [number, number][] => [
  [x, y],
  [x + s, y],
  [x + s, y + s],
  [x, y + s],
  [x, y]
];

describe('segments', () => {
  it.each([
    {
      name: '"+" of two strokes: four segments from the junction',
      d: drawingOf([
        [
          [-1, 0],
          [0, 0],
          [1, 0]
        ],
        [
          [0, -1],
          [0, 0],
          [0, 1]
        ]
      ]),
      count: 4
    },
    { name: 'closed square: one ring', d: drawingOf([square(0, 0, 1)]), count: 1 },
    {
      name: 'width change halfway: two segments',
      d: drawingOf(
        [
          [
            [0, 0],
            [1, 0],
            [2, 0],
            [3, 0]
          ]
        ],
        (i) => ({ width: i < 2 ? 20 : 40 })
      ),
      count: 2
    }
  ])('$name', ({ d, count }) => {
    const { segments } = segmentsOf(d);
    expect(segments.filter((s) => s.nodes.length >= 2)).toHaveLength(count);
  });

  it('a "+" runs each segment from the junction to an end', () => {
    const d = drawingOf([
      [
        [-1, 0],
        [0, 0],
        [1, 0]
      ],
      [
        [0, -1],
        [0, 0],
        [0, 1]
      ]
    ]);
    const junction = '00001';
    for (const s of segmentsOf(d).segments) {
      const ends = [s.nodes[0]!.id, s.nodes[s.nodes.length - 1]!.id];
      expect(ends).toContain(junction);
      expect(s.edges).toHaveLength(1);
    }
  });

  it('a ring is closed by repeating its first node', () => {
    const [ring] = segmentsOf(drawingOf([square(0, 0, 1)])).segments;
    expect(ring!.nodes.map((n) => n.id)).toEqual(['00000', '00001', '00002', '00003', '00000']);
  });

  it('a pump ends a run of hose', () => {
    const d = drawingOf([
      [
        [0, 0],
        [1, 0],
        [2, 0]
      ]
    ]);
    d.nodes!['00001']!.pump = true;
    expect(segmentsOf(d).segments).toHaveLength(2);
  });

  it('swaps curve offsets of an edge read against its key', () => {
    const d = {
      nodes: { '00000': { x: 1, y: 0 }, '00001': { x: 0, y: 0 } },
      edges: { '00000>00001': { cp1: { dx: 1, dy: 2 }, cp2: { dx: 3, dy: 4 } } }
    };
    // the end 00000 is walked first, along the key
    const [s] = segmentsOf(d).segments;
    expect(s!.edges[0]!.from).toBe('00000');
    expect(s!.edges[0]!.cp1).toEqual({ dx: 1, dy: 2 });
    const g = analyzeDrawing(d);
    expect(g.edges[0]!.cp1).toEqual({ dx: 1, dy: 2 });
  });
});

describe('faces', () => {
  it.each([
    { name: 'closed square', d: drawingOf([square(0, 0, 1)]), areas: [1] },
    {
      name: 'square with a diagonal',
      d: drawingOf([
        square(0, 0, 1),
        [
          [0, 0],
          [1, 1]
        ]
      ]),
      areas: [0.5, 0.5]
    },
    {
      name: 'two separate squares',
      d: drawingOf([square(0, 0, 1), square(5, 0, 2)]),
      areas: [1, 4]
    },
    {
      name: 'figure eight with a shared node',
      d: drawingOf([
        [
          [0, 0],
          [1, 1],
          [2, 0],
          [2, 2],
          [1, 1],
          [0, 2],
          [0, 0]
        ]
      ]),
      areas: [1, 1]
    },
    {
      name: 'open polyline',
      d: drawingOf([
        [
          [0, 0],
          [1, 0],
          [1, 1]
        ]
      ]),
      areas: []
    }
  ])('$name', ({ d, areas }) => {
    const faces = facesOf(analyzeDrawing(d));
    expect(faces.map((f) => f.area).sort()).toEqual(areas);
    for (const f of faces) expect(f.boundary[0]).toBe(f.boundary[f.boundary.length - 1]);
  });
});

describe("graph of other clients' drawings", () => {
  it('skips non-finite nodes, edges and n to missing nodes, non-numeric ids from the largest', () => {
    const g = analyzeDrawing({
      nodes: {
        '00000': { x: 0, y: 0, n: '00001' },
        '00001': { x: 1, y: 0 },
        '00002': { x: Number.NaN, y: 0 },
        '00003': { x: 2, y: 0, n: '00009' },
        abc: { x: 3, y: 3 },
        '00007': { x: 1, y: 1 }
      },
      edges: {
        '00001>00002': {},
        '00001>00007': { width: -3, cp1: { dx: 'a', dy: 1 }, cp2: { dx: 0, dy: 0 } } as never,
        '00001>00008': {}
      }
    });
    expect(g.edges.map((e) => e.key).sort()).toEqual(['00000>00001', '00001>00007']);
    const e = g.edges.find((x) => x.key === '00001>00007')!;
    expect(e.width).toBeUndefined();
    expect(e.cp1).toBeUndefined();
    expect(g.edges.find((x) => x.key === '00000>00001')!.storedInNode).toBe('00000');
    expect(g.maxId).toBe(7);
    expect(g.endpoints.sort()).toEqual(['00000', '00007']);
  });

  it('visible nodes: ends, junctions, shown, line edges; never hidden', () => {
    const d = drawingOf([
      [
        [0, 0],
        [1, 0],
        [2, 0],
        [3, 0],
        [4, 0]
      ]
    ]);
    d.nodes!['00001']!.show = 'rdp';
    d.nodes!['00004']!.show = 'hide';
    d.edges!['00002>00003'] = { lineType: 'line' };
    expect([...visibleNodeIds(analyzeDrawing(d))].sort()).toEqual([
      '00000',
      '00001',
      '00002',
      '00003'
    ]);
  });
});

describe('node id allocator', () => {
  it.each([
    { max: -1, r: 0, first: ['00000', '00001'] },
    { max: 99999, r: 0, first: ['100000', '100001'] },
    { max: 41, r: 0.5, first: ['500042', '500043'] },
    { max: 10, r: 0.9999999999, first: ['1000010', '1000011'] }
  ])('max $max, random $r', ({ max, r, first }) => {
    const ids = createNodeIdAllocator(max, () => r);
    expect([ids.next(), ids.next()]).toEqual(first);
  });
});
