// Client-side error events, queued and sent one at a time to the backend's echo
// endpoint, at least 2000 ms apart, at most 100 waiting.
import { logRequestFailure } from '#lib/requests/leaving';
import { apiUrl } from './apiOrigin';
import { signedFetch } from '../auth/signedFetch';

export const CLIENT_ERROR_QUEUE_MAX = 100;
export const CLIENT_ERROR_SPACING_MS = 2000;

/**
 * How an event shows in the page's console: an error, or a notice of a failure that the
 * page gets over by itself (a request cut as the page came back, made again next time),
 * which is reported all the same.
 */
export type ClientEventLevel = 'error' | 'notice';

export interface ClientErrorEvent {
  event: string;
  payload: Record<string, unknown>;
  timestamp: string;
}

export interface ClientErrorQueue {
  logError(event: string, payload?: Record<string, unknown>, level?: ClientEventLevel): void;
  readonly pending: readonly ClientErrorEvent[];
}

export interface QueueClock {
  setTimeout(f: () => void, ms: number): unknown;
  now(): Date;
}

const realClock: QueueClock = {
  setTimeout: (f, ms) => setTimeout(f, ms),
  now: () => new Date()
};

export function createClientErrorQueue(
  send: (event: ClientErrorEvent) => Promise<unknown>,
  clock: QueueClock = realClock
): ClientErrorQueue {
  const queue: ClientErrorEvent[] = [];
  let sending = false;
  let timerPending = false;

  const schedule = () => {
    if (timerPending || sending) return;
    timerPending = true;
    clock.setTimeout(() => void flush(), CLIENT_ERROR_SPACING_MS);
  };

  const flush = async () => {
    timerPending = false;
    if (queue.length === 0 || sending) return;
    sending = true;
    const item = queue.shift() as ClientErrorEvent;
    try {
      await send(item);
    } catch (error) {
      if (queue.length < CLIENT_ERROR_QUEUE_MAX) queue.unshift(item);
      logRequestFailure('[clientError] Failed to send error to backend:', error);
    } finally {
      sending = false;
      if (queue.length > 0) schedule();
    }
  };

  return {
    logError(event, payload = {}, level = 'error') {
      if (level === 'notice') console.warn(`[clientError] ${event}`, payload);
      else console.error(`[clientError] ${event}`, payload);
      if (queue.length >= CLIENT_ERROR_QUEUE_MAX) return;
      queue.push({ event, payload, timestamp: clock.now().toISOString() });
      schedule();
    },
    get pending() {
      return queue;
    }
  };
}

/** The echo request for one event; any HTTP answer counts as sent. */
export async function sendToEcho(item: ClientErrorEvent): Promise<void> {
  await signedFetch(apiUrl('/echo'), {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({
      event: item.event,
      log_payload: true,
      payload: { ...item.payload, client_timestamp: item.timestamp }
    })
  });
}

const pageQueue = createClientErrorQueue(sendToEcho);

export function reportClientError(
  event: string,
  payload: Record<string, unknown> = {},
  level: ClientEventLevel = 'error'
): void {
  pageQueue.logError(event, payload, level);
}
