// The mark of a copy button: shown once the clipboard has taken the text, for 3 s after
// each press. A refused write leaves it off and goes to the caller's log line.
const SHOWN_MS = 3000;

export class CopiedMark {
  shown = $state(false);
  #timer: ReturnType<typeof setTimeout> | undefined;

  async copy(write: () => Promise<void>, failed: (error: unknown) => void): Promise<void> {
    try {
      await write();
    } catch (error) {
      failed(error);
      return;
    }
    this.shown = true;
    clearTimeout(this.#timer);
    this.#timer = setTimeout(() => (this.shown = false), SHOWN_MS);
  }

  dispose(): void {
    clearTimeout(this.#timer);
  }
}
