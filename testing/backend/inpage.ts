// Checks an in-page signed request (a browser's device key, no delegation) with code
// independent of the client: structured-headers for the fields, node:crypto for the
// ECDSA r||s signature and the digest. keyid names the device credential itself.
import { createHash, createPublicKey, verify as verifySignature } from 'node:crypto';
import type { JWK } from 'jose';
import { parseDictionary } from 'structured-headers';
import type { InnerList, Item } from 'structured-headers';
import type { Model } from './model.ts';
import { signatureBase } from './verify.ts';
import type { ReceivedRequest, Verdict } from './verify.ts';

const COMPONENTS = ['@method', '@target-uri', 'content-digest'];

const refuse = (code: string, detail: string, credential_id?: string): Verdict =>
  ({ ok: false, code, detail, credential_id, keyid: credential_id }) as Verdict;

export async function verifyInPage(model: Model, request: ReceivedRequest): Promise<Verdict> {
  let params: InnerList;
  let signature: Buffer;
  let keyid: string;
  try {
    const input = parseDictionary(request.headers['signature-input'] ?? '').get('sig1');
    if (!input || !Array.isArray(input[0]))
      throw new Error('Signature-Input has no sig1 inner list');
    const items = input[0] as Item[];
    const names = items.map(([name, p]) => {
      if (typeof name !== 'string' || p.size !== 0)
        throw new Error('components must be plain strings');
      return name;
    });
    if (names.join(' ') !== COMPONENTS.join(' ')) throw new Error(`components ${names.join(' ')}`);
    const inputParams = input[1] as InnerList[1];
    const order = [...inputParams.keys()].join(',');
    if (order !== 'created,keyid,counter') throw new Error(`parameters ${order}`);
    if (inputParams.get('counter') !== 0) throw new Error('counter is not 0');
    if (!Number.isInteger(inputParams.get('created'))) throw new Error('created is no integer');
    const id = inputParams.get('keyid');
    if (typeof id !== 'string' || id === '') throw new Error('keyid is no string');
    keyid = id;
    params = [items, inputParams];
    const sig = parseDictionary(request.headers['signature'] ?? '').get('sig1');
    if (!sig || !(sig[0] instanceof ArrayBuffer))
      throw new Error('Signature has no sig1 byte sequence');
    signature = Buffer.from(sig[0]);
  } catch (error) {
    return refuse('signature_input_invalid', String(error));
  }

  const credential = model.credentials.get(keyid);
  if (!credential) return refuse('credential_not_found', `no credential ${keyid}`);

  let digest: unknown;
  try {
    digest = parseDictionary(request.headers['content-digest'] ?? '').get('sha-256')?.[0];
  } catch (error) {
    return refuse('content_digest_mismatch', String(error), keyid);
  }
  const actual = createHash('sha256').update(request.body).digest();
  if (!(digest instanceof ArrayBuffer) || !actual.equals(Buffer.from(digest))) {
    return refuse('content_digest_mismatch', 'body does not match', keyid);
  }

  let base: string;
  try {
    base = signatureBase(request, COMPONENTS, params);
  } catch (error) {
    return refuse('signature_input_invalid', String(error), keyid);
  }
  const key = createPublicKey({ key: credential.jwk as JWK & { kty: string }, format: 'jwk' });
  const valid = verifySignature(
    'sha256',
    Buffer.from(base, 'utf8'),
    { key, dsaEncoding: 'ieee-p1363' },
    signature
  );
  if (!valid)
    return refuse(
      'signature_invalid',
      `signature does not verify over ${JSON.stringify(base)}`,
      keyid
    );

  const created = params[1].get('created') as number;
  if (Math.abs(model.nowSecs() - created) > model.createdWindowSecs) {
    return refuse('timestamp_invalid', `created ${created}, now ${model.nowSecs()}`, keyid);
  }
  return { ok: true, credential_id: keyid, keyid };
}
