// The maps frame's element: the desktop program's maps page in an iframe of its own
// origin, and the channel to it; closed when the element leaves the page.
import { MAPS_FRAME_PAGE, MapsFrameChannel } from './channel';

export interface MapsFrame {
  frame: HTMLIFrameElement;
  channel: MapsFrameChannel;
  close(): void;
}

/** A frame filling `parent` (the satellite map), or one that shows nothing (geocoding, search). */
export function openMapsFrame(parent: HTMLElement, visible: boolean): MapsFrame {
  const frame = document.createElement('iframe');
  frame.title = 'Map';
  frame.className = 'maps-frame';
  frame.setAttribute('aria-hidden', 'true');
  frame.tabIndex = -1;
  // The web map API runs in its own origin, and can neither steer the window nor open one.
  frame.setAttribute('sandbox', 'allow-scripts allow-same-origin');
  // The canvas above takes every gesture.
  frame.style.cssText = visible
    ? 'position:absolute;inset:0;width:100%;height:100%;border:0;pointer-events:none'
    : 'position:absolute;width:0;height:0;border:0;visibility:hidden';
  const channel = new MapsFrameChannel({ target: () => frame.contentWindow, host: window });
  frame.src = MAPS_FRAME_PAGE;
  parent.append(frame);
  return {
    frame,
    channel,
    close() {
      channel.close();
      frame.remove();
    }
  };
}
