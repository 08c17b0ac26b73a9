import { describe, expect, it } from 'vitest';
import { analyzeDrawing, facesOf } from '../../../src/lib/drawing/graph';
import {
  NO_TARGET_DRAWING,
  StrokeBuilder,
  type StrokeBuilderOptions
} from '../../../src/lib/drawing/strokeBuilder';
import type { DrawingProperties } from '../../../src/lib/drawing/types';
import type { GesturePoint } from '../../../src/lib/drawing/gestureAnalyser';
import { projectionAt60N, recordingModel, type Recording } from './recordingModel';
import { plainDrawing, trace } from './fixtures';

const projection = projectionAt60N();
const SCREEN = 1 / projection.getScreenPixelsPerSVGPixel(); // drawing units per pixel

function builderFor(rec: Recording, stroke = 'red', extra: Partial<StrokeBuilderOptions> = {}) {
  let seed = 0;
  return new StrokeBuilder({
    model: rec.model,
    fromContainer: (x, y) => projection.fromScreenToDrawing(x, y),
    gesturePoint: () => {
      throw new Error('the tests pass their own samples');
    },
    getSnapRadius: () => 20 * SCREEN,
    stroke,
    moveThreshold: 2 * SCREEN,
    random: () => (seed++ === 0 ? 0.123456 : 0),
    newDrawingId: () => `drawing-${stroke}`,
    ...extra
  });
}

function draw(
  rec: Recording,
  samples: GesturePoint[],
  stroke = 'red',
  extra: Partial<StrokeBuilderOptions> = {}
) {
  const b = builderFor(rec, stroke, extra);
  const first = samples[0]!;
  b.begin(projection.fromScreenToDrawing(first.x, first.y)!);
  for (const s of samples) b.addFreehandPoint(projection.fromScreenToDrawing(s.x, s.y)!, s);
  b.finish();
  return b;
}

const drawingOf = (rec: Recording, stroke = 'red') =>
  plainDrawing(
    [...rec.objects.values()].find((o) => (o.properties as DrawingProperties).stroke === stroke)!
      .properties as DrawingProperties
  );

const toScreen = (p: { x?: number; y?: number }) => projection.fromDrawingToContainer(p)!;

/** A straight stroke of samples every 2 px at 1 px/ms. */
function straight(a: [number, number], b: [number, number], t0 = 0): GesturePoint[] {
  const n = Math.ceil(Math.hypot(b[0] - a[0], b[1] - a[1]) / 2);
  return Array.from({ length: n + 1 }, (_, i) => ({
    x: a[0] + ((b[0] - a[0]) * i) / n,
    y: a[1] + ((b[1] - a[1]) * i) / n,
    t: t0 + i * 2
  }));
}

