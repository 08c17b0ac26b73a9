// Helpers of the browser tests that run against the backend double: its control
// requests and the test build's automation hooks.
import { randomUUID } from 'node:crypto';
import { request as httpRequest } from 'node:http';
import { request as httpsRequest } from 'node:https';
import type { BrowserContext, Page } from 'playwright-core';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

export type Json = any; // eslint-disable-line @typescript-eslint/no-explicit-any

/** What these tests use of the backend double (testing/backend, a test rig of its own). */
export interface Backend {
  port: number;
  origin: string;
  close(): Promise<void>;
}

const BACKEND_MODULE = pathToFileURL(
  join(import.meta.dirname, '..', '..', '..', 'testing', 'backend', 'server.ts')
).href;

/** Points the pages of a session at the double. */
export const talkTo = (s: { context: BrowserContext }, backend: Backend) =>
  s.context.addInitScript((origin) => {
    (window as Json).__QUORBEL_API_ORIGIN__ = origin;
  }, backend.origin);

/**
 * Shows the test build's mission status panel on the session's pages: "status" for the
 * mission's state, "objects" also with a list item per object and tracked unit.
 */
export const showMissionPanel = (
  s: { context: BrowserContext },
  mode: 'status' | 'objects' = 'status'
) =>
  s.context.addInitScript((value) => {
    try {
      localStorage.setItem('quorbel-test-mission-panel', value);
    } catch {
      // a page without storage (about:blank) shows no mission
    }
  }, mode);

/** Starts the double on 127.0.0.1 on a port the OS chose (https with tls). */
export async function startBackend(
  options: {
    tls?: { key: Buffer; cert: Buffer };
    /** The local run's double: the demo data, its state kept in this file. */
    local?: { stateFile: string };
  } = {}
): Promise<Backend> {
  // Loaded at run time, so that the web's type check stays out of the rig's code.
  const rig = (await import(BACKEND_MODULE)) as {
    startBackend(o: typeof options): Promise<Backend>;
  };
  return rig.startBackend(options);
}

/** A self-signed key and certificate for commonName, to run the double over https. */
export async function selfSignedTls(commonName: string): Promise<{ key: Buffer; cert: Buffer }> {
  const tls = (await import(
    pathToFileURL(join(import.meta.dirname, '..', '..', '..', 'testing', 'backend', 'tls.ts')).href
  )) as { selfSignedTls(name: string): { key: Buffer; cert: Buffer } };
  return tls.selfSignedTls(commonName);
}

/** A control request to the double; over https its self-signed certificate is accepted. */
export function control(backend: Backend, path: string, body?: unknown): Promise<Json> {
  const url = `${backend.origin}/_test/${path}`;
  const send = url.startsWith('https:') ? httpsRequest : httpRequest;
  return new Promise((resolve, reject) => {
    const req = send(
      url,
      { method: body === undefined ? 'GET' : 'POST', rejectUnauthorized: false },
      (res) => {
        let text = '';
        res.setEncoding('utf8');
        res.on('data', (chunk: string) => (text += chunk));
        res.on('end', () => {
          if (res.statusCode !== 200) reject(new Error(`${path}: ${res.statusCode} ${text}`));
          else resolve(JSON.parse(text));
        });
      }
    );
    req.on('error', reject);
    req.end(body === undefined ? undefined : JSON.stringify(body));
  });
}

/** Resets the double to one tenant, "Test Tenant" of Norway in English, with its map area. */
export async function resetToTenant(
  backend: Backend,
  tenant_id: string,
  bounds: { north: number; south: number; east: number; west: number }
): Promise<void> {
  await control(backend, 'reset', {});
  await control(backend, 'tenants', {
    tenant_id,
    display_name: 'Test Tenant',
    locale: 'en',
    country: 'NO',
    bounds
  });
}

/** The patch that adds a mission's settings object (its id is the document's). */
export const settingsPatch = (doc: string, settings: Json): Json => ({
  object_id: doc,
  object_type: 'mapsettings',
  op: 'add',
  path: '',
  value: settings
});

/** A new map symbol of `type` at `position` (`extra` adds or overrides properties): its id and its patch. */
export const newSymbol = (
  type: string,
  position: { lat: number; lng: number },
  extra: Json = {}
) => {
  const id = randomUUID();
  return {
    id,
    patch: {
      object_id: id,
      object_type: 'mapobject',
      op: 'add',
      path: '',
      value: { canvasId: 'm', type, markerValue: '', caption: '', comment: '', position, ...extra }
    }
  };
};

/** Commits patches to a document as one change, as the backend would have from another device. */
export const commitPatches = (backend: Backend, doc: string, patches: Json[], tenant?: string) =>
  control(backend, 'feed/commit', {
    document_id: doc,
    tenant,
    changes: [{ request_id: randomUUID(), patches }]
  });

export const hooksReady = (page: Page) =>
  page.waitForFunction(() => (window as Json).__quorbelTest !== undefined);

export const hook = (page: Page, name: string, ...args: unknown[]): Promise<Json> =>
  page.evaluate(([n, a]) => (window as Json).__quorbelTest[n as string](...(a as unknown[])), [
    name,
    args
  ] as const);
