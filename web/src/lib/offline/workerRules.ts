// The offline worker's rules, kept apart so that unit tests check the very functions
// that tools/serviceWorker.ts writes into "/service-worker.js". Each function is
// self-contained (no imports, no outer names): its source text is copied as it is.

/**
 * Whether the worker answers a request at all: a GET to its own origin without a
 * signature and outside the backend's path families. Everything else passes to the
 * browser untouched, as if there were no worker.
 */
export function workerAnswers(
  request: { method: string; url: string; headers: { has(name: string): boolean } },
  ownOrigin: string
): boolean {
  if (request.method !== 'GET') return false;
  if (request.headers.has('Signature')) return false;
  let url;
  try {
    url = new URL(request.url);
  } catch {
    return false;
  }
  if (url.origin !== ownOrigin) return false;
  // The backend's path families, wherever they stand in the URL.
  return !['/open/', '/api/', '/admin-api/'].some((marker) => request.url.includes(marker));
}

/** Loopback pages only ever go to the network. */
export function isLoopbackHost(hostname: string): boolean {
  return hostname === 'localhost' || hostname === '127.0.0.1';
}

/** The script's folder path: its path without the last segment, empty at the web root. */
export function workerBasePath(scriptPath: string): string {
  return scriptPath.slice(0, scriptPath.lastIndexOf('/'));
}