describe('stroke builder on traces', () => {
  it.each(['l-60', 'l-120'])(
    '%s: three nodes, the corner within 1 px, one update and one commit',
    async (name) => {
      const rec = recordingModel();
      draw(rec, trace(name));
      const d = drawingOf(rec);
      const g = analyzeDrawing(d);
      expect(g.nodes.size).toBe(3);
      const corner = [...g.nodes.values()].find((n) => g.degrees.get(n.id) === 2)!;
      const c = toScreen(corner);
      expect(Math.hypot(c.x - 100, c.y - 400)).toBeLessThan(1);
      // the new drawing, then one updateDrawing; all in one commit
      expect(rec.commits).toHaveLength(1);
      expect(rec.patches).toHaveLength(2);
      await expect(`${JSON.stringify(rec.commits, null, 2)}\n`).toMatchFileSnapshot(
        `./traces/${name}.expected.json`
      );
    }
  );

  it.each(['wobbly-60', 'wobbly-120'])('%s: one edge', (name) => {
    const rec = recordingModel();
    draw(rec, trace(name));
    expect(analyzeDrawing(drawingOf(rec)).edges).toHaveLength(1);
  });

  it.each(['circle-60', 'circle-120'])('%s: a loop without "first" and "last"', async (name) => {
    const rec = recordingModel();
    draw(rec, trace(name));
    const d = drawingOf(rec);
    const g = analyzeDrawing(d);
    expect(g.endpoints).toEqual([]);
    expect(Object.values(d.nodes!).some((n) => n.show === 'first' || n.show === 'last')).toBe(
      false
    );
    expect(facesOf(g)).toHaveLength(1);
    await expect(`${JSON.stringify(rec.commits, null, 2)}\n`).toMatchFileSnapshot(
      `./traces/${name}.expected.json`
    );
  });

  it.each(['eight-60', 'eight-120'])('%s: one shared node, two faces', async (name) => {
    const rec = recordingModel();
    draw(rec, trace(name));
    const g = analyzeDrawing(drawingOf(rec));
    expect(g.junctions).toHaveLength(1);
    expect(facesOf(g)).toHaveLength(2);
    await expect(`${JSON.stringify(rec.commits, null, 2)}\n`).toMatchFileSnapshot(
      `./traces/${name}.expected.json`
    );
  });

  it('a fast arc with 45 px gaps stores finite nodes', () => {
    const rec = recordingModel();
    draw(rec, trace('fast-arc-60'));
    const d = drawingOf(rec);
    const nodes = Object.values(d.nodes!);
    expect(nodes.length).toBeGreaterThan(2);
    for (const n of nodes) expect(Number.isFinite(n.x) && Number.isFinite(n.y)).toBe(true);
  });

  it.each([
    { name: 'same colour: the line is split at the start', stroke: 'red', split: true },
    { name: 'another colour: the line is left alone', stroke: 'blue', split: false }
  ])('start near a line, $name', ({ stroke, split }) => {
    const rec = recordingModel();
    draw(rec, straight([100, 150], [400, 150]));
    draw(rec, trace('near-line-60'), stroke);
    const red = analyzeDrawing(drawingOf(rec, 'red'));
    expect(red.edges).toHaveLength(split ? 3 : 1);
    if (split) {
      expect(red.junctions).toHaveLength(1);
      const j = toScreen(red.nodes.get(red.junctions[0]!)!);
      expect(Math.abs(j.y - 150)).toBeLessThan(1e-6);
    }
  });

  it('a crossing of the same colour gets a shared node; barrier tapes do not split', () => {
    for (const [stroke, flags, junctions] of [
      ['red', {}, 1],
      ['barrier-tape', { splitOnIntersection: false, straightEdgesOnly: true }, 0]
    ] as const) {
      const rec = recordingModel();
      draw(rec, straight([100, 300], [500, 300]), stroke, flags);
      draw(rec, straight([300, 100], [300, 500], 5000), stroke, flags);
      const g = analyzeDrawing(drawingOf(rec, stroke));
      expect(g.junctions).toHaveLength(junctions);
    }
  });

  it('new node ids start at a random offset above the largest', () => {
    const rec = recordingModel();
    draw(rec, straight([100, 300], [500, 300]));
    const ids = Object.keys(drawingOf(rec).nodes!).sort();
    expect(ids).toEqual(['123456', '123457']);
  });

  it('a stroke of fewer than two nodes stores nothing but the new drawing', () => {
    const rec = recordingModel();
    draw(rec, straight([100, 300], [101, 300]));
    expect(rec.commits).toHaveLength(1);
    expect(rec.commits[0]!.map((p) => p.path)).toEqual(['']);
    expect(drawingOf(rec).nodes).toEqual({});
  });

  it('refuses to finish without begin', () => {
    const rec = recordingModel();
    expect(() => builderFor(rec).finish()).toThrow(NO_TARGET_DRAWING);
  });

  it('a raw texture stroke keeps its points and writes its width on every edge', () => {
    const rec = recordingModel();
    draw(rec, straight([100, 300], [200, 300]), 'flame', {
      rawPolyline: true,
      moveThreshold: 5 * SCREEN,
      strokeWidth: 1000
    });
    const d = drawingOf(rec, 'flame');
    expect(Object.keys(d.nodes!).length).toBeGreaterThan(15);
    expect(Object.values(d.edges!).every((e) => e.width === 1000)).toBe(true);
  });

  it('the line stiffness draws one straight segment marked "line"', () => {
    const rec = recordingModel();
    const b = builderFor(rec, 'red', { stiffness: 'line' });
    b.begin(projection.fromScreenToDrawing(100, 100)!);
    b.setDraftNode(projection.fromScreenToDrawing(300, 100)!);
    b.finish();
    const d = drawingOf(rec);
    expect(Object.values(d.edges!)).toEqual([{ lineType: 'line' }]);
  });

  it('hands the previews over to the renderer and reports the commit once they end', () => {
    const rec = recordingModel();
    const b = builderFor(rec);
    const s = trace('l-60');
    b.begin(projection.fromScreenToDrawing(s[0]!.x, s[0]!.y)!);
    for (const p of s) b.addFreehandPoint(projection.fromScreenToDrawing(p.x, p.y)!, p);
    const calls: string[] = [];
    const dones: (() => void)[] = [];
    let committed = 0;
    b.finish({
      run: 7,
      onCommitted: () => committed++,
      renderer: {
        commitTransient: (id, _a, _b, _s, o) => {
          calls.push(id);
          dones.push(o.onDone!);
        },
        cancelTransientsByPrefix: (prefix) => calls.push(`cancel ${prefix}`)
      }
    });
    expect(calls.every((c) => c.startsWith('stroke-7:'))).toBe(true);
    expect(committed).toBe(0);
    for (const d of dones) d();
    expect(calls.at(-1)).toBe('cancel stroke-7:');
    expect(committed).toBe(1);
  });
});
