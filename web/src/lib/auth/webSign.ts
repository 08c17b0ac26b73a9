// The in-page request signature: one RFC 9421 signature "sig1" over the method, the
// target URI and the body digest (RFC 9530), keyid = the device credential.
import { sha256Base64 } from '../platform/native';

export interface SignedHeaders {
  'Content-Digest': string;
  'Signature-Input': string;
  Signature: string;
}

function base64(bytes: Uint8Array): string {
  let binary = '';
  for (const b of bytes) binary += String.fromCharCode(b);
  return btoa(binary);
}

/** The signature base and its parameters; the URL is used exactly as given. */
export function signatureBase(
  method: string,
  url: string,
  contentDigest: string,
  created: number,
  keyid: string
): { base: string; params: string } {
  const params = `("@method" "@target-uri" "content-digest");created=${created};keyid="${keyid}";counter=0`;
  const base = [
    `"@method": ${method.toUpperCase()}`,
    `"@target-uri": ${url}`,
    `"content-digest": ${contentDigest}`,
    `"@signature-params": ${params}`
  ].join('\n');
  return { base, params };
}

export async function webSignRequest(
  privateKey: CryptoKey,
  keyid: string,
  method: string,
  url: string,
  body: string | null | undefined,
  created: number,
  subtle: SubtleCrypto = crypto.subtle
): Promise<SignedHeaders> {
  const contentDigest = `sha-256=:${await sha256Base64(body ?? '')}:`;
  const { base, params } = signatureBase(method, url, contentDigest, created, keyid);
  const signature = await subtle.sign(
    { name: 'ECDSA', hash: 'SHA-256' },
    privateKey,
    new TextEncoder().encode(base)
  );
  return {
    'Content-Digest': contentDigest,
    'Signature-Input': `sig1=${params}`,
    Signature: `sig1=:${base64(new Uint8Array(signature))}:`
  };
}
