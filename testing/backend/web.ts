// The backend double's endpoints for the web interface: device registration, demo
// start, guest devices, e-mailed codes (kept in a mailbox that tests read), tenant
// codes, the echo endpoint and the tenant endpoint, with their test controls.
import { randomBytes, randomInt } from "node:crypto";
import type { ServerResponse } from "node:http";
import type { JWK } from "jose";
import type { Model } from "./model.ts";

export type Tenant = {
  tenant_id: string;
  display_name: string;
  locale: string;
  country: string;
  flags: string[];
  tenant_code?: string;
  auto_approve?: boolean;
};

export type Device = {
  credential_id: string;
  tenant_id: string | null;
  ownership: string;
  status: string;
  key_kind: string | null;
  user_name: string | null;
};

export type Invite = { code: string; type: string; tenant_id: string; tenant_name: string | null };

export type Mail = { to: string; code: string; locale: string; seq: number };
export type Echo = { credential_id: string; body: unknown };

const DEFAULT_TENANT: Tenant = {
  tenant_id: "tenant-demo",
  display_name: "Demo Fire Brigade",
  locale: "en",
  country: "NO",
  flags: [],
};

export class WebModel {
  tenants = new Map<string, Tenant>();
  devices = new Map<string, Device>();
  linkTokens = new Map<string, { tenant_id: string; area: string | null }>();
  mailbox: Mail[] = [];
  echoes: Echo[] = [];
  demoAreas: string[] = [];
  invites = new Map<string, Invite>();

  constructor() {
    this.reset();
  }

  reset(): void {
    this.tenants = new Map([[DEFAULT_TENANT.tenant_id, { ...DEFAULT_TENANT }]]);
    this.devices.clear();
    this.linkTokens.clear();
    this.mailbox = [];
    this.echoes = [];
    this.demoAreas = [];
    this.invites = new Map();
  }
}

function send(res: ServerResponse, status: number, value: unknown): true {
  res.writeHead(status, { "Content-Type": "application/json" });
  res.end(JSON.stringify(value));
  return true;
}

const newId = (prefix: string) => `${prefix}-${randomBytes(9).toString("base64url")}`;

function parse(body: Buffer): Record<string, any> | null {
  if (body.length === 0) return {};
  try {
    const value = JSON.parse(body.toString("utf8"));
    return value && typeof value === "object" ? value : null;
  } catch {
    return null;
  }
}

function isJwk(value: unknown): value is JWK {
  const jwk = value as Record<string, unknown> | null;
  return !!jwk && jwk.kty === "EC" && jwk.crv === "P-256" && typeof jwk.x === "string" && typeof jwk.y === "string";
}

function register(
  web: WebModel,
  model: Model,
  origin: string,
  input: Record<string, any>,
  fields: { tenant_id: string | null; ownership: string; status: string; user_name?: string | null },
): Device {
  const credential_id = newId("cred");
  model.credentials.set(credential_id, { credential_id, jwk: input.pubkey_jwk, origin });
  const device: Device = {
    credential_id,
    tenant_id: fields.tenant_id,
    ownership: fields.ownership,
    status: fields.status,
    key_kind: typeof input.key_kind === "string" ? input.key_kind : null,
    user_name: fields.user_name ?? null,
  };
  web.devices.set(credential_id, device);
  return device;
}

/** Test controls of the web endpoints; false when the route is not one of them. */
export function webControl(web: WebModel, route: string, input: Record<string, any>, res: ServerResponse): boolean {
  switch (route) {
    case "POST tenants": {
      const tenant = input as Tenant;
      if (!tenant.tenant_id) return send(res, 400, { error: "tenant_id is required" });
      web.tenants.set(tenant.tenant_id, { ...DEFAULT_TENANT, ...tenant, flags: tenant.flags ?? [] });
      return send(res, 200, { ok: true });
    }
    case "POST link_tokens": {
      const token = typeof input.link_token === "string" ? input.link_token : newId("link");
      web.linkTokens.set(token, { tenant_id: input.tenant_id ?? DEFAULT_TENANT.tenant_id, area: null });
      return send(res, 200, { ok: true, link_token: token });
    }
    case "POST invites": {
      if (!input.code || !input.tenant_id) return send(res, 400, { error: "code and tenant_id are required" });
      web.invites.set(String(input.code), {
        code: String(input.code),
        type: input.type ?? "invite",
        tenant_id: String(input.tenant_id),
        tenant_name: input.tenant_name ?? null,
      });
      return send(res, 200, { ok: true });
    }
    case "GET mailbox":
      return send(res, 200, { messages: web.mailbox });
    case "GET echoes":
      return send(res, 200, { echoes: web.echoes });
    case "GET devices":
      return send(res, 200, { devices: [...web.devices.values()], demo_areas: web.demoAreas });
    case "POST reset":
      web.reset();
      return false; // the double's own reset follows
    default:
      return false;
  }
}

