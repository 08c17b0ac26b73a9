// The backend double for the service's own calls: nonces, invitation resolve
// and claim, the device API and the logout. Every signed request is checked
// with code independent of the product (jose, structured-headers,
// node:crypto). Test control lives under /__test/. Run it with
// `node service-backend.ts`; it prints {"port":N} once it listens.
import { createHash, createPublicKey, randomBytes, verify } from "node:crypto";
import { createServer, type IncomingMessage, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import { calculateJwkThumbprint, compactVerify, decodeProtectedHeader, importJWK, type JWK } from "jose";
import { parseDictionary, serializeInnerList, type InnerList } from "structured-headers";

type Invite = { code: string; type: string; tenant_id: string; tenant_name?: string | null; device_name?: string | null };
type Device = { credential_id: string; tenant_id: string; key_kind: string; jwk: JWK; disabled: boolean };
type Fault = { path: string; method?: string; status?: number; headers?: Record<string, string>; body?: string; delay_ms?: number; drop?: boolean; times?: number };
type Logged = { method: string; path: string; headers: Record<string, string | string[] | undefined>; body: string; verified?: boolean; credential_id?: string; keyid?: string; error?: string; status?: number };

export class ServiceBackend {
  invites = new Map<string, Invite>();
  claimed = new Set<string>();
  devices = new Map<string, Device>();
  nonces = new Set<string>();
  faults: Fault[] = [];
  stale = new Set<string>(); // credentials whose next signed request is answered "delegation_stale"
  log: Logged[] = [];
  origin = "";
  private server = createServer((req, res) => void this.handle(req, res));
  private nextCredential = 1;

  async listen(): Promise<number> {
    await new Promise<void>((resolve) => this.server.listen(0, "127.0.0.1", resolve));
    const port = (this.server.address() as AddressInfo).port;
    this.origin = `http://127.0.0.1:${port}`;
    return port;
  }

  close(): Promise<void> {
    this.server.closeAllConnections();
    return new Promise((resolve) => this.server.close(() => resolve()));
  }

  private async handle(req: IncomingMessage, res: ServerResponse) {
    const chunks: Buffer[] = [];
    for await (const chunk of req) chunks.push(chunk as Buffer);
    const body = Buffer.concat(chunks).toString("utf8");
    const path = new URL(req.url ?? "/", this.origin).pathname;
    const method = req.method ?? "GET";
    if (path.startsWith("/__test/")) return this.control(method, path, body, res);

    const entry: Logged = { method, path, headers: req.headers, body };
    this.log.push(entry);
    const fault = this.faults.find((f) => f.path === path && (!f.method || f.method === method));
    if (fault) {
      if (fault.times !== undefined && --fault.times <= 0) this.faults.splice(this.faults.indexOf(fault), 1);
      if (fault.delay_ms) await new Promise((r) => setTimeout(r, fault.delay_ms));
      if (fault.drop) {
        req.socket.destroy();
        return;
      }
      if (fault.status !== undefined) {
        entry.status = fault.status;
        res.writeHead(fault.status, fault.headers ?? {});
        res.end(fault.body ?? "");
        return;
      }
    }
    const answer = (status: number, value: unknown, headers: Record<string, string> = {}) => {
      entry.status = status;
      res.writeHead(status, { "Content-Type": "application/json", ...headers });
      res.end(JSON.stringify(value));
    };

    if (method === "GET" && path === "/open/auth/nonce") {
      const nonce = randomBytes(18).toString("base64url");
      this.nonces.add(nonce);
      return answer(200, { nonce });
    }
    if (method === "POST" && path === "/open/auth/resolve") {
      const invite = this.invites.get(String(JSON.parse(body || "{}").code));
      if (!invite || this.claimed.has(invite.code)) return answer(404, { error: "unknown_code" });
      return answer(200, { type: invite.type, tenant_name: invite.tenant_name ?? null, device_name: invite.device_name ?? null });
    }
    if (method === "POST" && path === "/open/auth/invite/claim") {
      const request = JSON.parse(body || "{}");
      const invite = this.invites.get(String(request.code));
      if (!invite || invite.type !== "invite") return answer(404, { error: "unknown_code" });
      if (this.claimed.has(invite.code)) return answer(409, { error: "already_claimed" });
      const jwk = request.pubkey_jwk as JWK;
      if (jwk?.kty !== "EC" || jwk?.crv !== "P-256") return answer(400, { error: "bad_key" });
      this.claimed.add(invite.code);
      const credential_id = `cred-${this.nextCredential++}`;
      this.devices.set(credential_id, { credential_id, tenant_id: invite.tenant_id, key_kind: request.key_kind, jwk, disabled: false });
      return answer(200, { credential_id, tenant_id: invite.tenant_id, status: "active" });
    }
    if (path === "/api/device" || path === "/api/logout" || path.startsWith("/api/")) {
      const checked = await this.verifySigned(method, path, req, body);
      entry.verified = checked.ok;
      entry.credential_id = checked.credential_id;
      entry.keyid = checked.keyid;
      if (!checked.ok) {
        entry.error = checked.error;
        return answer(401, { error: checked.error }, { "X-Auth-Error": checked.auth_error });
      }
      const device = this.devices.get(checked.credential_id!)!;
      if (device.disabled) return answer(401, { error: "credential_disabled" }, { "X-Auth-Error": "credential_disabled" });
      if (this.stale.delete(device.credential_id)) return answer(401, { error: "delegation_stale" }, { "X-Auth-Error": "delegation_stale" });
      if (method === "POST" && path === "/api/logout") {
        device.disabled = true;
        return answer(200, {});
      }
      if (method === "GET" && path === "/api/device") return answer(200, { credential_id: device.credential_id, tenant_id: device.tenant_id });
      return answer(200, { ok: true });
    }
    answer(404, { error: "not_found" });
  }

  // The delegated form: a delegation token signed by the device's enrolled
  // key binds a session key, which signs the request (RFC 9421).
  private async verifySigned(method: string, path: string, req: IncomingMessage, body: string) {
    const fail = (error: string, auth_error = "invalid_signature") => ({ ok: false, error, auth_error } as const);
    try {
      const authorization = req.headers["authorization"];
      if (typeof authorization !== "string" || !authorization.startsWith("Bearer ")) return fail("no bearer token");
      const token = authorization.slice("Bearer ".length);
      const header = decodeProtectedHeader(token);
      if (header.alg !== "ES256" || header.typ !== "quorbel-delegation+jwt") return fail("bad token header");
      const claims = JSON.parse(Buffer.from(token.split(".")[1], "base64url").toString("utf8"));
      const device = this.devices.get(claims.sub);
      if (!device) return fail("unknown credential");
      await compactVerify(token, await importJWK(device.jwk, "ES256"));
      if (claims.aud !== this.origin) return fail(`audience ${claims.aud}`);
      if (!this.nonces.delete(claims.nonce)) return fail("unknown or reused nonce", "delegation_stale");
      const session = claims.cnf?.jwk as JWK;
      const keyid = await calculateJwkThumbprint(session, "sha256");

      const input = parseDictionary(String(req.headers["signature-input"] ?? "")).get("sig1") as InnerList | undefined;
      const signature = parseDictionary(String(req.headers["signature"] ?? "")).get("sig1");
      if (!input || !Array.isArray(input[0]) || !signature || Array.isArray(signature[0])) return fail("no sig1");
      const components = input[0].map((item) => String(item[0]));
      const expected = ["@method", "@target-uri", ...(body.length ? ["content-digest"] : []), "authorization"];
      if (JSON.stringify(components) !== JSON.stringify(expected)) return fail(`components ${components.join(" ")}`);
      if (input[1].get("keyid") !== keyid) return fail("keyid is not the session key's thumbprint");
      if (typeof input[1].get("created") !== "number") return fail("no created");
      if (body.length) {
        const digest = `sha-256=:${createHash("sha256").update(body).digest("base64")}:`;
        if (req.headers["content-digest"] !== digest) return fail("content digest");
      } else if (req.headers["content-digest"] !== undefined) return fail("content digest without a body");
      const values: Record<string, string> = {
        "@method": method,
        "@target-uri": `${this.origin}${req.url}`,
        "content-digest": String(req.headers["content-digest"] ?? ""),
        authorization,
      };
      const base = components.map((name) => `"${name}": ${values[name]}`).join("\n") + `\n"@signature-params": ${serializeInnerList(input)}`;
      const key = createPublicKey({ key: session as import("node:crypto").JsonWebKey, format: "jwk" });
      const ok = verify("sha256", Buffer.from(base), { key, dsaEncoding: "ieee-p1363" }, Buffer.from(signature[0] as ArrayBuffer));
      if (!ok) return fail("signature does not verify");
      void path;
      return { ok: true, credential_id: device.credential_id, keyid } as const;
    } catch (error) {
      return fail(`verifier: ${(error as Error).message}`);
    }
  }

  private control(method: string, path: string, body: string, res: ServerResponse) {
    const reply = (value: unknown, status = 200) => {
      res.writeHead(status, { "Content-Type": "application/json" });
      res.end(JSON.stringify(value));
    };
    const request = body ? JSON.parse(body) : {};
    if (method === "POST" && path === "/__test/invites") {
      this.invites.set(request.code, { type: "invite", ...request });
      return reply({});
    }
    if (method === "POST" && path === "/__test/faults") {
      this.faults.push(request as Fault);
      return reply({});
    }
    if (method === "POST" && path === "/__test/reset") {
      this.faults = [];
      this.log = [];
      return reply({});
    }
    const disable = path.match(/^\/__test\/credentials\/([^/]+)\/disable$/);
    if (method === "POST" && disable) {
      const device = this.devices.get(decodeURIComponent(disable[1]));
      if (!device) return reply({ error: "unknown" }, 404);
      device.disabled = true;
      return reply({});
    }
    const stale = path.match(/^\/__test\/credentials\/([^/]+)\/stale$/);
    if (method === "POST" && stale) {
      this.stale.add(decodeURIComponent(stale[1]));
      return reply({});
    }
    if (method === "GET" && path === "/__test/log") return reply(this.log);
    if (method === "GET" && path === "/__test/devices") return reply([...this.devices.values()]);
    reply({ error: "not_found" }, 404);
  }
}

if (import.meta.main) {
  const backend = new ServiceBackend();
  const port = await backend.listen();
  process.stdout.write(JSON.stringify({ port }) + "\n");
  // Ends with its parent: the test closes standard input.
  process.stdin.resume();
  process.stdin.on("end", () => void backend.close().then(() => process.exit(0)));
}
