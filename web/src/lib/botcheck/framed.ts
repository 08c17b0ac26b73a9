// The bot check in the desktop window: the vendor's script would hold everything the
// native bridge holds if it ran beside it, so each widget runs in a frame of its own
// origin (the bot-check page, served by the desktop program without the bridge), which
// posts the widget's events back to the app.
import { is_desktop_app } from '../platform/bridge';
import type { BotCheckApi } from './api';

export const FRAME_ORIGIN = 'quorbel://botcheck.localhost';
const APP_ORIGIN = 'quorbel://app.localhost';
const FRAME_PAGE = `${FRAME_ORIGIN}/bot-check.html`;

/** What the bot-check page posts to the app. */
type FrameMessage =
  { kind: 'token'; token: string } | { kind: 'error' | 'expired' | 'interactive' | 'load-failed' };

type Callback = ((...args: unknown[]) => void) | undefined;

/**
 * Whether the page is the desktop program's own, served by its asset protocol beside the
 * bot-check frame's origin (a page with a bridge but another origin has no such frame).
 */
export const servedByDesktopProgram = (): boolean =>
  is_desktop_app() && window.location.origin === APP_ORIGIN;

/** The vendor's three calls, each widget in a frame; `failed` when a frame's script cannot load. */
export function framedBotCheck(failed: () => void): BotCheckApi {
  const frames = new Map<string, { frame: HTMLIFrameElement; stop: () => void }>();
  let next = 0;
  return {
    render(element, options) {
      const id = `framed-${++next}`;
      const query = new URLSearchParams();
      for (const key of ['sitekey', 'theme', 'language', 'appearance'])
        if (typeof options[key] === 'string') query.set(key, options[key] as string);
      const frame = document.createElement('iframe');
      frame.src = `${FRAME_PAGE}?${query}`;
      frame.title = 'Bot check';
      frame.className = 'bot-check-frame';
      // Its scripts run in its own origin, and it can neither steer the window nor open one.
      frame.setAttribute('sandbox', 'allow-scripts allow-same-origin');
      // Nothing shows unless the vendor needs the user to act.
      frame.style.cssText = 'border:0;width:0;height:0;display:block';
      const call = (name: string, ...args: unknown[]) => (options[name] as Callback)?.(...args);
      const onMessage = (event: MessageEvent) => {
        if (event.origin !== FRAME_ORIGIN || event.source !== frame.contentWindow) return;
        const message = event.data as FrameMessage;
        if (message?.kind === 'token' && typeof message.token === 'string')
          call('callback', message.token);
        else if (message?.kind === 'error') call('error-callback');
        else if (message?.kind === 'expired') call('expired-callback');
        else if (message?.kind === 'interactive') {
          frame.style.cssText = 'border:0;width:300px;height:65px;display:block';
          call('before-interactive-callback');
        } else if (message?.kind === 'load-failed') failed();
      };
      window.addEventListener('message', onMessage);
      element.append(frame);
      frames.set(id, { frame, stop: () => window.removeEventListener('message', onMessage) });
      return id;
    },
    remove(id) {
      const entry = frames.get(id);
      if (!entry) return;
      entry.stop();
      entry.frame.remove();
      frames.delete(id);
    },
    reset(id) {
      frames.get(id)?.frame.contentWindow?.postMessage({ kind: 'reset' }, FRAME_ORIGIN);
    }
  };
}
