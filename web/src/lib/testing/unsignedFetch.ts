// A stand-in for the frame's signed fetch that sends requests unsigned but keeps its
// deadline, stall-guard and network-error behaviour. Used by test builds against the
// backend double's unsigned mode, until the in-page signer is wired in.
import { abortable, RequestDeadline } from '../requests/deadline';
import { NetworkError } from '../requests/errors';
import type { SignedFetch, SignedFetchInit } from '../mission/sync/missionApi';

export function unsignedFetch(send: typeof fetch = (i, o) => globalThis.fetch(i, o)): SignedFetch {
  return async (url: string, init: SignedFetchInit = {}) => {
    const method = (init.method ?? 'GET').toUpperCase();
    const label = `${method} ${url}`;
    const deadline = init.skipDeadline ? undefined : new RequestDeadline(label, init.signal);
    const signal =
      deadline?.signal ??
      (init.stallGuard ? anySignal(init.stallGuard.signal, init.signal) : init.signal);
    const request = send(url, { method, headers: init.headers, body: init.body, signal });
    try {
      const response = init.stallGuard
        ? await init.stallGuard.watch(request, 'response')
        : await abortable(request, signal);
      return response;
    } catch (error) {
      if (signal?.aborted) throw signal.reason;
      throw new NetworkError(label, error);
    } finally {
      deadline?.release();
    }
  };
}

function anySignal(...signals: (AbortSignal | undefined)[]): AbortSignal {
  const given = signals.filter((s): s is AbortSignal => s !== undefined);
  return AbortSignal.any(given);
}
