// The engines' front door on loopback: it serves the test build's web root (through the
// browser tests' static server) with a first script that points the page at the double
// and reports every console error, uncaught error and unhandled rejection back here, and
// it is the browsers' proxy, which sends the test build's outside host names (the map
// services, the bot-check host) to their stand-ins on loopback. Browsers without a
// host-resolver switch reach those names through it.
import { createServer, request, type IncomingMessage, type ServerResponse } from 'node:http';
import { connect } from 'node:net';
import type { Duplex } from 'node:stream';
import type { AddressInfo } from 'node:net';
import { startServer } from '../../tools/serve.ts';

export interface Front {
  /** The app's origin, "http://127.0.0.1:PORT". */
  url: string;
  port: number;
  /** Console errors, uncaught errors and unhandled rejections of every page so far. */
  errors: string[];
  close(): Promise<void>;
}

const LOG_PATH = '/__engines/log';
/** What marks a report of a page that was being left. */
export const LEAVING_MARK = ' (leaving)';

// Runs before the page's own scripts; its reports go out by beacon, so that one sent as
// the page unloads still arrives.
const watcher = (apiOrigin: string) => `<script>
window.__QUORBEL_API_ORIGIN__ = ${JSON.stringify(apiOrigin)};
window.__QUORBEL_E2E__ = { mapsPending: 0 };
(() => {
  // From the start of its leaving until it is shown again, the page is leaving.
  let leaving = false;
  addEventListener('beforeunload', () => (leaving = true));
  addEventListener('pagehide', () => (leaving = true));
  addEventListener('pageshow', () => (leaving = false));
  const send = (kind, text) => navigator.sendBeacon(${JSON.stringify(LOG_PATH)},
    JSON.stringify({ kind, text: String(text), page: location.pathname, leaving }));
  const show = (v) => (v instanceof Error ? v.name + ': ' + v.message : String(v));
  const error = console.error.bind(console);
  console.error = (...args) => { send('console.error', args.map(show).join(' ')); error(...args); };
  addEventListener('error', (e) => send('uncaught', show(e.error ?? e.message)));
  addEventListener('unhandledrejection', (e) => send('unhandled rejection', show(e.reason)));
})();
</script>`;

export async function startFront(options: {
  root: string;
  apiOrigin: string;
  /** Host name to loopback port, for plain http and for tunnels (https). */
  hosts: Map<string, number>;
}): Promise<Front> {
  const app = await startServer({ root: options.root });
  const errors: string[] = [];
  let self = 0;

  const portOf = (host: string, port: number): number | undefined => {
    if (host === '127.0.0.1' || host === 'localhost') return port;
    return options.hosts.get(host);
  };

  const forward = (req: IncomingMessage, res: ServerResponse, port: number, path: string) => {
    const out = request(
      { host: '127.0.0.1', port, method: req.method, path, headers: req.headers },
      (answer) => {
        res.writeHead(answer.statusCode ?? 502, answer.headers);
        answer.pipe(res);
      }
    );
    out.on('error', () => res.writeHead(502).end());
    req.pipe(out);
  };

  const serveApp = (req: IncomingMessage, res: ServerResponse, path: string) => {
    if (req.method === 'POST' && path === LOG_PATH) {
      let body = '';
      req.setEncoding('utf8');
      req.on('data', (c: string) => (body += c));
      req.on('end', () => {
        try {
          const { kind, text, page, leaving } = JSON.parse(body) as Record<string, string>;
          errors.push(`${kind} on ${page}${leaving ? LEAVING_MARK : ''}: ${text}`);
        } catch {
          errors.push(`unreadable report: ${body.slice(0, 200)}`);
        }
        res.writeHead(204).end();
      });
      return;
    }
    const out = request(
      { host: '127.0.0.1', port: app.port, method: req.method, path, headers: req.headers },
      (answer) => {
        const html = String(answer.headers['content-type'] ?? '').startsWith('text/html');
        if (!html || req.method === 'HEAD') {
          res.writeHead(answer.statusCode ?? 502, answer.headers);
          answer.pipe(res);
          return;
        }
        const parts: Buffer[] = [];
        answer.on('data', (c: Buffer) => parts.push(c));
        answer.on('end', () => {
          const page = Buffer.concat(parts)
            .toString('utf8')
            .replace('<head>', `<head>${watcher(options.apiOrigin)}`);
          const headers = { ...answer.headers, 'content-length': String(Buffer.byteLength(page)) };
          res.writeHead(answer.statusCode ?? 502, headers);
          res.end(page);
        });
      }
    );
    out.on('error', () => res.writeHead(502).end());
    req.pipe(out);
  };

  const handle = (req: IncomingMessage, res: ServerResponse) => {
    const raw = req.url ?? '/';
    if (raw.startsWith('/')) return serveApp(req, res, raw);
    // A proxy request: an absolute address.
    let target: URL;
    try {
      target = new URL(raw);
    } catch {
      res.writeHead(400).end();
      return;
    }
    const path = `${target.pathname}${target.search}`;
    const port = portOf(target.hostname, Number(target.port || 80));
    if (port === self) return serveApp(req, res, path);
    if (port === undefined) {
      res.writeHead(502).end();
      return;
    }
    forward(req, res, port, path);
  };
  // https through the proxy: a tunnel to the host's stand-in (which speaks TLS itself).
  const tunnels = new Set<Duplex>();
  const tunnel = (req: IncomingMessage, client: Duplex, head: Buffer) => {
    tunnels.add(client);
    client.on('close', () => tunnels.delete(client));
    const [host = '', portText = '443'] = (req.url ?? '').split(':');
    const port = portOf(host, Number(portText));
    if (port === undefined) {
      client.end('HTTP/1.1 502 Bad Gateway\r\n\r\n');
      return;
    }
    const upstream = connect(port, '127.0.0.1', () => {
      client.write('HTTP/1.1 200 Connection Established\r\n\r\n');
      upstream.write(head);
      upstream.pipe(client);
      client.pipe(upstream);
    });
    upstream.on('error', () => client.destroy());
    client.on('error', () => upstream.destroy());
    client.on('close', () => upstream.destroy());
  };
  const server = createServer(handle).on('connect', tunnel);
  await new Promise<void>((done) => server.listen(0, '127.0.0.1', done));
  self = (server.address() as AddressInfo).port;
  return {
    url: `http://127.0.0.1:${self}`,
    port: self,
    errors,
    async close() {
      server.closeAllConnections();
      for (const client of tunnels) client.destroy();
      await new Promise((done) => server.close(done));
      await app.close();
    }
  };
}
