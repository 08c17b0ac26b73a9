// The backend double's in-memory state shared by its route modules: credentials
// and the devices they belong to, issued nonces, scripted faults, pending
// "delegation_stale" answers, counters and the one request log.
import { randomBytes } from 'node:crypto';
import type { JWK } from 'jose';

export type Credential = {
  credential_id: string;
  jwk: JWK;
  origin: string;
  tenant_id?: string; // without a device: the tenant the mission routes see (store.ts)
};

// A device the backend registered: by the page, by an invitation claim (page or
// service), or as a guest. Its credential is in `Model.credentials` under the same id.
export type Device = {
  credential_id: string;
  tenant_id: string | null;
  ownership: string;
  status: string;
  key_kind: string | null;
  user_name: string | null;
  disabled: boolean; // every signed request then answers 401 "credential_disabled"
  last_active: string | null; // when its last signed request was let through
};

export type Fault = {
  status?: number;
  headers?: Record<string, string>;
  body?: string;
  delay_ms?: number;
  drop?: boolean;
  times: number;
};

export type LoggedRequest = {
  seq: number;
  method: string;
  path: string;
  headers: Record<string, string>;
  body: string;
  status: number;
  auth_error: string | null;
  keyid: string | null;
  credential_id: string | null;
  fault: boolean; // a scripted fault answered or delayed it
  verified: boolean; // its device signature passed the verifier
};

export type Counters = {
  nonce_fetches: number;
  signed_requests: number;
  verified: number; // signed requests let through to their route
  refused: number; // signed requests answered 401
};

// Nonce state: issued and not yet used, or bound to the one delegation token
// that used it first (the token may be used again; no other token may).
type NonceUse = { token: string | null };

export class Model {
  credentials = new Map<string, Credential>();
  devices = new Map<string, Device>();
  nextCredential = 1;
  nonces = new Map<string, NonceUse>();
  faults = new Map<string, Fault[]>();
  staleRemaining = 0;
  clockOffsetSecs = 0;
  createdWindowSecs: number;
  counters: Counters = { nonce_fetches: 0, signed_requests: 0, verified: 0, refused: 0 };
  log: LoggedRequest[] = [];

  constructor(createdWindowSecs = 300) {
    this.createdWindowSecs = createdWindowSecs;
  }

  nowSecs(): number {
    return Math.floor(Date.now() / 1000) + this.clockOffsetSecs;
  }

  issueNonce(): string {
    const nonce = randomBytes(18).toString('base64url');
    this.nonces.set(nonce, { token: null });
    this.counters.nonce_fetches += 1;
    return nonce;
  }

  // "ok" binds the nonce to the token on first use.
  useNonce(nonce: string, token: string): 'ok' | 'nonce_unknown' | 'nonce_reused' {
    const use = this.nonces.get(nonce);
    if (!use) return 'nonce_unknown';
    if (use.token === null) {
      use.token = token;
      return 'ok';
    }
    return use.token === token ? 'ok' : 'nonce_reused';
  }

  // Registers a device with a new credential ("cred-1", "cred-2"... after each reset).
  registerDevice(
    jwk: JWK,
    origin: string,
    fields: Omit<Device, 'credential_id' | 'disabled' | 'user_name' | 'last_active'> & {
      user_name?: string | null;
    }
  ): Device {
    const credential_id = `cred-${this.nextCredential++}`;
    this.credentials.set(credential_id, { credential_id, jwk, origin });
    const device: Device = {
      credential_id,
      user_name: null,
      ...fields,
      disabled: false,
      last_active: null
    };
    this.devices.set(credential_id, device);
    return device;
  }

  addFault(path: string, fault: Fault): void {
    const list = this.faults.get(path) ?? [];
    list.push(fault);
    this.faults.set(path, list);
  }

  // The next fault scripted for the path, counted down.
  takeFault(path: string): Fault | null {
    const list = this.faults.get(path);
    if (!list || list.length === 0) return null;
    const fault = list[0];
    fault.times -= 1;
    if (fault.times <= 0) list.shift();
    return fault;
  }

  takeStale(): boolean {
    if (this.staleRemaining <= 0) return false;
    this.staleRemaining -= 1;
    return true;
  }

  reset(): void {
    this.credentials.clear();
    this.devices.clear();
    this.nextCredential = 1;
    this.nonces.clear();
    this.faults.clear();
    this.staleRemaining = 0;
    this.clockOffsetSecs = 0;
    this.counters = { nonce_fetches: 0, signed_requests: 0, verified: 0, refused: 0 };
    this.log = [];
  }
}

// A public key as the backend accepts it for a device: an EC P-256 JWK.
export function isP256Jwk(value: unknown): value is JWK {
  const jwk = value as Record<string, unknown> | null;
  return (
    !!jwk &&
    typeof jwk === 'object' &&
    jwk.kty === 'EC' &&
    jwk.crv === 'P-256' &&
    typeof jwk.x === 'string' &&
    typeof jwk.y === 'string'
  );
}
