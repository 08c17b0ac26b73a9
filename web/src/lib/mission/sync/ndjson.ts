// Newline-delimited JSON answers read chunk by chunk, UTF-8 decoded across chunk borders.
import type { StallGuard } from '../../requests/deadline';

export const BODY_NOT_READABLE = 'Response body is not readable';

/**
 * Hands each complete line of the body to onLine (awaited before reading on), then
 * the unfinished remainder with last = true. Each read is watched by the guard when
 * one is given. On failure the stream is cancelled and the failure passed on.
 */
export async function readBodyLines(
  response: Response,
  onLine: (line: string, last: boolean) => Promise<void> | void,
  guard?: StallGuard
): Promise<void> {
  const body = response.body;
  if (!body || typeof body.getReader !== 'function') throw new Error(BODY_NOT_READABLE);
  const reader = body.getReader();
  const decoder = new TextDecoder('utf-8');
  let rest = '';
  try {
    for (;;) {
      const read = reader.read();
      const { done, value } = await (guard ? guard.watch(read, 'body') : read);
      if (done) break;
      rest += decoder.decode(value, { stream: true });
      let at: number;
      while ((at = rest.indexOf('\n')) !== -1) {
        const line = rest.slice(0, at);
        rest = rest.slice(at + 1);
        await onLine(line, false);
      }
    }
    rest += decoder.decode();
    await onLine(rest, true);
  } catch (error) {
    try {
      await reader.cancel(error);
    } catch {
      // the cancel's own failure does not matter
    }
    throw error;
  } finally {
    try {
      reader.releaseLock();
    } catch {
      // released already
    }
  }
}

/** Reads the body's JSON lines into consumer; a line that is not JSON is logged and skipped. */
export async function parseNDJSON(
  response: Response,
  consumer: (value: unknown) => void,
  guard?: StallGuard
): Promise<void> {
  await readBodyLines(
    response,
    (line, last) => {
      if (line.trim() === '') return;
      let value: unknown;
      try {
        value = JSON.parse(line);
      } catch (error) {
        console.warn(
          last
            ? '[parseNDJSON] Failed to parse final line:'
            : '[parseNDJSON] Failed to parse line:',
          line,
          error
        );
        return;
      }
      consumer(value);
    },
    guard
  );
}

/** Reads the whole body as text under the guard's watch. */
export async function readBodyText(response: Response, guard?: StallGuard): Promise<string> {
  let text = '';
  await readBodyLines(response, (line, last) => void (text += last ? line : `${line}\n`), guard);
  return text;
}
