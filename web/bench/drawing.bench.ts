// Drawing geometry benchmarks under Node (one run, figures printed, nothing asserted):
// recognition cost per point of a long stroke against a short one; graph, segments,
// faces and measuring of a large drawing against a small one; and one crossing-limit
// step of a 50-edge move, with and without a refusal. Every figure is the median of
// rounds run after warm-up rounds, on inputs built before timing; figures that are
// compared are timed in alternate rounds, so that the load of a shared machine falls
// on both alike.
import { it } from 'vitest';
import { GestureAnalyser, type GesturePoint } from '../src/lib/drawing/gestureAnalyser';
import { analyzeDrawing, facesOf, segmentsOfGraph } from '../src/lib/drawing/graph';
import { measureDrawing, type MeasureOptions } from '../src/lib/drawing/measure';
import { NetworkAnalysis } from '../src/lib/drawing/networkAnalysis';
import { CanvasDrawingModel } from '../src/lib/mission/model/drawingModel';
import { MissionDocument } from '../src/lib/mission/sync/replica';
import { BENCH_DOC } from '../src/lib/testing/missionWorkloads';
import { CrossingLimit, getAffectedNodesForDrag } from '../src/lib/drawing/nodeMove';
import { formatNodeId } from '../src/lib/drawing/nodeIds';
import { edgeKey } from '../src/lib/mission/model/objects';
import type {
  DrawingEdge,
  DrawingNode,
  DrawingProperties,
  EdgeToSet
} from '../src/lib/drawing/types';
import { medianOf, ratioFigure } from './ratioFigure';

const median = medianOf;

const time = (f: () => void): number => {
  const t = performance.now();
  f();
  return performance.now() - t;
};

/** Times of `fs` over `rounds` rounds, each round running every one of them in turn. */
function roundTimes(rounds: number, warmUp: number, ...fs: (() => void)[]): number[][] {
  for (let r = 0; r < warmUp; r++) for (const f of fs) f();
  const times = fs.map((): number[] => []);
  for (let r = 0; r < rounds; r++) fs.forEach((f, i) => times[i]!.push(time(f)));
  return times;
}

/** Median times of `fs` over `rounds` rounds, each round running every one of them in turn. */
const medians = (rounds: number, warmUp: number, ...fs: (() => void)[]): number[] =>
  roundTimes(rounds, warmUp, ...fs).map(median);

/**
 * A wavy stroke (a curve all along) of `points` samples, `gap` ms apart at `speed` px/ms
 * along its path. The canvas takes one sample per frame, so a hand at 0.5 px/ms on a 60
 * or 120 Hz display gives one every 8 or 4 px; 3 ms at 1 px/ms is denser than that.
 */
function stroke(points: number, gap = 3, speed = 1): GesturePoint[] {
  return Array.from({ length: points }, (_, i) => {
    const s = i * gap * speed;
    return { x: s * 0.6, y: 60 * Math.sin(s / 40), t: i * gap };
  });
}

function analyse(points: GesturePoint[]): void {
  const a = new GestureAnalyser();
  for (const p of points) a.push(p);
  a.finalize();
}

/**
 * A drawing as crews draw them: n / 100 strokes of 100 nodes, every sixth one a
 * closed loop, every fourth crossing its neighbour through a shared junction.
 */
function drawing(n: number): DrawingProperties {
  const nodes: Record<string, DrawingNode> = {};
  const edges: Record<string, DrawingEdge> = {};
  let next = 0;
  const strokes = Math.round(n / 100);
  const starts: string[] = [];
  for (let k = 0; k < strokes; k++) {
    const closed = k % 6 === 5;
    const ids: string[] = [];
    for (let i = 0; i < 100; i++) {
      const id = formatNodeId(next++);
      const t = (i / 100) * 2 * Math.PI;
      nodes[id] = closed
        ? { x: k * 300 + 100 * Math.cos(t), y: 100 * Math.sin(t) }
        : { x: k * 300 + i * 5, y: 40 * Math.sin(i / 7) + 200 };
      if (i > 0) edges[edgeKey(ids[i - 1]!, id)] = {};
      ids.push(id);
    }
    if (closed) edges[edgeKey(ids[99]!, ids[0]!)] = {};
    starts.push(ids[50]!);
    if (k % 4 === 3) edges[edgeKey(starts[k - 1]!, ids[50]!)] = {};
  }
  return { nodes, edges, stroke: 'red' };
}

