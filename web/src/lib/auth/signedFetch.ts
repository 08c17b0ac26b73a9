// Every backend request that acts for the device's login: signed natively by the
// desktop program or in the page, guarded by the request deadline, feeding the
// reachability state, and turned into the page's reactions to authentication answers.
import type { DeviceRecord } from '../config/deviceRecord';
import { clientFetch } from '../platform/client';
import {
  checkDeviceRemoval,
  deleteNativeKey,
  hasNativeAuth,
  loginDescriptor,
  nativeRenewStale,
  nativeSign
} from '../platform/native';
import { abortable, RequestDeadline, type StallGuard } from '../requests/deadline';
import { NetworkError } from '../requests/errors';
import {
  ClockSkewError,
  markFailing,
  markReachable,
  noteRequestFailure
} from '../requests/reachability';
import { settings as buildSettings, type Settings } from '../app/settings';
import { clearDeviceKeypair, getDeviceRecord } from './device';
import { pageRevokedMark, type RevokedMark } from './revokedMark';
import { webSignRequest } from './webSign';

export interface SignedFetchOptions extends Omit<RequestInit, 'headers' | 'body'> {
  headers?: Record<string, string>;
  body?: string | null;
  /** No response deadline (streamed answers that carry their own stall guard). */
  skipDeadline?: boolean;
  /** The caller's stall guard: its signal aborts, the header wait is watched. */
  stallGuard?: StallGuard;
  /** The credential may have no tenant yet. */
  allowNoTenant?: boolean;
}

/** The page must leave for another address. */
export class Redirect {
  constructor(readonly href: string) {}
}

export interface SignedFetchEnvironment {
  getDeviceRecord(): Promise<DeviceRecord | undefined>;
  hasNativeAuth(): Promise<boolean>;
  nativeSign: typeof nativeSign;
  nativeRenewStale: typeof nativeRenewStale;
  deleteNativeKey(record: DeviceRecord | undefined): Promise<void>;
  checkDeviceRemoval(): Promise<void>;
  clearDeviceKeypair(): Promise<void>;
  fetch(url: string, init: RequestInit): Promise<Response>;
  markReachable(): void;
  markFailing(): void;
  noteRequestFailure(failure: unknown, signal: AbortSignal | undefined, start: number): void;
  location(): { origin: string; hostname: string; pathname: string };
  /** A full page load of href. */
  leave(href: string): void;
  nowSecs(): number;
  settings: Settings;
  /** The tab's memory that the backend answered the login revoked. */
  revokedMark: RevokedMark;
}

export const pageSignedFetchEnvironment: SignedFetchEnvironment = {
  getDeviceRecord: () => getDeviceRecord(),
  hasNativeAuth,
  nativeSign,
  nativeRenewStale,
  deleteNativeKey,
  checkDeviceRemoval,
  clearDeviceKeypair: () => clearDeviceKeypair(),
  fetch: (url, init) => clientFetch(url, init),
  markReachable,
  markFailing,
  noteRequestFailure,
  location: () => location,
  leave: (href) => {
    location.href = href;
  },
  nowSecs: () => Math.floor(Date.now() / 1000),
  settings: buildSettings,
  revokedMark: pageRevokedMark
};

/** One serialization of the URL, signed and sent alike (no fragment). */
export function requestUrl(url: string, origin: string): string {
  const absolute = url.startsWith('http') ? new URL(url) : new URL(origin + url);
  absolute.hash = '';
  return absolute.href;
}

export type AuthReaction =
  | 'clock-skew'
  | 're-register'
  | 'credential-disabled'
  | 'dev-credential-not-found'
  | 'revoked'
  | 'none';

/** Hosts where an unknown credential wipes the local state (development and demo). */
export function isDevHost(hostname: string, s: Settings = buildSettings): boolean {
  return (
    hostname === 'localhost' ||
    hostname === `demo.${s.mainDomains.no}` ||
    hostname.endsWith(`.${s.previewDomain}`)
  );
}

/** The reaction to an answer: the 401 table first, then the revocation header. */
export function authReaction(
  answer: { status: number; authError: string | null; revoked: string | null },
  allowNoTenant: boolean,
  hostname: string,
  s: Settings = buildSettings
): AuthReaction {
  if (answer.status === 401) {
    const e = answer.authError;
    if (e === 'timestamp_invalid') return 'clock-skew';
    if (e === 'credential_not_found' && allowNoTenant) return 're-register';
    if (e === 'credential_disabled' && !allowNoTenant) return 'credential-disabled';
    if (e === 'credential_not_found' && !allowNoTenant && isDevHost(hostname, s))
      return 'dev-credential-not-found';
  }
  if (!allowNoTenant && answer.revoked === 'true') return 'revoked';
  return 'none';
}

function neverSettles(): Promise<never> {
  return new Promise<never>(() => {});
}

export function signedFetch(
  url: string,
  options: SignedFetchOptions = {},
  env: SignedFetchEnvironment = pageSignedFetchEnvironment
): Promise<Response> {
  return new SignedRequest(env).run(url, options);
}

class SignedRequest {
  constructor(readonly env: SignedFetchEnvironment) {}

