import fc from 'fast-check';
import { orient2d } from 'robust-predicates';
import { describe, expect, it } from 'vitest';
import { eraseDisc } from '../../../src/lib/drawing/erase';
import { analyzeDrawing } from '../../../src/lib/drawing/graph';
import { handleLongPress, pumpLongPress } from '../../../src/lib/drawing/handles';
import {
  commitMove,
  CrossingLimit,
  getAffectedNodesForDrag,
  positionAt
} from '../../../src/lib/drawing/nodeMove';
import type { DrawingProperties, XY } from '../../../src/lib/drawing/types';
import {
  applyObjectPatches,
  type ObjectMap,
  type ObjectPatch
} from '../../../src/lib/mission/model/objects';
import { drawingOf, plainDrawing, plane } from './fixtures';
import { recordingModel } from './recordingModel';

function withDrawing(props: DrawingProperties, id = 'd1'): ObjectMap {
  return new Map([
    [id, { id, type: 'mapdrawing', properties: { canvasId: 'm', ...structuredClone(props) } }]
  ]);
}

const props = (rec: ReturnType<typeof recordingModel>, id = 'd1') =>
  plainDrawing(rec.objects.get(id)!.properties as DrawingProperties);
const positions = (p: DrawingProperties) =>
  Object.values(p.nodes!)
    .map((n) => `${Math.round(n.x! * 1000) / 1000},${Math.round(n.y! * 1000) / 1000}`)
    .sort();

/** True when a point of segment a-b lies strictly inside the circle (beyond a tolerance). */
const chordInside = (a: XY, b: XY, c: XY, r: number) => {
  const dx = b.x - a.x;
  const dy = b.y - a.y;
  const l2 = dx * dx + dy * dy;
  const t = l2 ? Math.max(0, Math.min(1, ((c.x - a.x) * dx + (c.y - a.y) * dy) / l2)) : 0;
  return Math.hypot(a.x + t * dx - c.x, a.y + t * dy - c.y) < r - 1e-6 * r;
};

describe('eraseDisc', () => {
  it.each([
    {
      name: 'the middle of a long edge',
      lines: [
        [
          [0, 0],
          [100, 0]
        ]
      ],
      c: [50, 0],
      nodes: ['0,0', '100,0', '40,0', '60,0'].sort(),
      edges: 2
    },
    {
      name: 'across a node',
      lines: [
        [
          [0, 0],
          [50, 0],
          [100, 0]
        ]
      ],
      c: [50, 0],
      nodes: ['0,0', '100,0', '40,0', '60,0'].sort(),
      edges: 2
    },
    {
      name: 'a tangent chord',
      lines: [
        [
          [0, 10],
          [100, 10]
        ]
      ],
      c: [50, 0],
      nodes: ['0,10', '100,10'],
      edges: 1
    },
    {
      name: 'a node exactly on the circle',
      lines: [
        [
          [0, 0],
          [40, 0]
        ]
      ],
      c: [50, 0],
      nodes: ['0,0', '40,0'],
      edges: 1
    },
    {
      name: 'an edge wholly inside',
      lines: [
        [
          [45, 0],
          [55, 0]
        ]
      ],
      c: [50, 0],
      nodes: [],
      edges: 0
    }
  ] as const)('$name', ({ lines, c, nodes, edges }) => {
    const rec = recordingModel(
      withDrawing(drawingOf(lines.map((l) => l.map((p) => [...p] as [number, number]))))
    );
    eraseDisc(rec.model, plane, { x: c[0], y: c[1] }, 10, undefined, () => 0);
    const p = props(rec);
    expect(positions(p)).toEqual(nodes);
    expect(analyzeDrawing(p).edges).toHaveLength(edges);
    expect(rec.commits).toHaveLength(0); // the eraser commits when the press ends
  });

  it('keeps only the width on the new edges and skips other palette entries', () => {
    const d = drawingOf(
      [
        [
          [0, 0],
          [100, 0]
        ]
      ],
      () => ({ width: 30, lineType: 'line' })
    );
    const objects = withDrawing(d);
    objects.set('d2', {
      id: 'd2',
      type: 'mapdrawing',
      properties: {
        canvasId: 'm',
        ...drawingOf([
          [
            [0, 0],
            [100, 0]
          ]
        ]),
        stroke: 'blue'
      }
    });
    const rec = recordingModel(objects);
    eraseDisc(rec.model, plane, { x: 50, y: 0 }, 10, 'red', () => 0);
    expect(Object.values(props(rec).edges!)).toEqual([{ width: 30 }, { width: 30 }]);
    expect(Object.keys(props(rec, 'd2').nodes!)).toHaveLength(2);
  });

  // A floor plan measures in metres of a scale: distances a fixed multiple of the plane's.
  const scaled = {
    computeDistance: (a: XY, b: XY) => plane.computeDistance(a, b) / 3,
    intersectLineAndCircle: (a: XY, b: XY, c: XY, r: number) =>
      plane.intersectLineAndCircle(a, b, c, r * 3)
  };
  it.each([
    { name: 'the plane', projection: plane, unit: 1 },
    { name: 'a scaled plan', projection: scaled, unit: 3 }
  ])('leaves no chord inside the disc, whatever the drawing ($name)', ({ projection, unit }) => {
    const pt = fc.record({
      x: fc.integer({ min: -50, max: 50 }),
      y: fc.integer({ min: -50, max: 50 })
    });
    fc.assert(
      fc.property(
        fc.array(pt, { minLength: 2, maxLength: 12 }),
        pt,
        fc.integer({ min: 1, max: 40 }),
        (line, c, r) => {
          const rec = recordingModel(
            withDrawing(drawingOf([line.map((p) => [p.x, p.y] as [number, number])]))
          );
          eraseDisc(rec.model, projection, c, r / unit, undefined, () => 0.5);
          const g = analyzeDrawing(props(rec));
          for (const e of g.edges)
            expect(chordInside(g.nodes.get(e.from)!, g.nodes.get(e.to)!, c, r)).toBe(false);
          for (const n of g.nodes.values())
            expect(Number.isFinite(n.x) && Number.isFinite(n.y)).toBe(true);
        }
      ),
      { numRuns: 300, seed: 22 }
    );
  });
});

