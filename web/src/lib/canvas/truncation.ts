// Marks the items of a card whose content is taller than the item ("truncated"),
// two frames after it is called (once the browser has laid the card out) and again
// on every resize of the card or the window.

export interface FrameSource {
  requestFrame(f: () => void): number;
  cancelFrame(h: number): void;
}

const browserFrames: FrameSource = {
  requestFrame: (f) => requestAnimationFrame(f),
  cancelFrame: (h) => cancelAnimationFrame(h)
};

export function checkTruncated(root: Element, selector: string): void {
  for (const item of root.querySelectorAll<HTMLElement>(selector))
    item.classList.toggle('truncated', item.scrollHeight > item.clientHeight + 1);
}

/** Starts the checks; the returned function stops them. */
export function markTruncated(
  root: HTMLElement,
  selector: string,
  frames: FrameSource = browserFrames
): () => void {
  let handle: number | undefined;
  const later = () => {
    if (handle !== undefined) frames.cancelFrame(handle);
    handle = frames.requestFrame(() => {
      handle = frames.requestFrame(() => {
        handle = undefined;
        checkTruncated(root, selector);
      });
    });
  };
  later();
  const view = root.ownerDocument.defaultView;
  const observer =
    typeof ResizeObserver === 'undefined' ? undefined : new ResizeObserver(() => later());
  observer?.observe(root);
  view?.addEventListener('resize', later);
  return () => {
    if (handle !== undefined) frames.cancelFrame(handle);
    observer?.disconnect();
    view?.removeEventListener('resize', later);
  };
}
