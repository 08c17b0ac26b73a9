// Independent checks of the desktop program's personal and Windows Hello keys:
// jose verifies their delegation tokens (ES256 and RS256) under the JWKs the
// create commands answer, and node:crypto reads the Hello key's SPKI.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createPublicKey } from 'node:crypto';
import { compactVerify, importJWK, type JWK } from 'jose';

interface Output {
  personal: { created: string; token: string };
  hello: { created: string; token: string; spki: string };
}

const tool = process.env.QUORBEL_KEYS_TOOL;
if (!tool) throw new Error('QUORBEL_KEYS_TOOL must name the keys tool');
const output: Output = JSON.parse(execFileSync(tool, { encoding: 'utf8' }));

test('a personal key: NewPersonalKey in its member order, an ES256 token under its JWK', async () => {
  const created = JSON.parse(output.personal.created);
  assert.deepEqual(Object.keys(created), ['key_name', 'jwk', 'key_kind']);
  assert.deepEqual(Object.keys(created.jwk), ['kty', 'crv', 'x', 'y']);
  assert.match(created.key_name, /^Quorbel\.Personal\.[1-9][0-9]*$/);
  const key = await importJWK(created.jwk as JWK, 'ES256');
  const { protectedHeader, payload } = await compactVerify(output.personal.token, key);
  assert.deepEqual(protectedHeader, { alg: 'ES256', typ: 'quorbel-delegation+jwt' });
  assert.equal(JSON.parse(new TextDecoder().decode(payload)).sub, 'p-1');
});

test('a Windows Hello key: the sorted RSA JWK, its SPKI, an RS256 token', async () => {
  const created = JSON.parse(output.hello.created);
  assert.deepEqual(Object.keys(created), ['key_name', 'jwk']);
  assert.deepEqual(Object.keys(created.jwk), ['e', 'kty', 'n']);
  assert.equal(created.jwk.e, 'AQAB');
  const spki = createPublicKey({
    key: Buffer.from(output.hello.spki, 'base64'),
    format: 'der',
    type: 'spki'
  });
  assert.equal(spki.asymmetricKeyType, 'rsa');
  const exported = spki.export({ format: 'jwk' });
  assert.equal(exported.n, created.jwk.n);
  assert.equal(exported.e, created.jwk.e);
  const key = await importJWK(created.jwk as JWK, 'RS256');
  const { protectedHeader, payload } = await compactVerify(output.hello.token, key);
  assert.deepEqual(protectedHeader, { alg: 'RS256', typ: 'quorbel-delegation+jwt' });
  assert.equal(JSON.parse(new TextDecoder().decode(payload)).sub, 'h-1');
});