describe('moving nodes', () => {
  it('a "first" handle pulls the hidden nodes behind it with falling factors', () => {
    const d = drawingOf([
      [
        [0, 0],
        [10, 0],
        [20, 0],
        [30, 0],
        [40, 0]
      ]
    ]);
    d.nodes!['00000']!.show = 'first';
    d.nodes!['00003']!.show = 'rdp';
    d.nodes!['00004']!.show = 'last';
    const f = Object.fromEntries(getAffectedNodesForDrag(d, '00000').map((a) => [a.id, a.factor]));
    expect(Object.keys(f).sort()).toEqual(['00000', '00001', '00002', '00003']);
    for (const [id, want] of Object.entries({
      '00000': 1,
      '00001': 2 / 3,
      '00002': 1 / 3,
      '00003': 0
    }))
      expect(f[id]).toBeCloseTo(want, 12);
  });

  it('a grabbed isolated node moves alone', () => {
    expect(
      getAffectedNodesForDrag({ nodes: { '00000': { x: 1, y: 1 } }, edges: {} }, '00000')
    ).toEqual([{ id: '00000', originalPosition: { x: 1, y: 1 }, factor: 1 }]);
  });

  it('stops a move before its edge crosses another, and writes positions without elevation', () => {
    const d = drawingOf([
      [
        [0, 0],
        [10, 0]
      ],
      [
        [5, 5],
        [5, 15]
      ]
    ]);
    d.nodes!['00002']!.elevation = 12;
    const g = analyzeDrawing(d);
    const affected = getAffectedNodesForDrag(d, '00002', g);
    const limit = new CrossingLimit(g, affected);
    const log: string[] = [];
    const got = limit.limit(
      { x: 0, y: 0 },
      { x: 0, y: -10 },
      { visibleClearance: 2, otherClearance: 0, log: (l) => log.push(l) }
    );
    expect(got.y).toBeLessThan(-2.9);
    expect(got.y).toBeGreaterThan(-3.01);
    expect(log[0]).toBe('[intersect] moving vs static');
    expect(log).toContain('[intersect] movingNode too close to staticEdge');
    const rec = recordingModel(withDrawing(d));
    commitMove(rec.model, 'd1', affected, got);
    expect(rec.commits).toHaveLength(1);
    expect(rec.commits[0]!.map((p) => `${p.op} ${p.path}`)).toEqual([
      'add /nodes/00002/y',
      'remove /nodes/00002/elevation'
    ]);
  });

  it('a move whose first step is refused does not move at all', () => {
    const d = drawingOf([
      [
        [0, 0],
        [10, 0]
      ],
      [
        [5, 1],
        [5, 15]
      ]
    ]);
    const g = analyzeDrawing(d);
    const limit = new CrossingLimit(g, getAffectedNodesForDrag(d, '00002', g));
    expect(
      limit.limit({ x: 0, y: 0 }, { x: 0, y: -5 }, { visibleClearance: 2, otherClearance: 0 })
    ).toEqual({ x: 0, y: 0 });
  });

  it('after a limited move no edge properly crosses another (robust predicates)', () => {
    const pt = fc.record({
      x: fc.integer({ min: 0, max: 40 }),
      y: fc.integer({ min: 0, max: 40 })
    });
    const properCross = (a: XY, b: XY, c: XY, e: XY) => {
      const o1 = orient2d(a.x, a.y, b.x, b.y, c.x, c.y);
      const o2 = orient2d(a.x, a.y, b.x, b.y, e.x, e.y);
      const o3 = orient2d(c.x, c.y, e.x, e.y, a.x, a.y);
      const o4 = orient2d(c.x, c.y, e.x, e.y, b.x, b.y);
      return o1 * o2 < 0 && o3 * o4 < 0;
    };
    fc.assert(
      fc.property(
        fc.array(pt, { minLength: 3, maxLength: 6 }),
        fc.array(pt, { minLength: 2, maxLength: 4 }),
        pt,
        (l1, l2, move) => {
          const d = drawingOf([
            l1.map((p) => [p.x, p.y] as [number, number]),
            l2.map((p) => [p.x, p.y] as [number, number])
          ]);
          const g = analyzeDrawing(d);
          const start = analyzeDrawing(d);
          // only start from drawings without crossings
          for (const e of start.edges)
            for (const f of start.edges)
              if (
                e !== f &&
                properCross(
                  start.nodes.get(e.from)!,
                  start.nodes.get(e.to)!,
                  start.nodes.get(f.from)!,
                  start.nodes.get(f.to)!
                )
              )
                return;
          const grabbed = g.endpoints[0] ?? g.order[0]!;
          const affected = getAffectedNodesForDrag(d, grabbed, g);
          const off = new CrossingLimit(g, affected).limit(
            { x: 0, y: 0 },
            { x: move.x - 20, y: move.y - 20 },
            { visibleClearance: 0.5, otherClearance: 0 }
          );
          const pos = new Map([...g.nodes].map(([id, n]) => [id, { x: n.x, y: n.y }]));
          for (const a of affected) pos.set(a.id, positionAt(a, off));
          const near = (p: XY, q: XY) => Math.abs(p.x - q.x) <= 1e-6 && Math.abs(p.y - q.y) <= 1e-6;
          for (const e of g.edges)
            for (const f of g.edges) {
              if (
                e === f ||
                e.from === f.from ||
                e.from === f.to ||
                e.to === f.from ||
                e.to === f.to
              )
                continue;
              const [a, b, c, h] = [
                pos.get(e.from)!,
                pos.get(e.to)!,
                pos.get(f.from)!,
                pos.get(f.to)!
              ];
              if (near(a, c) || near(a, h) || near(b, c) || near(b, h)) continue;
              expect(properCross(a, b, c, h)).toBe(false);
            }
        }
      ),
      { numRuns: 200, seed: 22 }
    );
  });
});

