// An open history of one mission over the replica's time travel, with serialised stepping.
import { buildCheckpoints, type Checkpoint, type TimelineRow } from './checkpoints';
import { describeCheckpoints, type DescriptionEntry } from './descriptions';
import type { TimelineTexts } from './texts';

export interface TimeTravelDocument<Row extends TimelineRow = TimelineRow> {
  beginTimeTravel(rows?: Row[]): void;
  setTimeTravelCutoff(seq: number): Promise<void>;
  endTimeTravel(): Promise<void>;
}

export interface TimelineView {
  readonly checkpoints: Checkpoint[];
  readonly descriptions: DescriptionEntry[][];
  jumpTo(index: number): Promise<void>;
  stop(): Promise<void>;
}

export async function open_timeline<Row extends TimelineRow>(
  document: TimeTravelDocument<Row>,
  readRows: () => Promise<Row[]>,
  texts: TimelineTexts,
  options: { end?: number } = {}
): Promise<TimelineView> {
  const rows = await readRows();
  const { checkpoints, missionCreated } = buildCheckpoints(rows, options);
  const descriptions = describeCheckpoints(rows, checkpoints, texts, { missionCreated });
  document.beginTimeTravel(rows);
  let cutoff = -1;
  let target = -1;
  let running: Promise<void> | undefined;
  let stopped = false;

  const loop = async () => {
    while (!stopped && target !== cutoff) {
      const goal = target;
      if (goal < cutoff) document.beginTimeTravel(rows);
      await document.setTimeTravelCutoff(goal);
      cutoff = goal;
    }
  };
  const moveTo = (seq: number): Promise<void> => {
    target = seq;
    running ??= loop().finally(() => {
      running = undefined;
      // A target set after the loop's last check still gets its move.
      if (!stopped && target !== cutoff) void moveTo(target);
    });
    return running;
  };

  const view: TimelineView = {
    checkpoints,
    descriptions,
    jumpTo(index: number) {
      if (stopped || checkpoints.length === 0) return Promise.resolve();
      const i = Math.max(0, Math.min(checkpoints.length - 1, Math.trunc(index)));
      return moveTo(checkpoints[i]!.seq);
    },
    async stop() {
      if (stopped) return;
      stopped = true;
      await running?.catch(() => undefined);
      await document.endTimeTravel();
    }
  };
  if (checkpoints.length > 0) await view.jumpTo(checkpoints.length - 1);
  return view;
}
