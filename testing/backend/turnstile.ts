// A stand-in for the bot-check vendor: its script ("/turnstile/v0/api.js") with the
// vendor's explicit-render API, acting as the vendor's published test keys ("1x..."
// and any other key pass, "2x..." fails, "3x..." waits for a click on a box it
// draws), and the tokens it hands out, which device registration takes once each.
import { randomBytes } from 'node:crypto';
import { sendJson, sendScript } from './http.ts';
import type { RouteModule } from './routes.ts';

// The token the test build's automation hooks present instead of a widget's.
export const HOOK_TOKEN = 'test-build';

export class BotTokens {
  private issued = new Set<string>();
  issue(): string {
    const token = `bot-${randomBytes(12).toString('base64url')}`;
    this.issued.add(token);
    return token;
  }
  // True once for each issued token (and for the hooks' token); forged, reused or empty: false.
  take(token: unknown): boolean {
    if (token === HOOK_TOKEN) return true;
    if (typeof token !== 'string' || !this.issued.has(token)) return false;
    this.issued.delete(token);
    return true;
  }
  reset(): void {
    this.issued.clear();
  }
}

// The script; no timers, so a page whose clock a test controls still gets its token.
const SCRIPT = String.raw`(() => {
  const base = new URL(document.currentScript.src).origin;
  const widgets = new Map();
  const siteKeys = [];
  let next = 1;
  const token = () =>
    fetch(base + '/turnstile/v0/token', { method: 'POST' }).then((r) => r.json()).then((j) => j.token);
  const pass = (w) =>
    token().then(
      (t) => { if (widgets.has(w.id)) { w.token = t; w.options.callback?.(t); } },
      () => { if (widgets.has(w.id)) w.options['error-callback']?.(); }
    );
  const start = (w) => {
    const key = String(w.options.sitekey ?? '');
    if (key.startsWith('2x')) return void Promise.resolve().then(() => widgets.has(w.id) && w.options['error-callback']?.());
    if (!key.startsWith('3x')) return void pass(w);
    w.options['before-interactive-callback']?.();
    const box = document.createElement('label');
    box.className = 'turnstile-standin-box';
    const check = document.createElement('input');
    check.type = 'checkbox';
    box.append(check, document.createTextNode(' Verify you are human'));
    check.addEventListener('change', () => { box.remove(); pass(w); }, { once: true });
    w.element.append(box);
  };
  window.turnstile = {
    render(element, options) {
      siteKeys.push(String(options.sitekey));
      const w = { id: 'w' + next++, element, options, token: undefined };
      widgets.set(w.id, w);
      start(w);
      return w.id;
    },
    remove(id) {
      const w = widgets.get(id);
      if (!w) return;
      widgets.delete(id);
      w.element.replaceChildren();
    },
    reset(id) {
      const w = widgets.get(id);
      if (!w) return;
      w.element.replaceChildren();
      w.token = undefined;
      start(w);
    },
    // Test control: every widget's token expires.
    expireAll() {
      for (const w of widgets.values()) if (w.token) { w.token = undefined; w.options['expired-callback']?.(); }
    },
    widgetCount: () => widgets.size,
    renderCount: () => next - 1,
    siteKeys: () => [...siteKeys]
  };
})();
`;

export function turnstileRoutes(tokens: BotTokens): RouteModule {
  return {
    name: 'turnstile',
    reset: () => tokens.reset(),
    controls: [
      // A token as a passing widget gets one, for tests without a browser.
      {
        method: 'POST',
        path: 'turnstile/token',
        handle: ({ res }) => sendJson(res, 200, { token: tokens.issue() })
      }
    ],
    routes: [
      {
        method: 'GET',
        path: '/turnstile/v0/api.js',
        access: 'open',
        handle: ({ res }) => sendScript(res, SCRIPT)
      },
      {
        method: 'POST',
        path: '/turnstile/v0/token',
        access: 'open',
        handle: ({ res }) => sendJson(res, 200, { token: tokens.issue() })
      }
    ]
  };
}
