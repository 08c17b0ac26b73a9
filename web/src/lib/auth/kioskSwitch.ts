// The hidden kiosk switch of the welcome page: five clicks on the title, each within
// 1500 ms of the one before, flip the kiosk mode.
export const KIOSK_CLICK_WINDOW_MS = 1500;
export const KIOSK_CLICKS = 5;

export interface Timers {
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export const windowTimers: Timers = {
  setTimeout: (run, ms) => setTimeout(run, ms),
  clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>)
};

export class KioskSwitch {
  private count = 0;
  private timer: unknown;

  constructor(
    private readonly flip: () => void,
    private readonly timers: Timers = windowTimers
  ) {}

  click(): void {
    this.count += 1;
    if (this.timer !== undefined) this.timers.clearTimeout(this.timer);
    this.timer = this.timers.setTimeout(() => {
      this.count = 0;
      this.timer = undefined;
    }, KIOSK_CLICK_WINDOW_MS);
    if (this.count >= KIOSK_CLICKS) {
      this.count = 0;
      this.flip();
    }
  }

  dispose(): void {
    if (this.timer !== undefined) this.timers.clearTimeout(this.timer);
    this.timer = undefined;
  }
}
