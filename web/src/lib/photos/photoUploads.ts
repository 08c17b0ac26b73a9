// The page's photo uploads. They belong to the page, not to a canvas's controller, so a
// controller destroyed mid-upload (a page switch, a canvas closed) still sees each upload
// through: its files stored, or its symbol deleted and the user told.

export class PhotoUploads {
  readonly #running = new Set<Promise<void>>();

  run(task: () => Promise<void>): Promise<void> {
    const running = task().finally(() => this.#running.delete(running));
    this.#running.add(running);
    return running;
  }

  get pending(): number {
    return this.#running.size;
  }

  /** Resolves once every upload started so far has ended. */
  async settled(): Promise<void> {
    await Promise.allSettled([...this.#running]);
  }
}

let page: PhotoUploads | undefined;
export const pagePhotoUploads = (): PhotoUploads => (page ??= new PhotoUploads());
