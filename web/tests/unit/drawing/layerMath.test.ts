import { Bezier } from 'bezier-js';
import fc from 'fast-check';
import GeometryFactory from 'jsts/org/locationtech/jts/geom/GeometryFactory.js';
import Coordinate from 'jsts/org/locationtech/jts/geom/Coordinate.js';
import Polygonizer from 'jsts/org/locationtech/jts/operation/polygonize/Polygonizer.js';
import simplify from 'simplify-js';
import { describe, expect, it } from 'vitest';
import { bezierLength, splitBezier, type Cubic } from '../../../src/lib/drawing/geometry';
import { analyzeDrawing, facesOf, segmentsOfGraph } from '../../../src/lib/drawing/graph';
import {
  firehoseDetails,
  junctionInset,
  morphAt,
  pairShapes,
  pathText,
  resample
} from '../../../src/lib/drawing/layerMath';
import { rdpIndices } from '../../../src/lib/drawing/rdp';
import { drawingOf } from './fixtures';

describe('path text', () => {
  it('breaks at a non-finite node and draws the rest; "C" for curved edges', () => {
    const nodes = [
      { x: 0, y: 0 },
      { x: 10, y: 0 },
      { x: Number.NaN, y: 0 },
      { x: 30, y: 0 },
      { x: 40, y: 5 }
    ];
    const edges = [{ cp1: { dx: 1, dy: 1 }, cp2: { dx: -1, dy: 1 } }, {}, {}, {}];
    expect(pathText(nodes, edges)).toBe('M0,0 C1,1 9,1 10,0 M30,0 L40,5');
    expect(
      pathText(
        [
          { x: 0, y: 0 },
          { x: 1, y: 1 }
        ],
        [{ cp1: { dx: Infinity, dy: 0 }, cp2: { dx: 0, dy: 0 } }]
      )
    ).toBe('M0,0 L1,1');
  });
});

describe('firehose couplings', () => {
  const star = (len: number) => {
    const d = drawingOf(
      [0, 120, 240].map((deg) => [
        [0, 0],
        [
          Math.round(len * Math.cos((deg * Math.PI) / 180) * 1e6) / 1e6,
          Math.round(len * Math.sin((deg * Math.PI) / 180) * 1e6) / 1e6
        ]
      ])
    );
    return d;
  };

  it('three hoses at 120°: couplings 4.5 + 4.5/tan(π/3) ≈ 7.1 px from the junction; free ends on their nodes', () => {
    expect(junctionInset((2 * Math.PI) / 3)).toBeCloseTo(7.098, 3);
    const g = analyzeDrawing(star(100));
    const det = firehoseDetails('h', g, segmentsOfGraph(g), 1);
    expect(det.couplings).toHaveLength(6);
    const near = det.couplings.filter((c) => Math.hypot(c.position.x, c.position.y) < 50);
    for (const c of near) expect(Math.hypot(c.position.x, c.position.y)).toBeCloseTo(7.098, 3);
    const far = det.couplings.filter((c) => Math.hypot(c.position.x, c.position.y) > 50);
    for (const c of far) expect(Math.hypot(c.position.x, c.position.y)).toBeCloseTo(100, 6);
    expect(det.stubs).toHaveLength(3);
  });

  it('a pump keeps its couplings 14.5 px away', () => {
    const d = drawingOf([
      [
        [-100, 0],
        [0, 0],
        [100, 0]
      ]
    ]);
    d.nodes!['00001']!.pump = true;
    const g = analyzeDrawing(d);
    const det = firehoseDetails('h', g, segmentsOfGraph(g), 1);
    const atPump = det.couplings
      .filter((c) => Math.abs(c.position.x) < 50)
      .map((c) => Math.abs(c.position.x));
    expect(atPump).toHaveLength(2);
    for (const x of atPump) expect(x).toBeCloseTo(14.5, 9);
    expect(det.pumps).toEqual([{ key: 'h:00001', position: { x: 0, y: 0 } }]);
  });

  it('a segment so short between two junctions that its couplings would sit closer than 10.8 px shows neither', () => {
    const d = drawingOf([
      [
        [-100, 0],
        [0, 0],
        [15, 0],
        [115, 0]
      ],
      [
        [0, -100],
        [0, 0]
      ],
      [
        [15, 0],
        [15, 100]
      ]
    ]);
    const g = analyzeDrawing(d);
    const segs = segmentsOfGraph(g);
    const det = firehoseDetails('h', g, segs, 1);
    // five segments, the short one without couplings: 4 × 2
    expect(segs).toHaveLength(5);
    expect(det.couplings).toHaveLength(8);
    for (const c of det.couplings)
      expect(c.position.y !== 0 || c.position.x < 0 || c.position.x > 15).toBe(true);
  });
});

