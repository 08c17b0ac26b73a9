// The release manifest and the installer packages the updater downloads: the
// manifest text and each package's file are set by the tests, packages are
// streamed from disk, and a package can be cut short or held back midway.
import { createReadStream, statSync } from 'node:fs';
import type { RouteModule } from './routes.ts';
import { sendJson } from './http.ts';

export const MANIFEST_PATH = '/open/windows/releases.json';
export const PACKAGE_PREFIX = '/open/windows/packages/';

type Package = {
  file: string; // served from disk, never held in memory
  cut_after?: number; // bytes sent before the connection is dropped (Content-Length stays whole)
  stall_after?: number; // bytes sent before the answer stops without ending
};

export function releaseRoutes(wait: (ms: number) => Promise<void>): RouteModule {
  let manifest: string | null = null;
  let packages = new Map<string, Package>();
  return {
    name: 'releases',
    routes: [
      {
        method: 'GET',
        path: MANIFEST_PATH,
        access: 'open',
        handle: ({ res }) => {
          if (manifest === null) return sendJson(res, 404, { error: 'no manifest' });
          res.writeHead(200, { 'Content-Type': 'application/json' });
          res.end(manifest);
        }
      },
      {
        method: 'GET',
        path: (path) => path.startsWith(PACKAGE_PREFIX),
        access: 'open',
        handle: async ({ res, path }) => {
          const found = packages.get(decodeURIComponent(path.slice(PACKAGE_PREFIX.length)));
          if (!found) return sendJson(res, 404, { error: 'no such package' });
          const size = statSync(found.file).size;
          res.writeHead(200, {
            'Content-Type': 'application/octet-stream',
            'Content-Length': String(size)
          });
          const limit = found.cut_after ?? found.stall_after;
          if (limit === undefined) return void createReadStream(found.file).pipe(res);
          const stream = createReadStream(found.file, { start: 0, end: Math.max(limit - 1, 0) });
          stream.on('end', async () => {
            if (found.cut_after !== undefined) return void res.socket?.destroy();
            // Held back: the rest never comes while the test runs.
            await wait(600000);
            res.socket?.destroy();
          });
          stream.pipe(res, { end: false });
        }
      }
    ],
    controls: [
      {
        // {text}: the manifest's exact text.
        method: 'POST',
        path: 'releases/manifest',
        handle: ({ input, res }) => {
          manifest = String(input.text);
          sendJson(res, 200, { ok: true });
        }
      },
      {
        // {name, file, cut_after?, stall_after?}: served at PACKAGE_PREFIX + name.
        method: 'POST',
        path: 'releases/package',
        handle: ({ input, res }) => {
          packages.set(String(input.name), {
            file: String(input.file),
            cut_after: input.cut_after,
            stall_after: input.stall_after
          });
          sendJson(res, 200, { ok: true });
        }
      }
    ],
    reset: () => {
      manifest = null;
      packages = new Map();
    }
  };
}