const METRES: MeasureOptions = { unitsPerMetre: () => 1 };

function network(props: DrawingProperties): void {
  const g = analyzeDrawing(props);
  segmentsOfGraph(g);
  facesOf(g);
  measureDrawing(g, METRES);
}

/**
 * A floor plan's drawing model over a mission replica (its optimistic view, patched as
 * an edit patches it; nothing is written), holding the one drawing.
 */
function modelOf(props: DrawingProperties): CanvasDrawingModel {
  const document = new MissionDocument(BENCH_DOC, {
    store: undefined as never,
    notify: () => {},
    subscribeNotices: () => () => {}
  });
  const model = new CanvasDrawingModel(document, {
    canvasId: 'plan',
    objectType: 'floorplan-object',
    drawingType: 'floorplan-drawing'
  });
  model.addDrawing('d', { nodes: props.nodes!, edges: props.edges!, stroke: 'red' });
  return model;
}

/** A stroke of 100 nodes, one end joined to a node of the drawing, and the edit taking it back. */
function strokeEdit(model: CanvasDrawingModel): { edit: () => void; undo: () => void } {
  const nodes: Record<string, DrawingNode> = {};
  const set: EdgeToSet[] = [];
  let prev = formatNodeId(50);
  for (let i = 0; i < 100; i++) {
    const id = formatNodeId(900000 + i);
    nodes[id] = { x: 150 + i * 4, y: -300 + 30 * Math.sin(i / 9) };
    set.push({ from: prev, to: id });
    prev = id;
  }
  const removed = set.map(({ from, to }) => ({ from, to }));
  return {
    edit: () => model.updateDrawing('d', [], nodes, set, []),
    undo: () => model.updateDrawing('d', Object.keys(nodes), {}, [], removed)
  };
}

/** The drawing with one node of its first stroke moved, as the patch applier makes it. */
function withMoved(props: DrawingProperties): DrawingProperties {
  const id = formatNodeId(30);
  return { ...props, nodes: { ...props.nodes, [id]: { ...props.nodes![id], y: 260 } } };
}

/** One node of the drawing's first stroke moved, as the node-move tool writes it, and back. */
function moveEdit(model: CanvasDrawingModel): { edit: () => void; undo: () => void } {
  const id = formatNodeId(30);
  const node = model.getDrawings()[0]!.properties.nodes[id]!;
  return {
    edit: () => model.updateDrawing('d', [], { [id]: { ...node, y: 260 } }, [], []),
    undo: () => model.updateDrawing('d', [], { [id]: node }, [], [])
  };
}

/**
 * One edit as the drawing layer meets it, timed in three parts: the patches applied to
 * the replica and the drawing read, the analysis kept from the drawing before taking the
 * drawing after (segments, face rings, measurement), and, as the baseline, a whole
 * analysis of the drawing after. The user waits for the first two: their sum is the edit
 * end to end. Between rounds the edit is taken back, untimed.
 */
