// One busy flag and one error line for whichever dialog of a section is open, and the
// two ways its requests run.
export const failedStatus = (status: number) => status < 200 || status >= 300;

export class DialogRequest {
  busy = $state(false);
  error = $state('');

  /** `failedText` is the section's error line for a change that failed. */
  constructor(readonly failedText: () => string = () => '') {}

  /** Clears the error line of the dialog `open` opens. */
  open(open: () => void): void {
    this.error = '';
    open();
  }

  /** Runs a request that sets its own error line; a rejection leaves the dialog usable. */
  async run(request: () => Promise<void>): Promise<void> {
    this.busy = true;
    this.error = '';
    try {
      await request();
    } catch (failure) {
      console.warn('[admin] request failed:', failure);
    } finally {
      this.busy = false;
    }
  }

  /**
   * Sends a change; on success `done` runs (the section loads again and the dialog
   * closes), else the error line shows `conflict` for a 409 where given, or the failure.
   */
  async save(
    send: () => Promise<{ _status: number }>,
    conflict: string | undefined,
    done: () => Promise<void>
  ): Promise<void> {
    this.busy = true;
    this.error = '';
    try {
      const answer = await send();
      if (failedStatus(answer._status)) {
        this.error = answer._status === 409 && conflict ? conflict : this.failedText();
        return;
      }
      await done();
    } catch {
      this.error = this.failedText();
    } finally {
      this.busy = false;
    }
  }
}
