// The backend double's HTTP server on 127.0.0.1: the nonce endpoint, the
// test-control endpoints under "/_test/", and the verifier on every other path.
import { createServer } from "node:http";
import { createServer as createTlsServer } from "node:https";
import type { TLSSocket } from "node:tls";
import type { IncomingMessage, Server, ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import { ChangeFeed, feedControl, tenantOf } from "./changes.ts";
import { logAndApplyFault } from "./faults.ts";
import { Model } from "./model.ts";
import type { Credential, Fault, LoggedRequest } from "./model.ts";
import { readBody, sendJson } from "./http.ts";
import { verifyDelegated } from "./verify.ts";
import { verifyInPage } from "./inpage.ts";
import { WebModel, webControl, webOpen, webSigned } from "./web.ts";

export const NONCE_PATH = "/open/auth/nonce";
export const CONTROL_PREFIX = "/_test/";
const EXPOSED = "X-Auth-Error, Quorbel-Device-Revoked, Quorbel-Document-Scope";

export type BackendOptions = {
  port?: number; // 0 (the default) lets the OS choose
  createdWindowSecs?: number;
  tls?: { key: string | Buffer; cert: string | Buffer }; // serve https instead of http
};

export type Backend = {
  port: number;
  origin: string; // "http://127.0.0.1:PORT" ("https://..." with tls)
  model: Model;
  feed: ChangeFeed;
  web: WebModel;
  close(): Promise<void>;
};

// Test-control requests: JSON in, JSON out.
function control(model: Model, method: string, path: string, body: Buffer, res: ServerResponse) {
  const input = body.length > 0 ? JSON.parse(body.toString("utf8")) : {};
  const route = `${method} ${path.slice(CONTROL_PREFIX.length)}`;
  switch (route) {
    case "POST credentials": {
      const credential = input as Credential;
      if (!credential.credential_id || !credential.jwk || !credential.origin) {
        return sendJson(res, 400, { error: "credential_id, jwk and origin are required" });
      }
      model.credentials.set(credential.credential_id, credential);
      return sendJson(res, 200, { ok: true });
    }
    case "POST delegation_stale":
      model.staleRemaining = Number(input.count ?? 1);
      return sendJson(res, 200, { ok: true, remaining: model.staleRemaining });
    case "POST faults": {
      const { path: faultPath, ...rest } = input as Fault & { path: string };
      if (typeof faultPath !== "string") return sendJson(res, 400, { error: "path is required" });
      model.addFault(faultPath, { ...rest, times: Number(rest.times ?? 1) });
      return sendJson(res, 200, { ok: true });
    }
    case "POST clock":
      model.clockOffsetSecs = Number(input.offset_secs ?? 0);
      return sendJson(res, 200, { ok: true, now_secs: model.nowSecs() });
    case "GET log":
      return sendJson(res, 200, { requests: model.log, counters: model.counters });
    case "GET counters":
      return sendJson(res, 200, model.counters);
    case "POST reset":
      model.reset();
      return sendJson(res, 200, { ok: true });
    default:
      return sendJson(res, 404, { error: `no control endpoint ${route}` });
  }
}

export async function startBackend(options: BackendOptions = {}): Promise<Backend> {
  const model = new Model(options.createdWindowSecs);
  const feed = new ChangeFeed(() => Date.now() + model.clockOffsetSecs * 1000);
  const FEED_CONTROL = `${CONTROL_PREFIX}feed/`;
  const web = new WebModel();
  const timers = new Set<NodeJS.Timeout>();
  const wait = (ms: number) =>
    new Promise<void>((resolve) => {
      const timer = setTimeout(() => {
        timers.delete(timer);
        resolve();
      }, ms);
      timers.add(timer);
    });

  const handle = async (req: IncomingMessage, res: ServerResponse) => {
    const method = req.method ?? "GET";
    const rawTarget = req.url ?? "/";
    const path = rawTarget.split("?")[0];
    const body = await readBody(req);

    if (path.startsWith(FEED_CONTROL)) {
      const input = body.length > 0 ? JSON.parse(body.toString("utf8")) : {};
      const url = new URL(rawTarget, "http://backend.invalid");
      return feedControl(feed, method, path.slice(FEED_CONTROL.length), url, input, res);
    }
    if (path === `${CONTROL_PREFIX}reset` && method === "POST") feed.reset();
    if (path.startsWith(CONTROL_PREFIX)) {
      const route = `${method} ${path.slice(CONTROL_PREFIX.length)}`;
      const input = body.length > 0 ? JSON.parse(body.toString("utf8")) : {};
      if (webControl(web, route, input, res)) return;
      return control(model, method, path, body, res);
    }

    // CORS for the page's origins, before faults so that scripted answers carry it too.
    res.setHeader("Access-Control-Allow-Origin", req.headers.origin ?? "*");
    res.setHeader("Vary", "Origin");
    res.setHeader("Access-Control-Expose-Headers", EXPOSED);
    if (method === "OPTIONS") {
      res.writeHead(204, {
        "Access-Control-Allow-Methods": "GET, POST, PUT, PATCH, DELETE",
        "Access-Control-Allow-Headers":
          "Authorization, Content-Type, Content-Digest, Signature, Signature-Input, Quorbel-Client, Quorbel-Test-Tenant",
        "Access-Control-Max-Age": "600",
      });
      return res.end();
    }
    const scheme = (req.socket as TLSSocket).encrypted ? "https" : "http";

    const entry = await logAndApplyFault<LoggedRequest>(model, req, res, { method, path, body }, {}, wait);
    if (!entry) return;

    if (path === NONCE_PATH && method === "GET") {
      return sendJson(res, 200, { nonce: model.issueNonce() });
    }
    if (webOpen(web, model, method, path, body, `${scheme}://${req.headers.host ?? ""}`, res)) return;

    // Storage addresses carry their own signature; the mission routes skip the device
    // signature only while a test has switched the feed's unsigned mode on.
    const url = new URL(rawTarget, "http://backend.invalid");
    if (ChangeFeed.isBlobPath(path)) return feed.serveBlob(method, path, url, body, req.headers, res);
    if (feed.unsigned && ChangeFeed.handles(path)) {
      return feed.route(method, path, url, body, tenantOf(req), req, res, wait);
    }

    model.counters.signed_requests += 1;
    const received = {
      method,
      target: `${scheme}://${req.headers.host ?? ""}${rawTarget}`,
      headers: req.headers as Record<string, string | undefined>,
      body,
    };
    // Desktop and service requests carry a delegation; in-page ones sign with the device key.
    const inPage = req.headers.authorization === undefined && req.headers["signature-input"] !== undefined;
    const verdict = await (!inPage
      ? verifyDelegated(model, received)
      : verifyInPage(model, received));
    entry.keyid = verdict.keyid ?? null;
    entry.credential_id = verdict.credential_id ?? null;
    if (verdict.ok && model.takeStale()) {
      entry.auth_error = "delegation_stale";
      model.counters.refused += 1;
      return sendJson(res, 401, { error: "delegation_stale" }, { "X-Auth-Error": "delegation_stale" });
    }
    if (!verdict.ok) {
      entry.auth_error = verdict.code;
      model.counters.refused += 1;
      return sendJson(
        res,
        401,
        { error: verdict.code, detail: verdict.detail },
        { "X-Auth-Error": verdict.code },
      );
    }
    model.counters.verified += 1;
    // The page's own routes first: they know the device's tenant and its echoes.
    if (webSigned(web, method, path, body, verdict.credential_id, res)) return;
    if (ChangeFeed.handles(path)) {
      const tenant = model.credentials.get(verdict.credential_id ?? "")?.tenant_id ?? tenantOf(req);
      return feed.route(method, path, url, body, tenant, req, res, wait);
    }
    return sendJson(res, 200, {
      ok: true,
      method,
      path,
      credential_id: verdict.credential_id,
      keyid: verdict.keyid,
    });
  };

  const listener = (req: IncomingMessage, res: ServerResponse) => {
    if (feed.down && !(req.url ?? "").startsWith(CONTROL_PREFIX)) return void req.socket.destroy();
    handle(req, res).catch((error) => {
      if (!res.headersSent) sendJson(res, 500, { error: String(error) });
      else res.destroy();
    });
  };
  const server: Server = options.tls ? createTlsServer(options.tls, listener) : createServer(listener);
  await new Promise<void>((resolve, reject) => {
    server.once("error", reject);
    server.listen(options.port ?? 0, "127.0.0.1", () => resolve());
  });
  const port = (server.address() as AddressInfo).port;

  return {
    port,
    origin: `${options.tls ? "https" : "http"}://127.0.0.1:${port}`,
    model,
    feed,
    web,
    close: () =>
      new Promise<void>((resolve) => {
        for (const timer of timers) clearTimeout(timer);
        timers.clear();
        server.close(() => resolve());
        server.closeAllConnections();
      }),
  };
}
