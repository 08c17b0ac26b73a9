// Tests of the backend double itself, with a small delegated client in JS.
import { after, before, beforeEach, describe, it } from "node:test";
import assert from "node:assert/strict";
import { createHash, generateKeyPairSync, sign } from "node:crypto";
import type { KeyObject } from "node:crypto";
import { calculateJwkThumbprint, exportJWK, SignJWT } from "jose";
import type { JWK } from "jose";
import { startBackend } from "./server.ts";
import type { Backend } from "./server.ts";
import { callControl } from "./test-control.ts";

let backend: Backend;
const credentialKeys = generateKeyPairSync("ec", { namedCurve: "P-256" });
const CREDENTIAL = "cred-js";

const control = (path: string, body?: unknown) => callControl(backend.origin, path, body);

async function fetchNonce(): Promise<string> {
  const response = await fetch(`${backend.origin}/open/auth/nonce`);
  assert.equal(response.status, 200);
  return (await response.json()).nonce;
}

type Session = { key: KeyObject; jwk: JWK; keyid: string; authorization: string };

async function delegate(nonce: string, aud = backend.origin, signer = credentialKeys.privateKey) {
  const session = generateKeyPairSync("ec", { namedCurve: "P-256" });
  const jwk = await exportJWK(session.publicKey);
  const token = await new SignJWT({ aud, sub: CREDENTIAL, nonce, cnf: { jwk } })
    .setProtectedHeader({ alg: "ES256", typ: "quorbel-delegation+jwt" })
    .sign(signer);
  return {
    key: session.privateKey,
    jwk,
    keyid: await calculateJwkThumbprint(jwk, "sha256"),
    authorization: `Bearer ${token}`,
  } satisfies Session;
}

type Tamper = { body?: string; created?: number; keyid?: string };

async function signedFetch(session: Session, path: string, body?: string, tamper: Tamper = {}) {
  const url = `${backend.origin}${path}`;
  const method = body === undefined ? "GET" : "POST";
  const created = tamper.created ?? Math.floor(Date.now() / 1000);
  const names = ['"@method"', '"@target-uri"'];
  const lines = [`"@method": ${method}`, `"@target-uri": ${url}`];
  const headers: Record<string, string> = { Authorization: session.authorization };
  if (body !== undefined) {
    const digest = `sha-256=:${createHash("sha256").update(body).digest("base64")}:`;
    headers["Content-Digest"] = digest;
    names.push('"content-digest"');
    lines.push(`"content-digest": ${digest}`);
  }
  names.push('"authorization"');
  lines.push(`"authorization": ${session.authorization}`);
  const params = `(${names.join(" ")});created=${created};keyid="${tamper.keyid ?? session.keyid}";counter=0`;
  const base = lines.map((line) => `${line}\n`).join("") + `"@signature-params": ${params}`;
  const signature = sign("sha256", Buffer.from(base), { key: session.key, dsaEncoding: "ieee-p1363" });
  headers["Signature-Input"] = `sig1=${params}`;
  headers["Signature"] = `sig1=:${signature.toString("base64")}:`;
  return fetch(url, { method, headers, body: tamper.body ?? body });
}

before(async () => {
  backend = await startBackend();
});
after(async () => {
  await backend.close();
});
beforeEach(async () => {
  await control("reset", {});
  await control("credentials", {
    credential_id: CREDENTIAL,
    jwk: await exportJWK(credentialKeys.publicKey),
    origin: backend.origin,
  });
});