describe('long presses', () => {
  const R = { pick: 20, onePixel: 1 };

  it('a junction keeps its handle; a degree-2 handle hides; an edge middle gets a manual handle', () => {
    const plus = drawingOf([
      [
        [-100, 0],
        [0, 0],
        [100, 0]
      ],
      [
        [0, -100],
        [0, 0],
        [0, 100]
      ]
    ]);
    const rec = recordingModel(withDrawing(plus));
    expect(handleLongPress(rec.model, 'red', { x: 3, y: 3 }, R)).toBe(false);
    expect(rec.commits).toHaveLength(0);
    expect(handleLongPress(rec.model, 'red', { x: 50, y: 5 }, R, () => 0)).toBe(true);
    const added = Object.entries(props(rec).nodes!).find(([, n]) => n.show === 'manual')!;
    expect(added[1]).toMatchObject({ x: 50, y: 0 });
    expect(analyzeDrawing(props(rec)).edges).toHaveLength(5);
    expect(handleLongPress(rec.model, 'red', { x: 50, y: 2 }, R)).toBe(true);
    expect(props(rec).nodes![added[0]]!.show).toBe('hide');
    // and a press on the hidden node shows it again, without a new node
    expect(handleLongPress(rec.model, 'red', { x: 50, y: 0.5 }, R)).toBe(true);
    expect(props(rec).nodes![added[0]]!.show).toBe('manual');
    expect(Object.keys(props(rec).nodes!)).toHaveLength(6);
  });

  it('a pump goes with one press and comes back with the next', () => {
    const hose = {
      ...drawingOf([
        [
          [0, 0],
          [100, 0],
          [200, 0]
        ]
      ]),
      stroke: 'firehose'
    };
    const rec = recordingModel(withDrawing(hose));
    expect(pumpLongPress(rec.model, { x: 100, y: 3 }, R, () => 0)).toBe(true);
    const pumpId = Object.entries(props(rec).nodes!).find(([, n]) => n.pump)![0];
    expect(props(rec).nodes![pumpId]).toMatchObject({ x: 100, y: 0, show: 'manual', pump: true });
    expect(pumpLongPress(rec.model, { x: 100, y: 3 }, R)).toBe(true);
    expect(props(rec).nodes![pumpId]!.pump).toBeUndefined();
    expect(props(rec).nodes![pumpId]!.show).toBe('hide');
    expect(pumpLongPress(rec.model, { x: 100, y: 0.5 }, R)).toBe(true);
    expect(props(rec).nodes![pumpId]).toMatchObject({ pump: true, show: 'manual' });
    expect(Object.keys(props(rec).nodes!)).toHaveLength(3);
  });

  it('a press near a node of another drawing places no pump', () => {
    const objects = withDrawing({
      ...drawingOf([
        [
          [0, 0],
          [100, 0]
        ]
      ]),
      stroke: 'red'
    });
    const rec = recordingModel(objects);
    expect(pumpLongPress(rec.model, { x: 0, y: 1 }, R)).toBe(false);
  });
});