function editTimes(
  props: DrawingProperties,
  make: (m: CanvasDrawingModel) => { edit: () => void; undo: () => void }
) {
  const model = modelOf(props);
  const read = () => model.getDrawings()[0]!.properties;
  const analysis = new NetworkAnalysis(read());
  analysis.measure(METRES);
  const { edit, undo } = make(model);
  const analyse = () => {
    void analysis.segments;
    void analysis.faceRings;
    analysis.measure(METRES);
  };
  const times = {
    replica: [] as number[],
    kept: [] as number[],
    whole: [] as number[],
    edit: [] as number[]
  };
  return {
    round: (timed: boolean) => {
      let after: DrawingProperties | undefined;
      const replica = time(() => {
        edit();
        after = read();
      });
      const kept = time(() => {
        analysis.update(after!);
        analyse();
      });
      const whole = time(() => network(after!));
      if (timed) {
        times.replica.push(replica);
        times.kept.push(kept);
        times.whole.push(whole);
        times.edit.push(replica + kept);
      }
      undo();
      analysis.update(read());
      analyse();
    },
    times,
    medians: () => ({
      replica: median(times.replica),
      kept: median(times.kept),
      whole: median(times.whole),
      edit: median(times.edit)
    })
  };
}

/** Both drawings' edits in alternate rounds: medians of the small one's, then the large one's. */
function editMedians(rounds: number, ...runs: ReturnType<typeof editTimes>[]) {
  for (let r = 0; r < 5; r++) for (const run of runs) run.round(false);
  for (let r = 0; r < rounds; r++) for (const run of runs) run.round(true);
  return runs.map((run) => run.medians());
}

/** The large drawing's time over the small one's, round by round. */
const roundRatios = (small: readonly number[], large: readonly number[]): number[] =>
  large.map((t, i) => t / small[i]!);

/** The goals of the README: the kept analysis per edit, and the edit end to end. */
const GOALS = { moveAnalysis: 10, strokeAnalysis: 2, edit: 2, recognition: 1.25 };

