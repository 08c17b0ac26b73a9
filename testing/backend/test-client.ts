// A small in-page client of the double's own tests (node:crypto): registers a device
// and sends requests with any method, signed in the page's form.
import assert from 'node:assert/strict';
import { createHash, generateKeyPairSync, sign } from 'node:crypto';
import type { KeyObject } from 'node:crypto';
import { HOOK_TOKEN } from './turnstile.ts';

export type TestDevice = { key: KeyObject; credential_id: string };

export async function registerTestDevice(origin: string): Promise<TestDevice> {
  const pair = generateKeyPairSync('ec', { namedCurve: 'P-256' });
  const response = await fetch(`${origin}/open/auth/device/register-unverified`, {
    method: 'POST',
    body: JSON.stringify({
      pubkey_jwk: pair.publicKey.export({ format: 'jwk' }),
      turnstile_token: HOOK_TOKEN
    })
  });
  assert.equal(response.status, 200);
  return { key: pair.privateKey, credential_id: (await response.json()).credential_id };
}

/** The page's signature headers of a request; `created` defaults to now, in seconds. */
export function signedHeaders(
  device: TestDevice,
  method: string,
  url: string,
  body: string,
  created?: number
) {
  const digest = `sha-256=:${createHash('sha256').update(body).digest('base64')}:`;
  const params = `("@method" "@target-uri" "content-digest");created=${created ?? Math.floor(Date.now() / 1000)};keyid="${device.credential_id}";counter=0`;
  const base = [
    `"@method": ${method}`,
    `"@target-uri": ${url}`,
    `"content-digest": ${digest}`,
    `"@signature-params": ${params}`
  ].join('\n');
  const signature = sign('sha256', Buffer.from(base), {
    key: device.key,
    dsaEncoding: 'ieee-p1363'
  });
  return {
    'Content-Digest': digest,
    'Signature-Input': `sig1=${params}`,
    Signature: `sig1=:${signature.toString('base64')}:`
  };
}

// `body` undefined sends none; the digest then covers the empty body.
export function signedRequest(
  device: TestDevice,
  origin: string,
  method: string,
  path: string,
  body?: string
): Promise<Response> {
  const url = `${origin}${path}`;
  return fetch(url, { method, headers: signedHeaders(device, method, url, body ?? ''), body });
}
