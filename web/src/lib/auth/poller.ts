// A check repeated on a fixed period until it says stop (or the page goes); a stopped
// poll never starts again by itself. Checks never overlap.
import type { CodeEntryTimers } from './codeEntry.svelte';
import { pageTimers } from './codeEntry.svelte';

export type PollStep = 'continue' | 'stop';

export class Poller {
  private handle: unknown;
  private running = false;
  stopped = false;

  constructor(
    private readonly check: () => Promise<PollStep>,
    private readonly periodMs: number,
    private readonly timers: Pick<CodeEntryTimers, 'setInterval' | 'clearInterval'> = pageTimers
  ) {}

  /** Checks at once, then every period. */
  start(): void {
    if (this.stopped || this.handle !== undefined) return;
    this.handle = this.timers.setInterval(() => void this.once(), this.periodMs);
    void this.once();
  }

  /** One check now, whether or not the timer still runs. */
  async once(): Promise<void> {
    if (this.running) return;
    this.running = true;
    try {
      if ((await this.check()) === 'stop') this.stop();
    } finally {
      this.running = false;
    }
  }

  stop(): void {
    this.stopped = true;
    if (this.handle !== undefined) this.timers.clearInterval(this.handle);
    this.handle = undefined;
  }
}
