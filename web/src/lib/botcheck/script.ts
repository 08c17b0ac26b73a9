// The bot-check vendor's script: loaded once per page and shared by every widget; a
// script that fails to load is removed, so the next widget tries afresh.
import { settings } from '../app/settings';
import type { BotCheckApi } from './api';
import { framedBotCheck, servedByDesktopProgram } from './framed';

export type { BotCheckApi };

declare global {
  interface Window {
    turnstile?: BotCheckApi;
  }
}

export const SCRIPT_PATH = '/turnstile/v0/api.js';

const scriptPrefix = (host: string) => `${host.replace(/\/+$/, '')}/turnstile/`;

/**
 * Calls `ready` with the vendor's API once it is there, or `failed` when its script
 * cannot load. Answers a function that drops both callbacks.
 */
export function whenBotCheckLoaded(
  ready: (api: BotCheckApi) => void,
  failed: () => void,
  host: string = settings.botCheckScriptHost
): () => void {
  let live = true;
  // In the desktop window the vendor's script runs in frames of its own origin only.
  if (servedByDesktopProgram()) {
    ready(framedBotCheck(() => live && failed()));
    return () => {
      live = false;
    };
  }
  const onLoad = () => {
    if (live && window.turnstile) ready(window.turnstile);
  };
  const onError = (event: Event) => {
    (event.target as HTMLScriptElement | null)?.remove();
    if (live) failed();
  };
  const prefix = scriptPrefix(host);
  let script = [...document.querySelectorAll<HTMLScriptElement>('script[src]')].find((s) =>
    s.src.startsWith(prefix)
  );
  if (script && window.turnstile) {
    ready(window.turnstile);
    return () => {};
  }
  if (!script) {
    script = document.createElement('script');
    script.src = `${prefix}v0/api.js?render=explicit`;
    script.async = true;
    script.defer = true;
    document.head.append(script);
  }
  const element = script;
  element.addEventListener('load', onLoad);
  element.addEventListener('error', onError);
  return () => {
    live = false;
    element.removeEventListener('load', onLoad);
    element.removeEventListener('error', onError);
  };
}