/** Unsigned endpoints; false when the path is not one of them. */
export function webOpen(
  web: WebModel,
  model: Model,
  method: string,
  path: string,
  body: Buffer,
  origin: string,
  res: ServerResponse,
): boolean {
  if (method !== "POST") return false;
  const known = [
    "/open/auth/device/register-unverified",
    "/open/auth/device/register",
    "/open/auth/registration/start",
    "/open/start-demo",
    "/open/auth/resolve",
    "/open/auth/invite/claim",
  ];
  if (!known.includes(path)) return false;
  const input = parse(body);
  if (!input) return send(res, 400, { message: "body is not JSON" });
  switch (path) {
    case "/open/auth/device/register-unverified": {
      if (!isJwk(input.pubkey_jwk)) return send(res, 400, { message: "pubkey_jwk must be a P-256 JWK" });
      if (typeof input.turnstile_token !== "string" || input.turnstile_token === "") {
        return send(res, 403, { message: "bot check failed" });
      }
      const device = register(web, model, origin, input, { tenant_id: null, ownership: "personal", status: "unverified" });
      return send(res, 200, { credential_id: device.credential_id });
    }
    case "/open/auth/device/register": {
      const link = web.linkTokens.get(String(input.link_token));
      if (!link) return send(res, 404, { message: "share link not found" });
      if (!isJwk(input.pubkey_jwk)) return send(res, 400, { message: "pubkey_jwk must be a P-256 JWK" });
      if (input.ownership !== "guest") return send(res, 400, { message: "ownership must be guest" });
      const device = register(web, model, origin, input, {
        tenant_id: link.tenant_id,
        ownership: "guest",
        status: "approved",
        user_name: typeof input.user_name === "string" ? input.user_name : null,
      });
      return send(res, 200, { credential_id: device.credential_id, tenant_id: device.tenant_id });
    }
    case "/open/auth/registration/start": {
      if (!input.org_name || !input.email) return send(res, 400, { message: "org_name and email are required" });
      if (!isJwk(input.pubkey_jwk)) return send(res, 200, { ok: true });
      const device = register(web, model, origin, input, { tenant_id: null, ownership: "personal", status: "unverified" });
      return send(res, 200, { ok: true, credential_id: device.credential_id });
    }
    case "/open/auth/resolve": {
      const invite = web.invites.get(String(input.code));
      if (!invite) return send(res, 404, { message: "code not found" });
      return send(res, 200, { type: invite.type, tenant_id: invite.tenant_id, tenant_name: invite.tenant_name });
    }
    case "/open/auth/invite/claim": {
      const invite = web.invites.get(String(input.code));
      if (!invite || invite.type !== "invite") return send(res, 404, { message: "invitation not found" });
      if (!isJwk(input.pubkey_jwk)) return send(res, 400, { message: "pubkey_jwk must be a P-256 JWK" });
      web.invites.delete(invite.code);
      const device = register(web, model, origin, input, { tenant_id: invite.tenant_id, ownership: "shared", status: "approved" });
      return send(res, 200, { credential_id: device.credential_id, tenant_id: invite.tenant_id, status: "approved" });
    }
    case "/open/start-demo": {
      const area = typeof input.area === "string" ? input.area : null;
      web.demoAreas.push(area ?? "");
      const token = newId("link");
      web.linkTokens.set(token, { tenant_id: DEFAULT_TENANT.tenant_id, area });
      return send(res, 200, { link_token: token });
    }
  }
  return false;
}

/** Signed endpoints, after the signature verified; false when the path is not one of them. */
export function webSigned(
  web: WebModel,
  method: string,
  path: string,
  body: Buffer,
  credential_id: string,
  res: ServerResponse,
): boolean {
  const device = web.devices.get(credential_id);
  const input = parse(body) ?? {};
  const route = `${method} ${path}`;
  switch (route) {
    case "POST /api/echo":
      web.echoes.push({ credential_id, body: input });
      return send(res, 200, { ok: true });
    case "GET /api/tenant": {
      const tenant = device?.tenant_id ? web.tenants.get(device.tenant_id) : undefined;
      if (!tenant) return send(res, 403, { message: "no tenant" });
      const { tenant_id, display_name, locale, country, flags } = tenant;
      return send(res, 200, { tenant_id, display_name, locale, country, flags });
    }
    case "POST /api/user/name":
      if (device) device.user_name = String(input.name ?? "");
      return send(res, 200, { ok: true });
    case "POST /open/auth/enrollment/send-code": {
      if (typeof input.email !== "string" || !input.email.includes("@")) {
        return send(res, 400, { message: "email is required" });
      }
      const code = String(randomInt(0, 1000000)).padStart(6, "0");
      web.mailbox.push({ to: input.email, code, locale: String(input.locale ?? ""), seq: web.mailbox.length + 1 });
      return send(res, 200, { status: "pending", has_name: false, sent: true, sms_available: false });
    }
    case "POST /open/auth/enrollment/send-code-sms":
      return send(res, 200, { sent: false });
    case "POST /open/auth/enrollment/verify": {
      const mail = web.mailbox.findLast((m) => m.to === input.email);
      if (!mail || mail.code !== input.code) return send(res, 400, { error_code: "code_invalid" });
      const tenant_id = DEFAULT_TENANT.tenant_id;
      if (device) Object.assign(device, { tenant_id, status: "approved" });
      return send(res, 200, { has_name: false, status: "approved", tenant_id });
    }
    case "POST /open/auth/enrollment/claim-tenant-code": {
      const tenant = [...web.tenants.values()].find((t) => t.tenant_code && t.tenant_code === input.tenant_code);
      if (!tenant) return send(res, 404, { message: "organisation code not found" });
      const status = tenant.auto_approve ? "approved" : "pending_approval";
      if (device) Object.assign(device, { tenant_id: tenant.tenant_id, status, ownership: String(input.ownership ?? "") });
      return send(res, 200, { status, tenant_id: tenant.tenant_id });
    }
    case "POST /open/auth/feuer/start":
      return send(res, 200, { authorization_url: "https://feuer.invalid/authorize?state=double" });
    case "POST /open/auth/feuer/complete":
      return send(res, 400, { error_code: "feuer_state_invalid" });
    default:
      return false;
  }
}