describe("backend double", () => {
  it("listens on 127.0.0.1 on a port the OS chose", () => {
    assert.match(backend.origin, /^http:\/\/127\.0\.0\.1:\d+$/);
    assert.notEqual(backend.port, 0);
  });

  it("issues nonces and counts the fetches", async () => {
    const first = await fetchNonce();
    const second = await fetchNonce();
    assert.notEqual(first, second);
    assert.equal((await control("counters")).nonce_fetches, 2);
  });

  it("accepts a delegated request, with and without a body, many times", async () => {
    const session = await delegate(await fetchNonce());
    for (const body of [undefined, '{"a":1}', ""]) {
      const response = await signedFetch(session, "/api/device", body);
      assert.equal(response.status, 200, response.headers.get("x-auth-error") ?? "");
      assert.equal((await response.json()).keyid, session.keyid);
    }
    const log = await control("log");
    assert.equal(log.counters.verified, 3);
    assert.equal(log.requests.at(-1).keyid, session.keyid);
  });

  const refusals: [string, () => Promise<Response>, string][] = [
    ["a changed body", async () => signedFetch(await delegate(await fetchNonce()), "/api/x", "{}", { body: "{ }" }), "content_digest_mismatch"],
    ["an old created", async () => signedFetch(await delegate(await fetchNonce()), "/api/x", undefined, { created: 1000 }), "created_out_of_window"],
    ["a keyid of another key", async () => signedFetch(await delegate(await fetchNonce()), "/api/x", undefined, { keyid: "abc" }), "signature_input_invalid"],
    ["an unknown nonce", async () => signedFetch(await delegate("never-issued"), "/api/x"), "nonce_unknown"],
    ["another audience", async () => signedFetch(await delegate(await fetchNonce(), "https://elsewhere.test"), "/api/x"), "token_invalid"],
    ["a token signed by another key", async () => signedFetch(await delegate(await fetchNonce(), undefined, generateKeyPairSync("ec", { namedCurve: "P-256" }).privateKey), "/api/x"), "token_invalid"],
    ["no authorization", async () => fetch(`${backend.origin}/api/x`), "authorization_missing"],
  ];
  for (const [name, send, code] of refusals) {
    it(`refuses ${name} with ${code}`, async () => {
      const response = await send();
      assert.equal(response.status, 401);
      assert.equal(response.headers.get("x-auth-error"), code);
    });
  }

  it("refuses a signature that does not verify", async () => {
    const session = await delegate(await fetchNonce());
    const other = generateKeyPairSync("ec", { namedCurve: "P-256" });
    const response = await signedFetch({ ...session, key: other.privateKey }, "/api/x");
    assert.equal(response.headers.get("x-auth-error"), "signature_invalid");
  });

  it("lets a nonce serve one delegation token only", async () => {
    const nonce = await fetchNonce();
    assert.equal((await signedFetch(await delegate(nonce), "/api/x")).status, 200);
    const response = await signedFetch(await delegate(nonce), "/api/x");
    assert.equal(response.headers.get("x-auth-error"), "nonce_reused");
  });

  it("answers delegation_stale for the next N verified requests", async () => {
    const session = await delegate(await fetchNonce());
    await control("delegation_stale", { count: 2 });
    for (const expected of ["delegation_stale", "delegation_stale", null]) {
      const response = await signedFetch(session, "/api/x");
      assert.equal(response.headers.get("x-auth-error"), expected);
    }
  });

  it("scripts faults per path: status, headers, body, then normal again", async () => {
    await control("faults", { path: "/open/auth/nonce", status: 503, headers: { "Retry-After": "1" }, body: "busy", times: 2 });
    for (let i = 0; i < 2; ++i) {
      const response = await fetch(`${backend.origin}/open/auth/nonce`);
      assert.equal(response.status, 503);
      assert.equal(response.headers.get("retry-after"), "1");
      assert.equal(await response.text(), "busy");
    }
    assert.equal((await fetch(`${backend.origin}/open/auth/nonce`)).status, 200);
    const log = await control("log");
    assert.deepEqual(log.requests.map((r: any) => r.fault), [true, true, false]);
  });

  it("scripts a delay and a dropped connection", async () => {
    await control("faults", { path: "/open/auth/nonce", delay_ms: 50 });
    const started = Date.now();
    assert.equal((await fetch(`${backend.origin}/open/auth/nonce`)).status, 200);
    assert.ok(Date.now() - started >= 45);
    await control("faults", { path: "/open/auth/nonce", drop: true });
    await assert.rejects(fetch(`${backend.origin}/open/auth/nonce`));
  });
});
