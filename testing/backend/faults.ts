// Scripted faults: a delay, a dropped connection, or a fixed answer.
import type { IncomingMessage, ServerResponse } from "node:http";
import type { Fault } from "./model.ts";

// Applies the fault. Returns true when it answered (or dropped) the request,
// false when the request goes on to its normal handling after the delay.
// `wait` is the server's own timer, cleared when the server stops.
export async function applyFault(
  fault: Fault,
  req: IncomingMessage,
  res: ServerResponse,
  wait: (ms: number) => Promise<void>,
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
  res.end(fault.body ?? "");
  return true;
}
