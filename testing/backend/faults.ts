// Scripted faults: a delay, a dropped connection, or a fixed answer.
import type { IncomingMessage, ServerResponse } from 'node:http';
import { flatHeaders } from './http.ts';
import type { Fault, LoggedRequest, Model } from './model.ts';

// Applies the fault. Returns true when it answered (or dropped) the request,
// false when the request goes on to its normal handling after the delay.
// `wait` is the server's own timer, cleared when the server stops.
export async function applyFault(
  fault: Fault,
  req: IncomingMessage,
  res: ServerResponse,
  wait: (ms: number) => Promise<void>
): Promise<boolean> {
  if (fault.delay_ms && fault.delay_ms > 0) {
    await wait(fault.delay_ms);
    if (req.socket.destroyed) return true;
  }
  if (fault.drop) {
    req.socket.destroy();
    return true;
  }
  if (fault.status === undefined && fault.body === undefined && fault.headers === undefined) {
    return false;
  }
  res.writeHead(fault.status ?? 500, fault.headers ?? {});
  res.end(fault.body ?? '');
  return true;
}

// Logs the request (its status filled in when the answer is sent), then applies
// the fault scripted for its path, if any. Returns the log entry, or null when
// the fault answered or dropped the request.
export async function logAndApplyFault(
  model: Model,
  req: IncomingMessage,
  res: ServerResponse,
  request: { method: string; path: string; body: Buffer },
  wait: (ms: number) => Promise<void>
): Promise<LoggedRequest | null> {
  const entry: LoggedRequest = {
    seq: model.log.length + 1,
    method: request.method,
    path: request.path,
    headers: flatHeaders(req),
    body: request.body.toString('utf8'),
    status: 0,
    auth_error: null,
    keyid: null,
    credential_id: null,
    fault: false,
    verified: false
  };
  model.log.push(entry);
  res.on('finish', () => (entry.status = res.statusCode));
  const fault = model.takeFault(request.path);
  if (fault) {
    entry.fault = true;
    if (await applyFault(fault, req, res, wait)) return null;
  }
  return entry;
}
