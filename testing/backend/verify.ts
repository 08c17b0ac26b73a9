// Checks a delegated signed request with code independent of the client:
// jose for the delegation token and the thumbprint, structured-headers for the
// signature fields, node:crypto for the ECDSA r||s signature and the digest.
import { createHash, createPublicKey, verify as verifySignature } from 'node:crypto';
import { calculateJwkThumbprint, decodeJwt, importJWK, jwtVerify } from 'jose';
import type { JWK } from 'jose';
import { parseDictionary, serializeInnerList } from 'structured-headers';
import type { InnerList, Item } from 'structured-headers';
import type { Model } from './model.ts';

export const DELEGATION_TYP = 'quorbel-delegation+jwt';

export type Verdict =
  | { ok: true; credential_id: string; keyid: string }
  | { ok: false; code: string; detail: string; credential_id?: string; keyid?: string };

export type ReceivedRequest = {
  method: string;
  target: string; // the absolute URL as received: scheme, Host header, request target
  headers: Record<string, string | undefined>;
  body: Buffer;
};

const refuse = (code: string, detail: string, extra: Partial<Verdict> = {}): Verdict =>
  ({ ok: false, code, detail, ...extra }) as Verdict;

function parseSig1(header: string | undefined, what: string): [unknown, Map<string, unknown>] {
  if (header === undefined) throw new Error(`${what} missing`);
  const dictionary = parseDictionary(header);
  const member = dictionary.get('sig1');
  if (!member) throw new Error(`${what} has no sig1`);
  return member as [unknown, Map<string, unknown>];
}

// Rebuilds the RFC 9421 signature base from what was received.
export function signatureBase(
  request: ReceivedRequest,
  components: string[],
  params: InnerList
): string {
  const lines = components.map((name) => {
    let value: string | undefined;
    if (name === '@method') value = request.method;
    else if (name === '@target-uri') value = request.target;
    else value = request.headers[name];
    if (value === undefined) throw new Error(`component ${name} is not in the request`);
    return `"${name}": ${value}\n`;
  });
  return lines.join('') + `"@signature-params": ${serializeInnerList(params)}`;
}

export async function verifyDelegated(model: Model, request: ReceivedRequest): Promise<Verdict> {
  const authorization = request.headers['authorization'];
  if (!authorization || !authorization.startsWith('Bearer ')) {
    return refuse('authorization_missing', 'no Bearer authorization');
  }
  const token = authorization.slice('Bearer '.length);

  let claims: Record<string, unknown>;
  try {
    claims = decodeJwt(token);
  } catch (error) {
    return refuse('token_invalid', String(error));
  }
  const credential_id = typeof claims.sub === 'string' ? claims.sub : '';
  const credential = model.credentials.get(credential_id);
  if (!credential) return refuse('credential_not_found', `no credential ${credential_id}`);

  try {
    const key = await importJWK(credential.jwk, 'ES256');
    await jwtVerify(token, key, {
      algorithms: ['ES256'],
      typ: DELEGATION_TYP,
      audience: credential.origin,
      subject: credential.credential_id
    });
  } catch (error) {
    return refuse('token_invalid', String(error), { credential_id });
  }
  const cnf = claims.cnf as { jwk?: JWK } | undefined;
  if (!cnf || typeof cnf.jwk !== 'object' || typeof claims.nonce !== 'string') {
    return refuse('token_invalid', 'token without nonce or cnf.jwk', { credential_id });
  }
  const keyid = await calculateJwkThumbprint(cnf.jwk, 'sha256');

  const nonceUse = model.useNonce(claims.nonce, token);
  if (nonceUse !== 'ok') return refuse(nonceUse, claims.nonce, { credential_id, keyid });

  let components: string[];
  let params: InnerList;
  let signature: Buffer;
  try {
    const [items, inputParams] = parseSig1(request.headers['signature-input'], 'Signature-Input');
    if (!Array.isArray(items)) throw new Error('sig1 is not an inner list');
    components = (items as Item[]).map(([name, itemParams]) => {
      if (typeof name !== 'string' || itemParams.size !== 0) {
        throw new Error('components must be plain strings');
      }
      return name;
    });
    params = [items as Item[], inputParams as InnerList[1]];
    const [bytes] = parseSig1(request.headers['signature'], 'Signature');
    if (!(bytes instanceof ArrayBuffer)) throw new Error('sig1 signature is not a byte sequence');
    signature = Buffer.from(bytes);

    const expected = ['@method', '@target-uri'];
    if (request.body.length > 0 || request.headers['content-digest'] !== undefined) {
      expected.push('content-digest');
    }
    expected.push('authorization');
    if (components.join(' ') !== expected.join(' ')) {
      throw new Error(`components ${components.join(' ')}, expected ${expected.join(' ')}`);
    }
    const names = [...inputParams.keys()].join(',');
    if (names !== 'created,keyid,counter') throw new Error(`parameters ${names}`);
    if (inputParams.get('keyid') !== keyid) throw new Error('keyid is not the cnf thumbprint');
    if (inputParams.get('counter') !== 0) throw new Error('counter is not 0');
    if (!Number.isInteger(inputParams.get('created'))) throw new Error('created is no integer');
  } catch (error) {
    return refuse('signature_input_invalid', String(error), { credential_id, keyid });
  }

  let base: string;
  try {
    base = signatureBase(request, components, params);
  } catch (error) {
    return refuse('signature_input_invalid', String(error), { credential_id, keyid });
  }
  const sessionKey = createPublicKey({ key: cnf.jwk as JWK & { kty: string }, format: 'jwk' });
  const valid = verifySignature(
    'sha256',
    Buffer.from(base, 'utf8'),
    { key: sessionKey, dsaEncoding: 'ieee-p1363' },
    signature
  );
  if (!valid)
    return refuse('signature_invalid', 'signature does not verify', { credential_id, keyid });

  if (components.includes('content-digest')) {
    let digest: unknown;
    try {
      digest = parseDictionary(request.headers['content-digest'] ?? '').get('sha-256')?.[0];
    } catch (error) {
      return refuse('content_digest_mismatch', String(error), { credential_id, keyid });
    }
    const actual = createHash('sha256').update(request.body).digest();
    if (!(digest instanceof ArrayBuffer) || !actual.equals(Buffer.from(digest))) {
      return refuse('content_digest_mismatch', 'body does not match', { credential_id, keyid });
    }
  }

  const created = params[1].get('created') as number;
  if (Math.abs(model.nowSecs() - created) > model.createdWindowSecs) {
    return refuse('created_out_of_window', `created ${created}`, { credential_id, keyid });
  }
  return { ok: true, credential_id, keyid };
}
