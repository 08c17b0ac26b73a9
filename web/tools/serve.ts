// A small static server for the built web root on loopback: files as they are, the
// single-page fallback for client routes, and the response headers of "/_headers".
import { createServer, type Server } from 'node:http';
import { readFile, stat } from 'node:fs/promises';
import { readFileSync } from 'node:fs';
import { extname, join, normalize, resolve, sep } from 'node:path';
import type { AddressInfo } from 'node:net';

const TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.woff2': 'font/woff2',
  '.woff': 'font/woff',
  '.ttf': 'font/ttf',
  '.txt': 'text/plain; charset=utf-8',
  '.webmanifest': 'application/manifest+json'
};

export interface HeaderRule {
  pattern: string;
  headers: [string, string][];
}

/** Reads a "/_headers" file: a path line, then indented "Name: value" lines. */
export function parseHeaders(text: string): HeaderRule[] {
  const rules: HeaderRule[] = [];
  let current: HeaderRule | undefined;
  for (const raw of text.split(/\r?\n/)) {
    if (raw.trim() === '' || raw.trimStart().startsWith('#')) continue;
    if (!/^\s/.test(raw)) {
      current = { pattern: raw.trim(), headers: [] };
      rules.push(current);
      continue;
    }
    const at = raw.indexOf(':');
    if (current && at > 0)
      current.headers.push([raw.slice(0, at).trim(), raw.slice(at + 1).trim()]);
  }
  return rules;
}

export function matchesPattern(pattern: string, path: string): boolean {
  const re = new RegExp(
    '^' +
      pattern
        .split('*')
        .map((p) => p.replace(/[.+?^${}()|[\]\\]/g, '\\$&'))
        .join('.*') +
      '$'
  );
  return re.test(path);
}

async function isFile(path: string): Promise<boolean> {
  try {
    return (await stat(path)).isFile();
  } catch {
    return false;
  }
}

export interface StaticServer {
  url: string;
  port: number;
  close(): Promise<void>;
}

export async function startServer(options: {
  root: string;
  port?: number;
  host?: string;
  /**
   * The page that answers a path without a file: "404.html" as the static host does,
   * or "index.html" as the desktop program's file table does.
   */
  fallbackPage?: string;
}): Promise<StaticServer> {
  const root = resolve(options.root);
  const host = options.host ?? '127.0.0.1';
  let rules: HeaderRule[] = [];
  try {
    rules = parseHeaders(readFileSync(join(root, '_headers'), 'utf8'));
  } catch {
    rules = [];
  }

  const inside = (path: string) => path === root || path.startsWith(root + sep);
  const fallbackFile = join(root, options.fallbackPage ?? '404.html');
  if (!inside(fallbackFile) || fallbackFile === root)
    throw new Error(`the fallback page must lie inside the web root: ${options.fallbackPage}`);

  async function locate(pathname: string): Promise<{ file: string; fallback: boolean } | null> {
    const base = normalize(join(root, pathname));
    if (!inside(base)) return null;
    for (const candidate of [base, `${base}.html`, join(base, 'index.html')])
      if (inside(candidate) && (await isFile(candidate)))
        return { file: candidate, fallback: false };
    return { file: fallbackFile, fallback: true };
  }

  const server: Server = createServer((req, res) => {
    void (async () => {
      if (req.method !== 'GET' && req.method !== 'HEAD') {
        res.writeHead(405, { Allow: 'GET, HEAD' }).end();
        return;
      }
      let pathname: string;
      try {
        pathname = decodeURIComponent(new URL(req.url ?? '/', 'http://x').pathname);
      } catch {
        res.writeHead(400).end();
        return;
      }
      if (pathname.includes('\0')) {
        res.writeHead(400).end();
        return;
      }
      const found = await locate(pathname);
      if (!found) {
        res.writeHead(404).end();
        return;
      }
      const headers: Record<string, string> = {
        'Content-Type': TYPES[extname(found.file)] ?? 'application/octet-stream'
      };
      if (found.fallback) headers['Cache-Control'] = 'no-store';
      for (const rule of rules)
        if (matchesPattern(rule.pattern, pathname))
          for (const [name, value] of rule.headers) headers[name] = value;
      try {
        const body = await readFile(found.file);
        headers['Content-Length'] = String(body.length);
        res.writeHead(200, headers);
        res.end(req.method === 'HEAD' ? undefined : body);
      } catch {
        res.writeHead(404).end();
      }
    })();
  });
  await new Promise<void>((done, fail) => {
    server.once('error', fail);
    server.listen(options.port ?? 0, host, () => done());
  });
  const port = (server.address() as AddressInfo).port;
  return {
    url: `http://${host}:${port}`,
    port,
    close: () =>
      new Promise<void>((done) => {
        server.closeAllConnections();
        server.close(() => done());
      })
  };
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const args = process.argv.slice(2);
  const portArg = args.find((a) => a.startsWith('--port='));
  const fallbackArg = args.find((a) => a.startsWith('--fallback='));
  const rootArg = args.find((a) => !a.startsWith('--'));
  const server = await startServer({
    root: rootArg ?? join(import.meta.dirname, '..', 'build'),
    port: portArg ? Number(portArg.slice('--port='.length)) : 0,
    fallbackPage: fallbackArg?.slice('--fallback='.length)
  });
  console.log(`Quorbel web interface: ${server.url}/`);
  const stop = () => void server.close().then(() => process.exit(0));
  process.on('SIGINT', stop);
  process.on('SIGTERM', stop);
}
