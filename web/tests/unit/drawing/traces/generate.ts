// Writes the trace fixtures: samples {x, y, t} in container pixels as a hand would
// give them at 60 and 120 Hz, slowing into corners, with ±0.5 px jitter. Run once
// with `node tests/unit/drawing/traces/generate.ts` from web/; the output is committed.
import { writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

type P = [number, number];
interface Sample {
  x: number;
  y: number;
  t: number;
}

function prng(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

/** Arc-length parametrised path from a dense polyline. */
function pathOf(points: P[]) {
  const s = [0];
  for (let i = 1; i < points.length; i++) {
    s.push(
      s[i - 1]! + Math.hypot(points[i]![0] - points[i - 1]![0], points[i]![1] - points[i - 1]![1])
    );
  }
  const length = s[s.length - 1]!;
  const at = (a: number): P => {
    let i = 1;
    while (i < s.length - 1 && s[i]! < a) i++;
    const f = (a - s[i - 1]!) / (s[i]! - s[i - 1]! || 1);
    const p = points[i - 1]!;
    const q = points[i]!;
    return [p[0] + f * (q[0] - p[0]), p[1] + f * (q[1] - p[1])];
  };
  return { length, at, s };
}

interface Trace {
  name: string;
  points: P[];
  /** arc positions where the hand slows */
  corners?: number[];
  vmax: number;
  vmin?: number;
  ramp?: number;
  hz: number;
  jitter?: number;
  seed: number;
}

function sample(tr: Trace): Sample[] {
  const path = pathOf(tr.points);
  const rnd = prng(tr.seed);
  const dt = 1000 / tr.hz;
  const corners = [0, ...(tr.corners ?? []), path.length];
  const speed = (a: number) => {
    const near = Math.min(...corners.map((c) => Math.abs(c - a)));
    const ramp = tr.ramp ?? 60;
    const vmin = tr.vmin ?? 0.02;
    return vmin + (tr.vmax - vmin) * Math.min(1, near / ramp) ** 1.5;
  };
  const out: Sample[] = [];
  let a = 0;
  let t = 1000;
  const jitter = tr.jitter ?? 0.5;
  // A hand's tremor and the digitiser's filter make the jitter smooth from sample
  // to sample; it stays within ±jitter.
  let jx = 0;
  let jy = 0;
  for (;;) {
    const [x, y] = path.at(Math.min(a, path.length));
    jx = 0.7 * jx + 0.3 * (rnd() * 2 - 1);
    jy = 0.7 * jy + 0.3 * (rnd() * 2 - 1);
    out.push({
      x: Math.round((x + jx * jitter) * 100) / 100,
      y: Math.round((y + jy * jitter) * 100) / 100,
      t: Math.round(t * 10) / 10
    });
    if (a >= path.length) break;
    a = Math.min(path.length, a + Math.max(speed(a), 0.01) * dt);
    t += dt;
  }
  return out;
}

const line = (a: P, b: P, n = 100): P[] =>
  Array.from(
    { length: n + 1 },
    (_, i) => [a[0] + ((b[0] - a[0]) * i) / n, a[1] + ((b[1] - a[1]) * i) / n] as P
  );
const arc = (cx: number, cy: number, r: number, from: number, to: number, n = 400): P[] =>
  Array.from({ length: n + 1 }, (_, i) => {
    const t = from + ((to - from) * i) / n;
    return [cx + r * Math.cos(t), cy + r * Math.sin(t)] as P;
  });

const traces: Trace[] = [];
for (const hz of [60, 120]) {
  traces.push(
    {
      name: `l-${hz}`,
      points: [...line([100, 100], [100, 400]), ...line([100, 400], [400, 400]).slice(1)],
      corners: [300],
      vmax: 1.2,
      hz,
      seed: 1
    },
    {
      name: `wobbly-${hz}`,
      points: Array.from(
        { length: 401 },
        (_, i) => [100 + i, 300 + 3 * Math.sin((i / 80) * 2 * Math.PI)] as P
      ),
      vmax: 0.15,
      vmin: 0.15,
      hz,
      seed: 2
    },
    {
      name: `circle-${hz}`,
      points: arc(300, 300, 120, 0, 2 * Math.PI + 0.02),
      vmax: 1,
      hz,
      seed: 3
    },
    {
      name: `eight-${hz}`,
      points: Array.from({ length: 801 }, (_, i) => {
        const t = Math.PI / 2 + (2 * Math.PI * i) / 800;
        return [300 + 160 * Math.sin(t), 300 + 110 * Math.sin(t) * Math.cos(t)] as P;
      }),
      vmax: 1,
      hz,
      seed: 4
    },
    { name: `near-line-${hz}`, points: line([205, 150], [205, 450]), vmax: 1, hz, seed: 5 }
  );
}
// A quick arc whose samples lie 45 px apart (a stalled frame at 60 events/s).
traces.push({
  name: 'fast-arc-60',
  points: arc(300, 300, 200, Math.PI, 2 * Math.PI),
  vmax: 2.7,
  vmin: 2.7,
  hz: 60,
  jitter: 0,
  seed: 6
});

const here = dirname(fileURLToPath(import.meta.url));
for (const tr of traces)
  writeFileSync(join(here, `${tr.name}.json`), JSON.stringify(sample(tr)) + '\n');