describe('two clients editing one drawing', () => {
  /** Each client edits its own copy; the backend applies both committed changes in order. */
  function merge(
    base: DrawingProperties,
    a: (r: ReturnType<typeof recordingModel>) => void,
    b: (r: ReturnType<typeof recordingModel>) => void
  ) {
    const ra = recordingModel(withDrawing(base));
    const rb = recordingModel(withDrawing(base));
    a(ra);
    b(rb);
    const server = withDrawing(base);
    const all: ObjectPatch[][] = [...ra.commits, ...rb.commits];
    for (const c of all) applyObjectPatches(server, c);
    return plainDrawing(server.get('d1')!.properties as DrawingProperties);
  }

  it('one moves a node, the other toggles its pump: both survive', () => {
    const hose = {
      ...drawingOf([
        [
          [0, 0],
          [100, 0],
          [200, 0]
        ]
      ]),
      stroke: 'firehose'
    };
    hose.nodes!['00001']!.show = 'manual';
    const merged = merge(
      hose,
      (r) => {
        const affected = getAffectedNodesForDrag(props(r), '00001');
        commitMove(r.model, 'd1', affected, { x: 0, y: 30 });
      },
      (r) => pumpLongPress(r.model, { x: 100, y: 2 }, { pick: 20, onePixel: 1 })
    );
    expect(merged.nodes!['00001']).toMatchObject({ x: 100, y: 30, pump: true, show: 'manual' });
  });

  it('one erases, the other adds a stroke: both survive and the new ids do not meet', () => {
    const line = drawingOf([
      [
        [0, 0],
        [100, 0]
      ]
    ]);
    const merged = merge(
      line,
      (r) => {
        eraseDisc(r.model, plane, { x: 50, y: 0 }, 10, undefined, () => 0.25);
        r.model.commit();
      },
      (r) => {
        // a second stroke drawn by hand: two new nodes and an edge
        handleLongPress(r.model, 'red', { x: 30, y: 1 }, { pick: 20, onePixel: 1 }, () => 0.75);
      }
    );
    const g = analyzeDrawing(merged);
    // the erase left two pieces; the other client's handle sits on the left one
    expect(g.nodes.size).toBe(5);
    const ids = [...g.nodes.keys()].sort();
    expect(new Set(ids).size).toBe(ids.length);
    expect(ids.filter((id) => Number(id) >= 250000 && Number(id) < 750000)).toHaveLength(2);
    expect(ids.filter((id) => Number(id) >= 750000)).toHaveLength(1);
  });
});