describe('morphs', () => {
  it('resamples by arc length, reverses the target when its ends pair the other way, and eases', () => {
    expect(
      resample(
        [
          { x: 0, y: 0 },
          { x: 10, y: 0 }
        ],
        3
      )
    ).toEqual([
      { x: 0, y: 0 },
      { x: 5, y: 0 },
      { x: 10, y: 0 }
    ]);
    const from = [
      { x: 0, y: 0 },
      { x: 50, y: 0 },
      { x: 100, y: 0 }
    ];
    const to = pairShapes(from, [
      { x: 100, y: 10 },
      { x: 0, y: 10 }
    ]);
    expect(to[0]).toEqual({ x: 0, y: 10 });
    expect(morphAt(from, to, 0.5)[0]!.y).toBeCloseTo(10 * (1 - 0.5 ** 3));
    expect(morphAt(from, to, 1)).toEqual(to);
  });
});

describe('oracles', () => {
  it('Bézier splits and lengths agree with bezier-js', () => {
    const pt = fc.record({
      x: fc.integer({ min: -100, max: 100 }),
      y: fc.integer({ min: -100, max: 100 })
    });
    fc.assert(
      fc.property(
        fc.tuple(pt, pt, pt, pt),
        fc.double({ min: 0.05, max: 0.95, noNaN: true }),
        (c, t) => {
          const ours = c as Cubic;
          const ref = new Bezier(c[0].x, c[0].y, c[1].x, c[1].y, c[2].x, c[2].y, c[3].x, c[3].y);
          const [l, r] = splitBezier(ours, t);
          const split = ref.split(t);
          for (let i = 0; i < 4; i++) {
            expect(l[i]!.x).toBeCloseTo(split.left.points[i]!.x, 9);
            expect(r[i]!.y).toBeCloseTo(split.right.points[i]!.y, 9);
          }
          const exact = ref.length();
          // 16 chords never overshoot and stay within 1 % on such curves
          expect(bezierLength(ours)).toBeLessThanOrEqual(exact + 1e-6);
          expect(bezierLength(ours)).toBeGreaterThan(exact * 0.99 - 1e-6);
        }
      ),
      { numRuns: 200, seed: 22 }
    );
  });

  it('RDP keeps the points simplify-js (high quality) keeps', () => {
    const pt = fc.record({
      x: fc.integer({ min: 0, max: 1000 }),
      y: fc.integer({ min: 0, max: 1000 })
    });
    fc.assert(
      fc.property(
        fc.array(pt, { minLength: 3, maxLength: 40 }),
        fc.integer({ min: 1, max: 200 }),
        (pts, tol) => {
          const ours = rdpIndices(pts, tol).map((i) => pts[i]);
          expect(ours).toEqual(simplify(pts, tol, true));
        }
      ),
      { numRuns: 200, seed: 22 }
    );
  });

  it('faces and areas agree with the JTS polygonizer', () => {
    const factory = new GeometryFactory();
    const cases = [
      [
        [
          [0, 0],
          [4, 0],
          [4, 4],
          [0, 4],
          [0, 0]
        ],
        [
          [0, 0],
          [4, 4]
        ]
      ],
      [
        [
          [0, 0],
          [1, 1],
          [2, 0],
          [2, 2],
          [1, 1],
          [0, 2],
          [0, 0]
        ]
      ],
      [
        [
          [0, 0],
          [3, 0],
          [3, 3],
          [0, 3],
          [0, 0]
        ],
        [
          [10, 0],
          [12, 0],
          [12, 5],
          [10, 0]
        ],
        [
          [3, 0],
          [3, -2],
          [5, -2]
        ]
      ]
    ] as [number, number][][][];
    for (const lines of cases) {
      const d = drawingOf(lines);
      const ours = facesOf(analyzeDrawing(d))
        .map((f) => Math.abs(f.area))
        .sort((a, b) => a - b);
      const poly = new Polygonizer();
      const g = analyzeDrawing(d);
      for (const e of g.edges) {
        const a = g.nodes.get(e.from)!;
        const b = g.nodes.get(e.to)!;
        poly.add(factory.createLineString([new Coordinate(a.x, a.y), new Coordinate(b.x, b.y)]));
      }
      const theirs = [...poly.getPolygons().toArray()]
        .map((p: { getArea(): number }) => p.getArea())
        .sort((a: number, b: number) => a - b);
      expect(ours).toEqual(theirs);
    }
  });
});
