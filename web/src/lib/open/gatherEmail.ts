// The demo visit's first page: the optional e-mail address and news consent, the demo
// start, and the two events of the visit (one trace id for both).
import { apiUrl, openUrl } from '../app/apiOrigin';
import { getDeviceRecord } from '../auth/device';
import { registerGuestDevice } from '../auth/enrollment';
import { signedFetch } from '../auth/signedFetch';
import { getDemoSessionPrefs, setDemoSessionPrefs } from '../config/records';
import { pageDemoStartEnvironment, requestDemoLink } from '../demo/demoStart';
import { smartGoto } from '../mission/pages/navigation';
import { joinPath } from '../mission/sync/redact';
import { clientFetch } from '../platform/client';

/**
 * The trimmed address has a last "@" past its first character; the part after it,
 * lower-cased and split at ".", has two or more non-empty parts, the last of two or
 * more letters a to z.
 */
export function isValidDemoEmail(address: string): boolean {
  const trimmed = address.trim();
  const at = trimmed.lastIndexOf('@');
  if (at <= 0) return false;
  const parts = trimmed
    .slice(at + 1)
    .toLowerCase()
    .split('.');
  return parts.length >= 2 && parts.every((p) => p !== '') && /^[a-z]{2,}$/.test(parts.at(-1)!);
}

export interface GatherEmailEnvironment {
  hasPrefs(): Promise<boolean>;
  savePrefs(email: string, marketingConsent: boolean): Promise<unknown>;
  startDemo(area: string): Promise<string>;
  hasAnyRecord(): Promise<boolean>;
  registerGuestDevice(token: string): Promise<unknown>;
  /** POST {body} to "/open/echo", unsigned. */
  openEcho(body: unknown): Promise<unknown>;
  /** POST {body} to "/api/echo", device-signed. */
  apiEcho(body: unknown): Promise<unknown>;
  go(path: string): Promise<void>;
}

const JSON_POST = (body: unknown): RequestInit => ({
  method: 'POST',
  headers: { 'Content-Type': 'application/json' },
  body: JSON.stringify(body)
});

export const pageGatherEmailEnvironment: GatherEmailEnvironment = {
  hasPrefs: async () => (await getDemoSessionPrefs()) !== undefined,
  savePrefs: (email, consent) => setDemoSessionPrefs(email, consent),
  startDemo: (area) =>
    requestDemoLink(
      area,
      pageDemoStartEnvironment(() => Promise.resolve()),
      (_url, status) => `HTTP ${status}`
    ),
  hasAnyRecord: async () => (await getDeviceRecord()) !== undefined,
  registerGuestDevice: (token) => registerGuestDevice(token, undefined),
  openEcho: (body) => clientFetch(openUrl('/echo'), JSON_POST(body)),
  apiEcho: (body) =>
    signedFetch(apiUrl('/echo'), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body)
    }),
  go: (path) => smartGoto(path)
};

/** Events never hold the page back: their answers and failures are ignored. */
function sendAndForget(send: () => Promise<unknown>): void {
  try {
    void send().then(
      (r) => (r instanceof Response ? r.body?.cancel() : undefined),
      () => undefined
    );
  } catch {
    // an event that cannot even start is dropped as well
  }
}

export class DemoVisit {
  readonly traceId: string;
  readonly #area: string;
  readonly #env: GatherEmailEnvironment;

  constructor(area: string, env: GatherEmailEnvironment, traceId: string = crypto.randomUUID()) {
    this.#area = area;
    this.#env = env;
    this.traceId = traceId;
  }

  /** On mount: a returning device goes straight into the demo ('started'); else 'form'. */
  async open(): Promise<'form' | 'started'> {
    if (await this.#env.hasPrefs()) {
      await this.#join(await this.#env.startDemo(this.#area));
      return 'started';
    }
    sendAndForget(() =>
      this.#env.openEcho({ event: 'demo-wizard-shown', trace_id: this.traceId, payload: {} })
    );
    return 'form';
  }

  /** "Start demo": stores the answers, starts the demo, registers a guest when needed. */
  async start(address: string, consentChecked: boolean): Promise<void> {
    const email = address.trim();
    const marketingConsent = isValidDemoEmail(email) && consentChecked;
    await this.#env.savePrefs(email, marketingConsent);
    const token = await this.#env.startDemo(this.#area);
    if (!(await this.#env.hasAnyRecord())) await this.#env.registerGuestDevice(token);
    sendAndForget(() =>
      this.#env.apiEcho({
        event: 'new-demo-session',
        write_to_db: true,
        trace_id: this.traceId,
        payload: { email, marketingConsent }
      })
    );
    await this.#join(token);
  }

  #join(token: string): Promise<void> {
    return this.#env.go(joinPath(token));
  }
}