  async run(url: string, options: SignedFetchOptions): Promise<Response> {
    const { skipDeadline, stallGuard, ...rest } = options;
    // Labels and messages show the method as the caller gave it; the signature and
    // the request itself carry it upper-cased.
    const method = rest.method ?? 'GET';
    const outer = stallGuard?.signal ?? rest.signal ?? undefined;
    const deadline = skipDeadline ? undefined : new RequestDeadline(`${method} ${url}`, outer);
    const signal = deadline?.signal ?? outer;
    const startedAt = Date.now();
    let outcome: Response | Redirect;
    try {
      const sending = this.signAndSend(url, { ...rest, method }, signal);
      const raced = abortable(sending, signal);
      outcome = await (stallGuard ? stallGuard.watch(raced, 'response') : raced);
    } catch (failure) {
      this.env.noteRequestFailure(failure, signal, startedAt);
      throw failure;
    } finally {
      deadline?.release();
    }
    if (outcome instanceof Redirect) return this.follow(outcome);
    const allowNoTenant = rest.allowNoTenant === true;
    const reaction = await this.inspectAuthAnswer(outcome, allowNoTenant);
    if (reaction) return this.follow(reaction);
    // The login works again: the start page may send the device on once more.
    if (!allowNoTenant && outcome.ok) this.env.revokedMark.clear();
    return outcome;
  }

  follow(redirect: Redirect): Promise<never> {
    this.env.leave(redirect.href);
    return neverSettles();
  }

  async signAndSend(
    url: string,
    options: Omit<SignedFetchOptions, 'skipDeadline' | 'stallGuard'> & { method: string },
    signal: AbortSignal | undefined
  ): Promise<Response | Redirect> {
    const env = this.env;
    const method = options.method;
    const absolute = requestUrl(url, env.location().origin);
    const record = await env.getDeviceRecord();
    if (!record) {
      console.error('[Signer] Device not activated. Please register device first.');
      const { hostname, pathname } = env.location();
      if (
        hostname === 'localhost' &&
        pathname !== '/' &&
        !pathname.startsWith('/enrollment') &&
        !pathname.startsWith('/pwa')
      )
        return new Redirect('/enrollment/login');
      throw new Error('Device not activated. Please register device first.');
    }
    if (!record.credentialId)
      throw new Error('Device not properly registered. Missing credential info.');
    if (!record.tenantId && options.allowNoTenant !== true)
      throw new Error('Device not properly registered. Missing tenant info.');
    const body = options.body ?? null;

    const login = loginDescriptor(record);
    if (login) {
      try {
        const first = await env.nativeSign(login, method, absolute, body);
        const response = await this.send(first.url, options, first.headers, signal);
        if (response.status !== 401 || response.headers.get('X-Auth-Error') !== 'delegation_stale')
          return response;
        await env.nativeRenewStale(login, first.delegation);
        const second = await env.nativeSign(login, method, absolute, body);
        return await this.send(second.url, options, second.headers, signal);
      } catch (failure) {
        if (failure === 'device_login_replaced') {
          console.warn('[Signer] The device login is no longer held, starting over');
          return new Redirect('/confirmed-logout');
        }
        throw failure;
      }
    }
    if (!record.privateKey) {
      if (await env.hasNativeAuth()) {
        console.error('[Signer] Device record has no key, starting over');
        return new Redirect('/confirmed-logout');
      }
      throw new Error('Device not properly registered. Missing its key.');
    }
    const headers = await webSignRequest(
      record.privateKey,
      record.credentialId,
      method,
      absolute,
      body,
      env.nowSecs()
    );
    return this.send(absolute, options, { ...headers }, signal);
  }

  async send(
    url: string,
    options: Omit<SignedFetchOptions, 'skipDeadline' | 'stallGuard'> & { method: string },
    signed: Record<string, string>,
    signal: AbortSignal | undefined
  ): Promise<Response> {
    const { allowNoTenant: _allowNoTenant, ...init } = options;
    const headers = new Headers(init.headers);
    for (const [name, value] of Object.entries(signed)) headers.set(name, value);
    let response: Response;
    try {
      response = await this.env.fetch(url, {
        ...init,
        method: options.method.toUpperCase(),
        headers,
        body: init.body ?? undefined,
        signal: signal ?? null
      });
    } catch (failure) {
      if (failure instanceof TypeError && !signal?.aborted)
        throw new NetworkError(`${options.method} ${url}`, failure);
      throw failure;
    }
    if (response.status >= 500) this.env.markFailing();
    else this.env.markReachable();
    return response;
  }

  async inspectAuthAnswer(
    response: Response,
    allowNoTenant: boolean
  ): Promise<Redirect | undefined> {
    const env = this.env;
    const reaction = authReaction(
      {
        status: response.status,
        authError: response.headers.get('X-Auth-Error'),
        revoked: response.headers.get('Quorbel-Device-Revoked')
      },
      allowNoTenant,
      env.location().hostname,
      env.settings
    );
    switch (reaction) {
      case 'clock-skew':
        throw new ClockSkewError();
      case 're-register':
        console.log('[Signer] Naked device credential unknown to backend, re-registering');
        await env.clearDeviceKeypair();
        return new Redirect('/enrollment/sign-in');
      case 'credential-disabled': {
        console.log('[Signer] Credential disabled (revoked), redirecting to /confirmed-logout');
        const record = await env.getDeviceRecord();
        if (record?.machine === true) await env.checkDeviceRemoval();
        else await env.deleteNativeKey(record);
        return new Redirect('/confirmed-logout');
      }
      case 'dev-credential-not-found':
        console.log(
          '[Signer] Credential not found (dev), redirecting to /confirmed-logout to wipe local state'
        );
        await env.deleteNativeKey(await env.getDeviceRecord());
        return new Redirect('/confirmed-logout');
      case 'revoked': {
        console.log('[Signer] Device revoked from all tenants, redirecting to root');
        // Remembered for the tab's session, so that "/" shows the sign-in instead of
        // sending the device back to the missions; the record stays.
        const credentialId = (await env.getDeviceRecord())?.credentialId;
        if (credentialId) env.revokedMark.set(credentialId);
        return new Redirect('/');
      }
      case 'none':
        return undefined;
    }
  }
}
