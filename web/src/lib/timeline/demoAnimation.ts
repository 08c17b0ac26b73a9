// The demo animation: replays the mission's drawing in a loop through the replica's time
// travel, never writing to the document.
import type { TimelineRow } from './checkpoints';
import type { TimeTravelDocument } from './timelineView';

export const DEMO_PAUSE_MS = 2000;
export const DEMO_STEP_MS = 1000;
export const DEMO_HOLD_MS = 3000;
const VISUAL = new Set(['mapobject', 'mapdrawing']);

export interface DemoStep {
  seq: number;
  offset: number;
}

/** Each visual change one step after the last, the others with the visual one before them. */
export function demoSteps(rows: readonly { seq: number; object_type: string }[]): DemoStep[] {
  const visual = new Map<number, boolean>();
  for (const r of rows)
    visual.set(r.seq, (visual.get(r.seq) ?? false) || VISUAL.has(r.object_type));
  const seqs = [...visual.keys()].sort((a, b) => a - b);
  if (seqs.length < 2) return [];
  let k = -1;
  let last = 0;
  return seqs.map((seq) => {
    if (visual.get(seq)) last = ++k * DEMO_STEP_MS;
    return { seq, offset: last };
  });
}

/** What the frame at elapsed time e shows: none, or a sequence number. */
export function demoTarget(steps: readonly DemoStep[], e: number): number | undefined | 'restart' {
  const total = steps[steps.length - 1]?.offset ?? 0;
  if (e < DEMO_PAUSE_MS) return undefined;
  if (e < DEMO_PAUSE_MS + total) {
    let seq = steps[0]!.seq;
    for (const s of steps) if (s.offset <= e - DEMO_PAUSE_MS) seq = s.seq;
    return seq;
  }
  if (e < DEMO_PAUSE_MS + total + DEMO_HOLD_MS) return steps[steps.length - 1]!.seq;
  return 'restart';
}

export interface DemoDeps<Row extends TimelineRow> {
  document: TimeTravelDocument<Row>;
  readRows(): Promise<Row[]>;
  now?: () => number;
  frame?: (callback: () => void) => number;
  cancelFrame?: (handle: number) => void;
}

export class DemoAnimation<Row extends TimelineRow = TimelineRow> {
  #running = false;
  #handle: number | undefined;
  #shown: number | undefined;
  #moving = false;
  #cycleStart = 0;
  readonly #deps: DemoDeps<Row>;

  constructor(deps: DemoDeps<Row>) {
    this.#deps = deps;
  }

  isRunning(): boolean {
    return this.#running;
  }

  async start(): Promise<void> {
    if (this.#running) return;
    const rows = await this.#deps.readRows();
    const steps = demoSteps(rows);
    if (steps.length === 0) return;
    this.#running = true;
    this.#deps.document.beginTimeTravel(rows);
    this.#shown = undefined;
    const now = this.#deps.now ?? (() => performance.now());
    this.#cycleStart = now();
    const frame = this.#deps.frame ?? ((cb) => requestAnimationFrame(cb));
    const tick = () => {
      if (!this.#running) return;
      let target = demoTarget(steps, now() - this.#cycleStart);
      if (target === 'restart') {
        this.#cycleStart = now();
        target = undefined;
      }
      this.#move(rows, target);
      this.#handle = frame(tick);
    };
    this.#handle = frame(tick);
  }

  #move(
    rows: Parameters<DemoDeps<Row>['document']['beginTimeTravel']>[0],
    target: number | undefined
  ): void {
    if (this.#moving || target === this.#shown) return;
    this.#moving = true;
    const doc = this.#deps.document;
    const run = async () => {
      if (target === undefined) doc.beginTimeTravel(rows);
      else {
        if (this.#shown !== undefined && target < this.#shown) doc.beginTimeTravel(rows);
        await doc.setTimeTravelCutoff(target);
      }
      this.#shown = target;
    };
    run()
      .catch((error: unknown) => console.error('[demo-animation] step failed:', error))
      .finally(() => (this.#moving = false));
  }

  async stop(): Promise<void> {
    if (!this.#running) return;
    this.#running = false;
    if (this.#handle !== undefined) (this.#deps.cancelFrame ?? cancelAnimationFrame)(this.#handle);
    await this.#deps.document.endTimeTravel();
  }
}
