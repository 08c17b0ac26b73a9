// The backend double's service routes: invitation resolve and claim, the
// machine's device API ("/api/device", "/api/logout" and the report paths) and
// credentials the backend can disable. It reuses the double's model, fault
// scripting and delegated-request verifier. Run it with
// `node service-backend.ts --exit-on-stdin-close`; it prints
// "backend ready http://127.0.0.1:PORT" once it listens.
import { createServer } from "node:http";
import type { IncomingMessage, Server, ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import type { JWK } from "jose";
import { logAndApplyFault } from "./faults.ts";
import { Model } from "./model.ts";
import type { Fault, LoggedRequest } from "./model.ts";
import { CONTROL_PREFIX, NONCE_PATH } from "./server.ts";
import { readBody, sendJson } from "./http.ts";
import { verifyDelegated } from "./verify.ts";

type Invite = {
  code: string;
  type: string;
  tenant_id: string;
  tenant_name?: string | null;
  device_name?: string | null;
};

type Device = { credential_id: string; tenant_id: string; key_kind: string; disabled: boolean };

type ServiceLogged = LoggedRequest & { verified: boolean };

export class ServiceModel extends Model {
  invites = new Map<string, Invite>();
  claimed = new Set<string>();
  devices = new Map<string, Device>();
  nextCredential = 1;

  override reset(): void {
    super.reset();
    this.invites.clear();
    this.claimed.clear();
    this.devices.clear();
    this.nextCredential = 1;
  }
}

export type ServiceBackend = {
  port: number;
  origin: string;
  model: ServiceModel;
  close(): Promise<void>;
};

function parseJson(body: Buffer): any {
  try {
    return body.length > 0 ? JSON.parse(body.toString("utf8")) : {};
  } catch {
    return {};
  }
}

function control(model: ServiceModel, method: string, path: string, body: Buffer, res: ServerResponse) {
  const input = parseJson(body);
  const route = `${method} ${path.slice(CONTROL_PREFIX.length)}`;
  const disable = route.match(/^POST credentials\/([^/]+)\/disable$/);
  if (disable) {
    const device = model.devices.get(decodeURIComponent(disable[1]));
    if (!device) return sendJson(res, 404, { error: "no such credential" });
    device.disabled = true;
    return sendJson(res, 200, { ok: true });
  }
  switch (route) {
    case "POST invites": {
      const invite = { type: "invite", ...input } as Invite;
      if (typeof invite.code !== "string" || typeof invite.tenant_id !== "string")
        return sendJson(res, 400, { error: "code and tenant_id are required" });
      model.invites.set(invite.code, invite);
      return sendJson(res, 200, { ok: true });
    }
    case "POST faults": {
      const { path: faultPath, ...rest } = input as Fault & { path: string };
      if (typeof faultPath !== "string") return sendJson(res, 400, { error: "path is required" });
      model.addFault(faultPath, { ...rest, times: Number(rest.times ?? 1) });
      return sendJson(res, 200, { ok: true });
    }
    case "POST delegation_stale":
      model.staleRemaining = Number(input.count ?? 1);
      return sendJson(res, 200, { ok: true });
    case "GET log":
      return sendJson(res, 200, { requests: model.log, counters: model.counters });
    case "POST reset":
      model.reset();
      return sendJson(res, 200, { ok: true });
    case "GET devices":
      return sendJson(res, 200, [...model.devices.values()]);
    default:
      return sendJson(res, 404, { error: `no control endpoint ${route}` });
  }
}

export async function startServiceBackend(): Promise<ServiceBackend> {
  const model = new ServiceModel();
  const timers = new Set<NodeJS.Timeout>();
  const wait = (ms: number) =>
    new Promise<void>((resolve) => {
      const timer = setTimeout(() => {
        timers.delete(timer);
        resolve();
      }, ms);
      timers.add(timer);
    });
  let origin = "";

  const handle = async (req: IncomingMessage, res: ServerResponse) => {
    const method = req.method ?? "GET";
    const rawTarget = req.url ?? "/";
    const path = rawTarget.split("?")[0];
    const body = await readBody(req);
    if (path.startsWith(CONTROL_PREFIX)) return control(model, method, path, body, res);

    const entry = await logAndApplyFault<ServiceLogged>(
      model,
      req,
      res,
      { method, path, body },
      { verified: false },
      wait,
    );
    if (!entry) return;
    const refuse = (status: number, code: string) => {
      entry.auth_error = code;
      sendJson(res, status, { error: code }, { "X-Auth-Error": code });
    };

    if (method === "GET" && path === NONCE_PATH) return sendJson(res, 200, { nonce: model.issueNonce() });

    if (method === "POST" && path === "/open/auth/resolve") {
      const invite = model.invites.get(String(parseJson(body).code));
      if (!invite || model.claimed.has(invite.code)) return sendJson(res, 404, { error: "unknown_code" });
      return sendJson(res, 200, {
        type: invite.type,
        tenant_name: invite.tenant_name ?? null,
        device_name: invite.device_name ?? null,
      });
    }

    if (method === "POST" && path === "/open/auth/invite/claim") {
      const request = parseJson(body);
      const invite = model.invites.get(String(request.code));
      if (!invite || invite.type !== "invite") return sendJson(res, 404, { error: "unknown_code" });
      // Invitation codes are single-use.
      if (model.claimed.has(invite.code)) return sendJson(res, 409, { error: "already_claimed" });
      const jwk = request.pubkey_jwk as JWK;
      if (jwk?.kty !== "EC" || jwk?.crv !== "P-256" || typeof jwk.x !== "string" || typeof jwk.y !== "string")
        return sendJson(res, 400, { error: "bad_key" });
      model.claimed.add(invite.code);
      const credential_id = `cred-${model.nextCredential++}`;
      model.credentials.set(credential_id, { credential_id, jwk, origin });
      model.devices.set(credential_id, {
        credential_id,
        tenant_id: invite.tenant_id,
        key_kind: String(request.key_kind),
        disabled: false,
      });
      return sendJson(res, 200, { credential_id, tenant_id: invite.tenant_id, status: "active" });
    }

    if (path.startsWith("/api/")) {
      model.counters.signed_requests += 1;
      const verdict = await verifyDelegated(model, {
        method,
        target: `http://${req.headers.host ?? ""}${rawTarget}`,
        headers: req.headers as Record<string, string | undefined>,
        body,
      });
      entry.keyid = verdict.keyid ?? null;
      entry.credential_id = verdict.credential_id ?? null;
      if (!verdict.ok) {
        model.counters.refused += 1;
        return refuse(401, verdict.code);
      }
      entry.verified = true;
      model.counters.verified += 1;
      const device = model.devices.get(verdict.credential_id)!;
      if (device.disabled) return refuse(401, "credential_disabled");
      if (model.takeStale()) return refuse(401, "delegation_stale");
      if (method === "POST" && path === "/api/logout") {
        device.disabled = true;
        return sendJson(res, 200, {});
      }
      if (method === "GET" && path === "/api/device")
        return sendJson(res, 200, { credential_id: device.credential_id, tenant_id: device.tenant_id });
      if (method === "POST") return sendJson(res, 200, { ok: true });
    }
    sendJson(res, 404, { error: "not_found" });
  };

  const server: Server = createServer((req, res) => {
    handle(req, res).catch((error) => {
      if (!res.headersSent) sendJson(res, 500, { error: String(error) });
      else res.destroy();
    });
  });
  await new Promise<void>((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => resolve());
  });
  const port = (server.address() as AddressInfo).port;
  origin = `http://127.0.0.1:${port}`;
  return {
    port,
    origin,
    model,
    close: () =>
      new Promise<void>((resolve) => {
        for (const timer of timers) clearTimeout(timer);
        timers.clear();
        server.close(() => resolve());
        server.closeAllConnections();
      }),
  };
}

if (import.meta.main) {
  const backend = await startServiceBackend();
  process.stdout.write(`backend ready ${backend.origin}\n`);
  const stop = async () => {
    await backend.close();
    process.exit(0);
  };
  process.on("SIGTERM", stop);
  process.on("SIGINT", stop);
  process.stdin.on("end", stop);
  process.stdin.resume();
}
