// Drawings written by other clients: whatever they hold, the rest is drawn, measured
// and editable, and nothing non-finite is written.
import { describe, expect, it } from 'vitest';
import { eraseDisc } from '../../../src/lib/drawing/erase';
import { analyzeDrawing, facesOf, segmentsOfGraph } from '../../../src/lib/drawing/graph';
import { firehoseDetails, pathText } from '../../../src/lib/drawing/layerMath';
import { measureDrawing } from '../../../src/lib/drawing/measure';
import { StrokeBuilder } from '../../../src/lib/drawing/strokeBuilder';
import type { DrawingProperties } from '../../../src/lib/drawing/types';
import type { ObjectPatch } from '../../../src/lib/mission/model/objects';
import { plane } from './fixtures';
import { recordingModel } from './recordingModel';

const messy = (): DrawingProperties =>
  ({
    canvasId: 'm',
    stroke: 'red',
    strokeWidth: 'wide',
    nodes: {
      '00001': { x: 0, y: 0 },
      '00002': { x: 100, y: 0, n: '00009' },
      '00003': { x: 100, y: 100 },
      '00004': { x: 'a', y: 5 },
      '00005': { y: 7 },
      '00006': { x: Number.POSITIVE_INFINITY, y: 0 },
      zz: { x: 50, y: 50 },
      '00007': null,
      '00008': { x: 0, y: 100, n: '00001' }
    },
    edges: {
      '00001>00002': { width: -4, cp1: { dx: 'x', dy: 1 }, cp2: { dx: 1, dy: 1 } },
      '00002>00003': { width: 'thick', cp1: { dx: Number.NaN, dy: 0 }, cp2: { dx: 0, dy: 0 } },
      '00003>00004': {},
      '00003>00005': {},
      '00003>00008': { lineType: 7 },
      nokey: {},
      '00003>00099': {}
    }
  }) as unknown as DrawingProperties;

/** Every value an add writes holds only finite numbers (JSON would turn NaN into null). */
const finite = (patches: ObjectPatch[][]) => {
  const walk = (v: unknown): void => {
    if (typeof v === 'number') expect(Number.isFinite(v)).toBe(true);
    else if (v === null) throw new Error('null written');
    else if (typeof v === 'object') for (const w of Object.values(v as object)) walk(w);
  };
  for (const c of patches) for (const p of c) if (p.op !== 'remove') walk(p.value);
};

describe("other clients' drawings", () => {
  it('are read, drawn and measured from what is sound', () => {
    const g = analyzeDrawing(messy());
    expect([...g.nodes.keys()].sort()).toEqual(['00001', '00002', '00003', '00008', 'zz']);
    expect(g.edges.map((e) => e.key).sort()).toEqual([
      '00001>00002',
      '00001>00008',
      '00002>00003',
      '00003>00008'
    ]);
    expect(g.edges.every((e) => e.width === undefined && e.cp1 === undefined)).toBe(true);
    expect(g.maxId).toBe(8);
    expect(facesOf(g)).toHaveLength(1);
    const m = measureDrawing(g, { unitsPerMetre: () => 1 });
    expect(m.runs.every((r) => Number.isFinite(r.metres) && Number.isFinite(r.anchor.x))).toBe(
      true
    );
    expect(m.areas[0]!.squareMetres).toBeCloseTo(10000);
    for (const s of segmentsOfGraph(g))
      expect(pathText(s.nodes, s.edges)).not.toMatch(/NaN|Infinity/);
    expect(
      firehoseDetails('h', g, segmentsOfGraph(g), 1).couplings.every((c) =>
        Number.isFinite(c.position.x)
      )
    ).toBe(true);
  });

  it('are erased and drawn on without writing anything non-finite', () => {
    // (a null node is left out here: the canvas model does not read one)
    const props = messy();
    delete (props.nodes as Record<string, unknown>)['00007'];
    const rec = recordingModel(
      new Map([['d1', { id: 'd1', type: 'mapdrawing', properties: props }]])
    );
    eraseDisc(rec.model, plane, { x: 50, y: 0 }, 10, undefined, () => 0);
    rec.model.commit();
    const b = new StrokeBuilder({
      model: rec.model,
      fromContainer: (x, y) => ({ x, y }),
      gesturePoint: (p) => ({ ...p, t: 0 }),
      getSnapRadius: () => 5,
      stroke: 'red',
      moveThreshold: 2,
      random: () => 0
    });
    b.begin({ x: 50, y: -50 });
    for (let i = 0; i <= 100; i++)
      b.addFreehandPoint({ x: 50, y: -50 + i * 2 }, { x: 50, y: -50 + i * 2, t: i * 2 });
    b.finish();
    finite(rec.commits);
    const ids = Object.keys(rec.objects.get('d1')!.properties.nodes as object).filter((id) =>
      /^\d+$/.test(id)
    );
    // new ids are decimal, five digits or more, above every id seen
    for (const id of ids.filter((i) => Number(i) > 9)) expect(id.length).toBeGreaterThanOrEqual(5);
    const g = analyzeDrawing(rec.objects.get('d1')!.properties as DrawingProperties);
    expect(g.junctions.length).toBeGreaterThan(0); // the new stroke crossed the square's top
  });
});
