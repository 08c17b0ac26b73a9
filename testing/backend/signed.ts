// The gate in front of every signed route: the independent verifier (the delegated
// form of the desktop program and the service, or the page's in-page form), then
// the device's state and the scripted "delegation_stale" answers. A refusal is a
// 401 naming its reason in "X-Auth-Error", as the backend answers.
import { sendJson } from './http.ts';
import { verifyInPage } from './inpage.ts';
import type { Model } from './model.ts';
import type { BackendRequest, Caller } from './routes.ts';
import { verifyDelegated } from './verify.ts';

// The caller, or null when the request was refused (the answer is then sent).
export async function admitSigned(model: Model, request: BackendRequest): Promise<Caller | null> {
  const { req, res, entry } = request;
  model.counters.signed_requests += 1;
  const received = {
    method: request.method,
    target: `${request.origin}${req.url ?? '/'}`,
    headers: req.headers as Record<string, string | undefined>,
    body: request.body
  };
  const inPage =
    req.headers.authorization === undefined && req.headers['signature-input'] !== undefined;
  const verdict = await (inPage ? verifyInPage(model, received) : verifyDelegated(model, received));
  entry.keyid = verdict.keyid ?? null;
  entry.credential_id = verdict.credential_id ?? null;
  const refuse = (code: string, detail?: string) => {
    entry.auth_error = code;
    model.counters.refused += 1;
    sendJson(res, 401, detail === undefined ? { error: code } : { error: code, detail }, {
      'X-Auth-Error': code
    });
    return null;
  };
  if (!verdict.ok) return refuse(verdict.code, verdict.detail);
  entry.verified = true;
  if (model.devices.get(verdict.credential_id)?.disabled) return refuse('credential_disabled');
  if (model.takeStale()) return refuse('delegation_stale');
  model.counters.verified += 1;
  const device = model.devices.get(verdict.credential_id);
  if (device) device.last_active = new Date(model.nowSecs() * 1000).toISOString();
  return { credential_id: verdict.credential_id, keyid: verdict.keyid };
}
