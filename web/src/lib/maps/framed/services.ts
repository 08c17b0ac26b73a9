// The web map API's services without a map in the desktop window (reverse geocoding,
// place suggestions): one frame that shows nothing, opened on the first request and
// kept while the page lives.
import type { FrameAnswer } from './channel';
import { openMapsFrame, type MapsFrame } from './frame';

let helper: MapsFrame | undefined;

function frame(): MapsFrame {
  if (!helper || !helper.frame.isConnected) {
    helper?.close();
    helper = openMapsFrame(document.body, false);
  }
  return helper;
}

/** Asks the services' frame. */
export function askMapsFrame<T>(
  kind: string,
  payload: Record<string, unknown>
): Promise<FrameAnswer<T>> {
  return frame().channel.request<T>(kind, payload);
}
