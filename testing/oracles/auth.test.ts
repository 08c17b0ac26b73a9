// Independent checks of the auth library: jose verifies the delegation tokens
// and thumbprints, structured-headers reads the signature fields, node:crypto
// verifies every signature over a base rebuilt here from the request alone.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash, verify, type JsonWebKey } from 'node:crypto';
import { calculateJwkThumbprint, decodeProtectedHeader, importJWK, jwtVerify } from 'jose';
import { parseDictionary } from 'structured-headers';

interface Jwk {
  kty: string;
  crv: string;
  x: string;
  y: string;
}
interface Output {
  keys: { kind: string; jwk: Jwk; thumbprint: string }[];
  tokens: {
    token: string;
    device_jwk: Jwk;
    claims: { aud: string; sub: string; nonce: string; cnf: { jwk: Jwk } };
  }[];
  signatures: { kind: string; jwk: Jwk; message: string; signature: string }[];
  requests: {
    method: string;
    url: string;
    body: string | null;
    created: number;
    keyid: string;
    jwk: Jwk;
    headers: Record<string, string>;
  }[];
}

const tool = process.env.QUORBEL_AUTH_TOOL;
if (!tool) throw new Error('QUORBEL_AUTH_TOOL must name the auth tool');
const output: Output = JSON.parse(execFileSync(tool, { encoding: 'utf8' }));

const TYP = 'quorbel-delegation+jwt';

function assertCoordinates(jwk: Jwk): void {
  assert.deepEqual(Object.keys(jwk), ['kty', 'crv', 'x', 'y']);
  assert.equal(jwk.kty, 'EC');
  assert.equal(jwk.crv, 'P-256');
  for (const c of [jwk.x, jwk.y]) {
    assert.match(c, /^[A-Za-z0-9_-]{43}$/);
    assert.equal(Buffer.from(c, 'base64url').length, 32);
  }
}

function p1363Verify(jwk: Jwk, data: Buffer | string, signature: Buffer): boolean {
  return verify(
    'sha256',
    Buffer.from(data),
    { key: jwk as JsonWebKey, format: 'jwk', dsaEncoding: 'ieee-p1363' },
    signature
  );
}

test('JWKs hold 32-byte coordinates and RFC 7638 thumbprints', async () => {
  const kinds = new Set(output.keys.map((k) => k.kind));
  assert.ok(kinds.has('x_leading_zero') && kinds.has('y_leading_zero'));
  for (const { kind, jwk, thumbprint } of output.keys) {
    assertCoordinates(jwk);
    if (kind === 'x_leading_zero') assert.equal(Buffer.from(jwk.x, 'base64url')[0], 0);
    if (kind === 'y_leading_zero') assert.equal(Buffer.from(jwk.y, 'base64url')[0], 0);
    assert.equal(thumbprint, await calculateJwkThumbprint(jwk, 'sha256'));
  }
});

test('delegation tokens verify under the device key with their fixed header', async () => {
  assert.ok(output.tokens.length > 0);
  for (const { token, device_jwk, claims } of output.tokens) {
    const [header, payload, signature] = token.split('.');
    assert.equal(
      Buffer.from(header, 'base64url').toString('utf8'),
      `{"alg":"ES256","typ":"${TYP}"}`
    );
    assert.equal(header.length, 62);
    assert.equal(signature.length, 86);
    assert.deepEqual(decodeProtectedHeader(token), { alg: 'ES256', typ: TYP });
    // Byte for byte the compact JSON of aud, sub, nonce, cnf.jwk in that order.
    const expected = JSON.stringify({
      aud: claims.aud,
      sub: claims.sub,
      nonce: claims.nonce,
      cnf: {
        jwk: {
          kty: claims.cnf.jwk.kty,
          crv: claims.cnf.jwk.crv,
          x: claims.cnf.jwk.x,
          y: claims.cnf.jwk.y
        }
      }
    });
    assert.equal(Buffer.from(payload, 'base64url').toString('utf8'), expected);

    const key = await importJWK(device_jwk, 'ES256');
    const verified = await jwtVerify(token, key, {
      typ: TYP,
      algorithms: ['ES256'],
      audience: claims.aud,
      subject: claims.sub
    });
    assert.deepEqual(verified.payload, claims);
    assertCoordinates(claims.cnf.jwk);
  }
});

test('r||s signatures with a leading zero half verify', () => {
  const kinds = new Set(output.signatures.map((s) => s.kind));
  assert.deepEqual(kinds, new Set(['r_leading_zero', 's_leading_zero']));
  for (const { kind, jwk, message, signature } of output.signatures) {
    const bytes = Buffer.from(signature, 'base64');
    assert.equal(bytes.length, 64);
    assert.equal(bytes[kind === 'r_leading_zero' ? 0 : 32], 0);
    assert.ok(p1363Verify(jwk, message, bytes), `${kind} ${message}`);
    assert.ok(!p1363Verify(jwk, message + '.', bytes));
  }
});