it('drawing geometry', () => {
  const recognition = (label: string, gap: number, speed: number, shortPoints = 100) => {
    const short = stroke(shortPoints, gap, speed);
    const long = stroke(10000, gap, speed);
    // The short stroke is analysed as often as makes as many points as the long one.
    const repeats = long.length / short.length;
    const [shortTimes, longTimes] = roundTimes(
      15,
      3,
      () => {
        for (let k = 0; k < repeats; k++) analyse(short);
      },
      () => analyse(long)
    );
    const [tShort, tLong] = [median(shortTimes!), median(longTimes!)];
    // Until its line hypothesis fails a stroke is read as a line, at a fraction of the
    // curve fitter's cost per point: a share of the short stroke that the long one dilutes.
    const probe = new GestureAnalyser();
    let asLine = -1;
    probe.onFit((f) => {
      if (f.kind === 'spline' && asLine < 0) asLine = probe.buffer.len;
    });
    for (const p of short) probe.push(p);
    const perShort = tShort! / (repeats * short.length);
    const perLong = tLong! / long.length;
    console.log(
      `recognition, ${label}: ${(perShort * 1000).toFixed(2)} µs per point (${shortPoints} points), ${(perLong * 1000).toFixed(2)} µs per point (10000 points), ratio ${(perLong / perShort).toFixed(2)}${shortPoints === 100 ? ' (goal within 1.25)' : ''}; the short stroke's first ${asLine} points are read as a line`
    );
    // Both strokes make as many points, so the ratio of their times is that per point.
    if (shortPoints === 100)
      console.log(
        ratioFigure(
          `stroke recognition per point, 10000 against 100 points, ${label}`,
          roundRatios(shortTimes!, longTimes!),
          GOALS.recognition
        )
      );
  };
  recognition('a hand at 0.5 px/ms sampled at 60 Hz', 1000 / 60, 0.5);
  recognition('a hand at 0.5 px/ms sampled at 120 Hz', 1000 / 120, 0.5);
  recognition('dense, 1 px/ms sampled every 3 ms', 3, 1);
  // The same against a stroke long enough for the line's share to be small: whether the
  // cost per point grows with the stroke, apart from that share.
  recognition('dense, 1 px/ms sampled every 3 ms', 3, 1, 1000);

  const small = drawing(600);
  const large = drawing(6000);
  const [tSmall, tLarge] = medians(
    21,
    5,
    () => network(small),
    () => network(large)
  );
  console.log(
    `network, whole analysis (graph, segments, faces, measuring; the baseline): 6000 nodes ${tLarge!.toFixed(2)} ms against ${tSmall!.toFixed(2)} ms for 600 nodes, 21 alternating rounds: ${(tLarge! / tSmall!).toFixed(1)}x`
  );
  const edits = (
    label: string,
    name: string,
    goal: number,
    make: Parameters<typeof editTimes>[1]
  ) => {
    const runs = [editTimes(small, make), editTimes(large, make)] as const;
    const [a, b] = editMedians(21, ...runs);
    const [s, l] = runs.map((run) => run.times);
    console.log(
      `network, ${label}, the analysis kept between edits: 6000 nodes ${b!.kept.toFixed(2)} ms against ${a!.kept.toFixed(2)} ms for 600 nodes, 21 alternating rounds: ${(b!.kept / a!.kept).toFixed(1)}x (goal within ${goal}x); analysed whole ${b!.whole.toFixed(2)} ms against ${a!.whole.toFixed(2)} ms (${(b!.whole / a!.whole).toFixed(1)}x); the patches applied and the drawing read before it ${b!.replica.toFixed(2)} ms against ${a!.replica.toFixed(2)} ms; end to end ${b!.edit.toFixed(2)} ms against ${a!.edit.toFixed(2)} ms\n` +
        ratioFigure(
          `drawing ${name}, analysis kept, 6000 against 600 nodes`,
          roundRatios(s!.kept, l!.kept),
          goal
        ) +
        '\n' +
        ratioFigure(
          `drawing ${name} end to end (patches applied, drawing read, analysis), 6000 against 600 nodes`,
          roundRatios(s!.edit, l!.edit),
          GOALS.edit
        )
    );
  };
  // A drawing's first edit, where the analysis kept between edits makes its parts.
  const firstEdit = (props: DrawingProperties) => {
    const moved = withMoved(props);
    return () => {
      const analysis = new NetworkAnalysis(props);
      analysis.update(moved);
      void analysis.segments;
      void analysis.faceRings;
      analysis.measure(METRES);
    };
  };
  const [firstSmall, firstLarge, wholeSmall, wholeLarge] = medians(
    21,
    5,
    firstEdit(small),
    firstEdit(large),
    () => network(small),
    () => network(large)
  );
  console.log(
    `network, a drawing's first edit (opened whole, its parts made then, once): 6000 nodes ${firstLarge!.toFixed(2)} ms against ${firstSmall!.toFixed(2)} ms for 600 nodes; one whole analysis ${wholeLarge!.toFixed(2)} ms against ${wholeSmall!.toFixed(2)} ms, 21 alternating rounds`
  );
  edits('per edit (a node moved)', 'node move', GOALS.moveAnalysis, moveEdit);
  edits('one stroke of 100 nodes added', 'stroke of 100 nodes', GOALS.strokeAnalysis, strokeEdit);
  // Where the large drawing's time goes, stage by stage on a new graph each round (a
  // graph walks its segments and faces once; measuring reads them and adds its own work).
  const names = ['graph', 'segments', 'faces', 'measuring'];
  const stageTimes = names.map((): number[] => []);
  for (let r = 0; r < 26; r++) {
    let g = analyzeDrawing(small);
    const t = [
      time(() => (g = analyzeDrawing(large))),
      time(() => segmentsOfGraph(g)),
      time(() => facesOf(g)),
      time(() => measureDrawing(g, { unitsPerMetre: () => 1 }))
    ];
    if (r >= 5) t.forEach((v, i) => stageTimes[i]!.push(v));
  }
  const stages = stageTimes.map(median);
  console.log(
    `network stages, 6000 nodes: ${stages.map((v, i) => `${names[i]} ${v.toFixed(2)} ms`).join(', ')}`
  );

  // A 51-node chain of hidden nodes beside the grid: grabbing its middle moves 50 edges.
  const chain = drawing(6000);
  const base = 100000;
  for (let k = 0; k <= 50; k++) chain.nodes![formatNodeId(base + k)] = { x: -50, y: k * 10 };
  for (let k = 1; k <= 50; k++)
    chain.edges![edgeKey(formatNodeId(base + k - 1), formatNodeId(base + k))] = {};
  const g = analyzeDrawing(chain);
  const affected = getAffectedNodesForDrag(chain, formatNodeId(base + 25), g);
  const limit = new CrossingLimit(g, affected);
  const o = { visibleClearance: 2, otherClearance: 0 };
  const [free, refused] = medians(
    21,
    3,
    () => limit.limit({ x: 0, y: 0 }, { x: -20, y: 0 }, o),
    () => limit.limit({ x: 0, y: 0 }, { x: 80, y: 0 }, o)
  );
  console.log(
    `crossing limit: ${affected.length - 1} moving nodes against ${g.edges.length} edges: ${free!.toFixed(2)} ms without a refusal (goal under 4 ms), ${refused!.toFixed(2)} ms with one`
  );
});

