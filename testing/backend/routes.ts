// What a route module of the backend double is: the backend routes it answers, the
// test controls it adds under "/_test/", and what it must do on a reset and on close.
// A new backend area is one more module listed in server.ts.
import type { IncomingMessage, ServerResponse } from 'node:http';
import type { LoggedRequest } from './model.ts';

// "open" routes answer without a device signature; "signed" ones only after the
// request passed the verifier. A function decides per request (the feed's test mode).
export type Access = 'open' | 'signed';

// The verified caller of a signed route.
export type Caller = { credential_id: string; keyid: string };

export type BackendRequest = {
  req: IncomingMessage;
  res: ServerResponse;
  method: string;
  path: string; // without the query
  url: URL; // the whole target, query included
  origin: string; // scheme and Host header as received: "http://127.0.0.1:PORT"
  body: Buffer;
  entry: LoggedRequest; // this request's line of the request log
  caller: Caller | null; // set for signed routes
};

export type Route = {
  method: string; // "*" for every method
  path: string | ((path: string) => boolean);
  access: Access | (() => Access);
  handle(request: BackendRequest): void | Promise<void>;
};

// A test control: JSON in (an empty body reads as {}), JSON out.
export type ControlRequest = {
  input: any;
  url: URL;
  res: ServerResponse;
  params: string[]; // the groups of a RegExp path, URI-decoded
};

export type ControlRoute = {
  method: 'GET' | 'POST';
  path: string | RegExp; // below "/_test/", e.g. "feed/faults"
  handle(request: ControlRequest): void;
};

// The shared services a module gets from the server.
export type ModuleContext = {
  // Resolves after ms, or at once when the server closes (then check `closed`).
  wait(ms: number): Promise<void>;
  readonly closed: boolean;
};

export interface RouteModule {
  readonly name: string;
  readonly routes: Route[];
  readonly controls?: ControlRoute[];
  // The double's "POST /_test/reset": back to the state of a fresh server.
  reset?(): void;
  // True while the module has the server drop every connection (a simulated outage).
  refusesConnections?(): boolean;
  // Releases what the module holds itself; connections and waits are the server's.
  close?(): void;
}

export function matches(
  route: { method: string; path: Route['path'] },
  method: string,
  path: string
): boolean {
  if (route.method !== '*' && route.method !== method) return false;
  return typeof route.path === 'string' ? route.path === path : route.path(path);
}

export const accessOf = (route: Route): Access =>
  typeof route.access === 'function' ? route.access() : route.access;