// The path in one canonical percent-encoding, written afresh from the rule:
// kept as written when every character is allowed, else rebuilt from bytes.
const SAFE = /^[A-Za-z0-9\-._~$&+,/:;=@]$/;
const AS_WRITTEN = /^[A-Za-z0-9\-._~$&+,/:;=@!'()*[\]]$/;

function canonicalPath(path: string): string {
  const bytes: number[] = [];
  let asWritten = true;
  for (let i = 0; i < path.length; i++) {
    const c = path[i];
    if (c === '%') {
      const hex = path.slice(i + 1, i + 3);
      if (!/^[0-9A-Fa-f]{2}$/.test(hex)) throw new Error(`${path} has an invalid percent-encoding`);
      bytes.push(parseInt(hex, 16));
      i += 2;
    } else {
      // Node's URL leaves only ASCII in a special URL's path.
      assert.ok(c.charCodeAt(0) < 0x80);
      bytes.push(c.charCodeAt(0));
      if (!AS_WRITTEN.test(c)) asWritten = false;
    }
  }
  if (asWritten) return path;
  return bytes
    .map((b) => {
      const c = String.fromCharCode(b);
      return SAFE.test(c) ? c : '%' + b.toString(16).toUpperCase().padStart(2, '0');
    })
    .join('');
}

function targetUri(input: string): string {
  const url = new URL(input);
  url.hash = '';
  const head = `${url.protocol}//${url.host}`;
  const href = url.href;
  assert.ok(href.startsWith(head + url.pathname));
  // What follows the path is "?" and the query as written, a lone "?" included.
  return head + canonicalPath(url.pathname) + href.slice(head.length + url.pathname.length);
}

test('the target URI rule on a few URLs', () => {
  assert.equal(targetUri('https://API.Example.COM:443/a b#x'), 'https://api.example.com/a%20b');
  assert.equal(targetUri('http://localhost:8080/a|(b)?'), 'http://localhost:8080/a%7C%28b%29?');
  assert.equal(targetUri('http://localhost/a/b%2fc?q=1'), 'http://localhost/a/b%2fc?q=1');
  assert.equal(targetUri('http://localhost/a%2Fb|c'), 'http://localhost/a/b%7Cc');
});

test('signed requests verify over the base rebuilt from the request', () => {
  assert.ok(output.requests.length > 0);
  for (const request of output.requests) {
    const { method, url, body, created, keyid, jwk, headers } = request;
    const what = `${method} ${url}`;

    const input = parseDictionary(headers['signature-input']);
    assert.deepEqual([...input.keys()], ['sig1'], what);
    const [components, params] = input.get('sig1') as [
      [unknown, Map<string, unknown>][],
      Map<string, unknown>
    ];
    assert.ok(Array.isArray(components), what);
    const names = components.map(([name, itemParams]) => {
      assert.equal(typeof name, 'string', what);
      assert.equal(itemParams.size, 0, what);
      return name as string;
    });
    const expectedNames = ['@method', '@target-uri'];
    if (body !== null) expectedNames.push('content-digest');
    if (headers.authorization !== undefined) expectedNames.push('authorization');
    assert.deepEqual(names, expectedNames, what);
    assert.deepEqual([...params.keys()], ['created', 'keyid', 'counter'], what);
    assert.equal(params.get('created'), created, what);
    assert.equal(params.get('keyid'), keyid, what);
    assert.equal(params.get('counter'), 0, what);
    assert.equal(
      keyid,
      createHash('sha256')
        .update(JSON.stringify({ crv: jwk.crv, kty: jwk.kty, x: jwk.x, y: jwk.y }))
        .digest('base64url')
    );

    const signatureField = parseDictionary(headers.signature);
    assert.deepEqual([...signatureField.keys()], ['sig1'], what);
    const [signatureBytes, signatureParams] = signatureField.get('sig1') as [
      ArrayBuffer,
      Map<string, unknown>
    ];
    assert.ok(signatureBytes instanceof ArrayBuffer, what);
    assert.equal(signatureParams.size, 0, what);
    const signature = Buffer.from(signatureBytes);
    assert.equal(signature.length, 64, what);

    const lines = [`"@method": ${method}`, `"@target-uri": ${targetUri(url)}`];
    if (body !== null) {
      const digest = createHash('sha256').update(Buffer.from(body, 'base64')).digest('base64');
      assert.equal(headers['content-digest'], `sha-256=:${digest}:`, what);
      const parsed = parseDictionary(headers['content-digest']);
      assert.equal(Buffer.from(parsed.get('sha-256')![0] as ArrayBuffer).length, 32, what);
      lines.push(`"content-digest": ${headers['content-digest']}`);
    } else {
      assert.equal(headers['content-digest'], undefined, what);
    }
    if (headers.authorization !== undefined)
      lines.push(`"authorization": ${headers.authorization}`);
    const signatureInput = headers['signature-input'].slice('sig1='.length);
    lines.push(`"@signature-params": ${signatureInput}`);
    const base = lines.join('\n');

    assert.ok(p1363Verify(jwk, base, signature), `signature does not verify: ${what}\n${base}`);
    assert.ok(!p1363Verify(jwk, base + ' ', signature), what);
  }
});
