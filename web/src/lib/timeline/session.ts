// The timeline of an open mission page: the view, the selected time, stepping, and `t`
// in the address.
import { addressT, initialPosition } from './address';
import type { Span } from './barSpan';
import { checkpointIndexAt, type Checkpoint, type TimelineRow } from './checkpoints';
import type { DescriptionEntry } from './descriptions';
import { stepTime } from './keys';
import type { TimelineTexts } from './texts';
import { open_timeline, type TimelineView, type TimeTravelDocument } from './timelineView';

export const ADDRESS_DELAY_MS = 300;

export interface TimelineSessionDeps<Row extends TimelineRow> {
  document: TimeTravelDocument<Row>;
  readRows(): Promise<Row[]>;
  texts: TimelineTexts;
  /** The mission records positions (`gps` in its settings, outside demo mode). */
  gps: boolean;
  range?: Span;
  /** An ended mission's end, ms: the history stops there. */
  end?: number;
  /** Replaces `t` in the address (shallow, no new history entry). */
  replaceT(t: string): void;
  now?: () => number;
  timers?: { setTimeout: typeof setTimeout; clearTimeout: typeof clearTimeout };
}

export interface TimelineSnapshot {
  checkpoints: Checkpoint[];
  descriptions: DescriptionEntry[][];
  index: number;
  time: number;
}

export class TimelineSession<Row extends TimelineRow = TimelineRow> {
  #view: TimelineView | undefined;
  #index = -1;
  #time = 0;
  #lastT: string | undefined;
  #timer: ReturnType<typeof setTimeout> | undefined;
  #closed = false;
  readonly #listeners = new Set<() => void>();
  readonly #deps: TimelineSessionDeps<Row>;

  constructor(deps: TimelineSessionDeps<Row>) {
    this.#deps = deps;
  }

  get snapshot(): TimelineSnapshot {
    return {
      checkpoints: this.#view?.checkpoints ?? [],
      descriptions: this.#view?.descriptions ?? [],
      index: this.#index,
      time: this.#time
    };
  }

  #range(): Span | undefined {
    const r = this.#deps.range;
    return this.#deps.gps && r && r.start < r.end ? r : undefined;
  }

  /** Opens the view and moves to the position `t` names. */
  async open(t: string | null | undefined): Promise<void> {
    const view = await open_timeline(this.#deps.document, this.#deps.readRows, this.#deps.texts, {
      end: this.#deps.end
    });
    if (this.#closed) {
      await view.stop();
      return;
    }
    this.#view = view;
    this.#lastT = t ?? undefined;
    const position = initialPosition(t, view.checkpoints, {
      gps: this.#deps.gps,
      range: this.#range(),
      now: (this.#deps.now ?? Date.now)()
    });
    this.#index = position.index;
    this.#time = position.time;
    if (position.index >= 0) await view.jumpTo(position.index);
    this.#tell();
  }

  /** Selects a time: the view jumps to its checkpoint and the address follows. */
  scrub(time: number): Promise<void> {
    const view = this.#view;
    if (!view || this.#closed) return Promise.resolve();
    this.#time = time;
    this.#index = checkpointIndexAt(view.checkpoints, time);
    this.#tell();
    this.#writeAddress();
    return this.#index >= 0 ? view.jumpTo(this.#index) : Promise.resolve();
  }

  canStep(step: -1 | 1): boolean {
    const times = this.snapshot.checkpoints.map((c) => c.time);
    return stepTime(times, this.#index, this.#time, step) !== undefined;
  }

  step(step: -1 | 1): Promise<void> {
    const times = this.snapshot.checkpoints.map((c) => c.time);
    const time = stepTime(times, this.#index, this.#time, step);
    return time === undefined ? Promise.resolve() : this.scrub(time);
  }

  #writeAddress(): void {
    const view = this.#view!;
    const t = addressT({ index: this.#index, time: this.#time }, view.checkpoints, this.#deps.gps);
    if (t === undefined) return;
    const timers = this.#deps.timers ?? globalThis;
    const write = () => {
      if (t !== this.#lastT) {
        this.#lastT = t;
        this.#deps.replaceT(t);
      }
    };
    if (!this.#deps.gps) return write();
    if (this.#timer !== undefined) timers.clearTimeout(this.#timer);
    this.#timer = timers.setTimeout(() => {
      this.#timer = undefined;
      if (!this.#closed) write();
    }, ADDRESS_DELAY_MS);
  }

  async close(): Promise<void> {
    if (this.#closed) return;
    this.#closed = true;
    if (this.#timer !== undefined) (this.#deps.timers ?? globalThis).clearTimeout(this.#timer);
    try {
      await this.#view?.stop();
    } catch (error) {
      console.error('[timeline] stop failed:', error);
    }
  }

  subscribe(listener: () => void): () => void {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  }
  #tell(): void {
    for (const l of [...this.#listeners]) l();
  }
}