/** The heap in use after collections (the benchmark runs with `--expose-gc`). */
function heapUsed(): number {
  const gc = (globalThis as { gc?: () => void }).gc;
  if (!gc) throw new Error('drawing benchmark: run it with --expose-gc to measure the heap');
  for (let i = 0; i < 4; i++) gc();
  return process.memoryUsage().heapUsed;
}

it('drawing analysis in memory', () => {
  // Short hoses apart from each other (4 nodes, 3 edges of a width, as a short stroke
  // draws one), each added by an edit of its own: the kept analysis holds each as a part.
  const count = 2000;
  const steps: (DrawingProperties | undefined)[] = [];
  let nodes: Record<string, DrawingNode> = {};
  let edges: Record<string, DrawingEdge> = {};
  for (let h = 0; h < count; h++) {
    nodes = { ...nodes };
    edges = { ...edges };
    let prev: string | undefined;
    for (let k = 0; k < 4; k++) {
      const id = formatNodeId(4 * h + k + 1);
      nodes[id] = { x: (h % 40) * 100 + 10 * k, y: Math.floor(h / 40) * 50 + (k % 2) * 8 };
      if (prev) edges[edgeKey(prev, id)] = { width: 2 };
      prev = id;
    }
    steps.push({ nodes, edges, stroke: 'firehose' });
  }
  const last = steps[count - 1]!;
  // What the drawing layer reads of a hose drawing: the views, the measurement, and the
  // whole graph's neighbours (for the couplings).
  const read = (a: NetworkAnalysis) => {
    void a.segments;
    void a.faceRings;
    a.measure(METRES);
    for (const [, list] of a.graph().neighbors) void list;
  };
  // Each measured beside the heap without it, the drawing analysed whole first.
  let whole: NetworkAnalysis | undefined = new NetworkAnalysis(last);
  read(whole);
  const withWhole = heapUsed();
  whole = undefined;
  const withoutWhole = heapUsed();
  let kept: NetworkAnalysis | undefined = new NetworkAnalysis(steps[0]!);
  for (let i = 0; i < count; i++) {
    kept.update(steps[i]!);
    steps[i] = undefined;
    read(kept);
  }
  const withKept = heapUsed();
  kept = undefined;
  const withoutKept = heapUsed();
  const kB = (bytes: number) => (bytes / count / 1024).toFixed(2);
  console.log(
    `network, heap per short hose (${count} hoses, 4 nodes each; Node's heap): the analysis kept between edits ${kB(withKept - withoutKept)} kB, the drawing analysed whole ${kB(withWhole - withoutWhole)} kB`
  );
});
