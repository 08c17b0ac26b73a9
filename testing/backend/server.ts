// The backend double's one HTTP server on 127.0.0.1. Its route modules (listed in
// `startBackend`) export their routes and test controls; the server answers CORS,
// logs every request, applies the faults scripted per path, puts the signature gate
// in front of signed routes and dispatches. Controls live under "/_test/".
import { createServer } from 'node:http';
import { createServer as createTlsServer } from 'node:https';
import type { IncomingMessage, Server, ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';
import { AdminModel, adminRoutes } from './admin.ts';
import { ChangeFeed, feedRoutes } from './changes.ts';
import { CONTROL_PREFIX, ControlRouter } from './control.ts';
import { logAndApplyFault } from './faults.ts';
import { readBody, sendJson } from './http.ts';
import { basemapRoutes, loadBasemap } from './basemap.ts';
import { demoInvite, followDevices, personScopes, seedDemo } from './demo.ts';
import type { DemoModels } from './demo.ts';
import { InviteBook, inviteRoutes } from './invites.ts';
import { Lifetime } from './lifetime.ts';
import { Model } from './model.ts';
import type { Credential, Fault } from './model.ts';
import { nonceRoutes } from './nonce.ts';
import { OpenPagesModel, openPagesRoutes } from './openPages.ts';
import { releaseRoutes } from './releases.ts';
import { accessOf, matches } from './routes.ts';
import type { BackendRequest, ControlRoute, Route, RouteModule } from './routes.ts';
import { serviceRoutes } from './service.ts';
import { admitSigned } from './signed.ts';
import { StateFile } from './persist.ts';
import { Store } from './store.ts';
import { WebModel, webRoutes } from './web.ts';
import type { Mail } from './web.ts';
import { BotTokens, turnstileRoutes } from './turnstile.ts';
import { googleMapsRoutes } from './googleMaps.ts';
import { weatherRoutes } from './weather.ts';

export { CONTROL_PREFIX } from './control.ts';
export { NONCE_PATH } from './nonce.ts';

const EXPOSED = 'X-Auth-Error, Quorbel-Device-Revoked, Quorbel-Document-Scope';
const ALLOWED_HEADERS =
  'Authorization, Content-Type, Content-Digest, Signature, Signature-Input, Quorbel-Client, Quorbel-Test-Tenant';

export type BackendOptions = {
  port?: number; // 0 (the default) lets the OS choose
  createdWindowSecs?: number;
  tls?: { key: string | Buffer; cert: string | Buffer }; // serve https instead of http
  local?: LocalRun; // the local run's double; tests leave it out
};

// The local run: demo data in a fresh double, the state kept in a file between runs,
// the base map of a cut region, and each code the double sends handed on.
export type LocalRun = {
  stateFile: string;
  basemapFile?: string; // without it the base map paths answer 404
  onMail?: (mail: Mail) => void;
};

export type Backend = {
  port: number;
  origin: string; // "http://127.0.0.1:PORT" ("https://..." with tls)
  model: Model;
  store: Store;
  feed: ChangeFeed;
  web: WebModel;
  admin: AdminModel;
  pages: OpenPagesModel;
  // The demo data's invitation code for the machine (local run only).
  demoInvite(): { code: string; claimed: boolean } | null;
  // Stops listening and cuts every connection, stream and pending wait.
  close(): Promise<void>;
};

// The double's own controls: credentials and devices, scripted answers, the clock,
// the request log and counters.
function coreControls(model: Model): ControlRoute[] {
  return [
    {
      method: 'POST',
      path: 'credentials',
      handle: ({ input, res }) => {
        const credential = input as Credential;
        if (!credential.credential_id || !credential.jwk || !credential.origin) {
          return sendJson(res, 400, { error: 'credential_id, jwk and origin are required' });
        }
        model.credentials.set(credential.credential_id, credential);
        sendJson(res, 200, { ok: true });
      }
    },
    {
      method: 'POST',
      path: /^credentials\/([^/]+)\/disable$/,
      handle: ({ params, res }) => {
        const device = model.devices.get(params[0]!);
        if (!device) return sendJson(res, 404, { error: 'no such credential' });
        device.disabled = true;
        sendJson(res, 200, { ok: true });
      }
    },
    {
      // The backend forgets a credential, as one started anew with another state does.
      method: 'POST',
      path: /^credentials\/([^/]+)\/forget$/,
      handle: ({ params, res }) => {
        const known = model.credentials.delete(params[0]!);
        model.devices.delete(params[0]!);
        if (!known) return sendJson(res, 404, { error: 'no such credential' });
        sendJson(res, 200, { ok: true });
      }
    },
    {
      method: 'GET',
      path: 'devices',
      handle: ({ res }) => sendJson(res, 200, [...model.devices.values()])
    },
    {
      method: 'POST',
      path: 'delegation_stale',
      handle: ({ input, res }) => {
        model.staleRemaining = Number(input.count ?? 1);
        sendJson(res, 200, { ok: true, remaining: model.staleRemaining });
      }
    },
    {
      method: 'POST',
      path: 'faults',
      handle: ({ input, res }) => {
        const { path, ...rest } = input as Fault & { path: string };
        if (typeof path !== 'string') return sendJson(res, 400, { error: 'path is required' });
        model.addFault(path, { ...rest, times: Number(rest.times ?? 1) });
        sendJson(res, 200, { ok: true });
      }
    },
    {
      method: 'POST',
      path: 'clock',
      handle: ({ input, res }) => {
        model.clockOffsetSecs = Number(input.offset_secs ?? 0);
        sendJson(res, 200, { ok: true, now_secs: model.nowSecs() });
      }
    },
    {
      method: 'GET',
      path: 'log',
      handle: ({ res }) => sendJson(res, 200, { requests: model.log, counters: model.counters })
    },
    { method: 'GET', path: 'counters', handle: ({ res }) => sendJson(res, 200, model.counters) },
    // A page of the double's own origin for the desktop program's window: it
    // calls native commands with the secret it is given and reports what came
    // back through the test build's report handler.
    {
      method: 'GET',
      path: 'foreign-page',
      handle: ({ res }) => {
        res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
        res.end(FOREIGN_PAGE);
      }
    }
  ];
}

const FOREIGN_PAGE = `<!doctype html><meta charset="utf-8"><title>foreign</title><script>
(async () => {
  const secret = new URLSearchParams(location.search).get('secret');
  const handler = window.webkit && window.webkit.messageHandlers.quorbelInvoke;
  const settle = (promise) => new Promise((resolve) => {
    setTimeout(() => resolve('none'), 1500);
    promise.then((v) => resolve(v === undefined ? 'undefined' : 'value'), () => resolve('failure'));
  });
  const outcomes = {};
  for (const cmd of ['native_auth_available', 'native_auth_status', 'native_personal_create']) {
    outcomes[cmd] = handler
      ? await settle(handler.postMessage(JSON.stringify({ secret, cmd, args: {} })))
      : 'no handler';
  }
  window.webkit.messageHandlers.quorbelTest.postMessage(
    JSON.stringify({ kind: 'foreign-origin', outcomes, secretLength: (secret || '').length }));
})();
</script>`;

// Any other signed path: the verified caller, so tests see what the verifier saw.
const ECHO: Route = {
  method: '*',
  path: () => true,
  access: 'signed',
  handle: ({ method, path, caller, res }) =>
    sendJson(res, 200, {
      ok: true,
      method,
      path,
      credential_id: caller!.credential_id,
      keyid: caller!.keyid
    })
};

export async function startBackend(options: BackendOptions = {}): Promise<Backend> {
  const lifetime = new Lifetime();
  const wait = (ms: number) => lifetime.wait(ms);
  const model = new Model(options.createdWindowSecs);
  const store = new Store();
  const feed = new ChangeFeed(() => Date.now() + model.clockOffsetSecs * 1000, wait, store);
  const web = new WebModel();
  const admin = new AdminModel();
  const pages = new OpenPagesModel();
  const bot = new BotTokens();
  const invites = new InviteBook();
  const demo: DemoModels = { model, store, web, admin, feed, invites };
  const local = options.local;

  // In order of precedence: an open route answers before any signed one; among the
  // signed ones (after the gate) the first that matches answers, then the echo.
  const modules: RouteModule[] = [
    nonceRoutes(model),
    webRoutes(model, web, store, bot, {
      scopesOf: local ? (id, tenant) => personScopes(admin, id, tenant) : undefined,
      hasTrackers: (tenant) => admin.hasTrackers(tenant),
      renamed: (id, name) => {
        const person = admin.persons.get(admin.bindings.get(id) ?? '');
        if (person) person.name = name;
      }
    }),
    openPagesRoutes(model, web, store, feed, pages),
    inviteRoutes(model, invites, (code) => store.resolveTenantCode(code)),
    turnstileRoutes(bot),
    googleMapsRoutes(),
    serviceRoutes(model),
    feedRoutes(model, feed),
    adminRoutes(model, store, admin, invites),
    releaseRoutes(wait),
    basemapRoutes(local?.basemapFile ? loadBasemap(local.basemapFile) : null),
    weatherRoutes()
  ];
  const routes = [...modules.flatMap((module) => module.routes), ECHO];
  // The mission routes list the resources the administration keeps.
  feed.areas.useRecords({ resources: (tenant) => admin.resourcesOf(tenant) });

  const controls = new ControlRouter();
  controls.add('core', coreControls(model));
  for (const module of modules) controls.add(module.name, module.controls);
  controls.add('core', [
    {
      method: 'POST',
      path: 'reset',
      handle: ({ res }) => {
        for (const module of modules) module.reset?.();
        store.reset();
        model.reset();
        sendJson(res, 200, { ok: true });
      }
    }
  ]);

  // The local run's state: saved after every request that may have changed it. The
  // request log and scripted faults start empty on each run.
  const state = local
    ? new StateFile(
        local.stateFile,
        { model, store, feed, areas: feed.areas, web, admin, pages, invites },
        ['log', 'faults', 'down', 'staleRemaining']
      )
    : null;
  if (state && !state.load()) {
    seedDemo(demo);
    state.save();
  }
  let mailsSeen = web.mailbox.length;
  const afterRequest = (method: string) => {
    if (!local || method === 'GET' || method === 'OPTIONS' || method === 'HEAD') return;
    followDevices(demo);
    // (Counted apart from the call: an absent `onMail` skips its argument.)
    for (; mailsSeen < web.mailbox.length; mailsSeen++) local.onMail?.(web.mailbox[mailsSeen]!);
    state!.schedule();
  };

  const scheme = options.tls ? 'https' : 'http';
  const handle = async (req: IncomingMessage, res: ServerResponse) => {
    const method = req.method ?? 'GET';
    const url = new URL(req.url ?? '/', 'http://backend.invalid');
    const path = (req.url ?? '/').split('?')[0]!;
    const body = await readBody(req);
    if (path.startsWith(CONTROL_PREFIX)) return controls.handle(method, url, body, res);

    // CORS for the page's origins, before faults so that scripted answers carry it too.
    res.setHeader('Access-Control-Allow-Origin', req.headers.origin ?? '*');
    res.setHeader('Vary', 'Origin');
    res.setHeader('Access-Control-Expose-Headers', EXPOSED);
    if (method === 'OPTIONS') {
      res.writeHead(204, {
        'Access-Control-Allow-Methods': 'GET, POST, PUT, PATCH, DELETE',
        'Access-Control-Allow-Headers': ALLOWED_HEADERS,
        'Access-Control-Max-Age': '600'
      });
      return void res.end();
    }

    const entry = await logAndApplyFault(model, req, res, { method, path, body }, wait);
    if (!entry || lifetime.closed) return;
    const request: BackendRequest = {
      req,
      res,
      method,
      path,
      url,
      origin: `${scheme}://${req.headers.host ?? ''}`,
      body,
      entry,
      caller: null
    };
    const found = (access: 'open' | 'signed') =>
      routes.find((route) => matches(route, method, path) && accessOf(route) === access);
    const open = found('open');
    if (open) return open.handle(request);
    request.caller = await admitSigned(model, request);
    if (request.caller) return found('signed')!.handle(request);
  };

  const listener = (req: IncomingMessage, res: ServerResponse) => {
    const control = (req.url ?? '').startsWith(CONTROL_PREFIX);
    if (!control && modules.some((module) => module.refusesConnections?.()))
      return void req.socket.destroy();
    if (local) res.on('finish', () => afterRequest(req.method ?? 'GET'));
    handle(req, res).catch((error) => {
      if (lifetime.closed || res.destroyed) return;
      if (!res.headersSent) sendJson(res, 500, { error: String(error) });
      else res.destroy();
    });
  };
  const server: Server = options.tls
    ? createTlsServer(options.tls, listener)
    : createServer(listener);
  server.on('connection', (socket) => lifetime.track(socket));
  await new Promise<void>((resolve, reject) => {
    server.once('error', reject);
    server.listen(options.port ?? 0, '127.0.0.1', () => resolve());
  });
  const port = (server.address() as AddressInfo).port;

  let closing: Promise<void> | null = null;
  return {
    port,
    origin: `${scheme}://127.0.0.1:${port}`,
    model,
    store,
    feed,
    web,
    admin,
    pages,
    demoInvite: () => (local ? demoInvite(demo) : null),
    close: () =>
      (closing ??= new Promise<void>((resolve) => {
        state?.save();
        server.close(() => resolve());
        lifetime.close();
        for (const module of modules) module.close?.();
      }))
  };
}
