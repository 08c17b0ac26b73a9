// Properties of the share-link tokens (the "/join/" path and its redaction) and of
// the readers of the backend's error bodies.
import fc from 'fast-check';
import { runs } from './runs';
import { describe, expect, it } from 'vitest';
import { answerOf } from '../../../src/lib/admin/adminApi';
import { refusalError } from '../../../src/lib/auth/enrollment';
import { HttpError, MissionApi } from '../../../src/lib/mission/sync/missionApi';
import { joinPath, redactShareTokens, redactText } from '../../../src/lib/mission/sync/redact';

// "." and ".." are dot segments that every URL reader removes: no path can carry them.
const tokenArb = fc
  .string({ unit: 'grapheme', minLength: 1 })
  .filter((t) => t !== '.' && t !== '..');

describe('share-link tokens', () => {
  it('ride in one path segment that the route reads back as the token', () => {
    fc.assert(
      fc.property(tokenArb, (token) => {
        const url = new URL(`https://app.test${joinPath(token)}`);
        const segments = url.pathname.split('/');
        expect(segments.length).toBe(3);
        expect(segments[1]).toBe('join');
        expect(decodeURIComponent(segments[2]!)).toBe(token);
        expect(url.search + url.hash).toBe('');
      }),
      { numRuns: runs(500) }
    );
  });

  it('never reach a log line, in a URL of any text or in a member of any value', () => {
    fc.assert(
      fc.property(tokenArb, fc.string(), fc.string(), (token, before, after) => {
        const path = joinPath(token);
        const line = redactText(`${before} https://app.test${path}?x=1 ${after}`);
        expect(line).toBe(
          `${redactText(before)} https://app.test/join/[redacted]?x=1 ${redactText(after)}`
        );
        const value = redactShareTokens({ link_token: token, nested: [{ token }, path] });
        expect(value).toEqual({
          link_token: '[redacted]',
          nested: [{ token: '[redacted]' }, '/join/[redacted]']
        });
      }),
      { numRuns: runs(500) }
    );
  });
});

describe("the backend's error bodies", () => {
  const bodyArb = fc.oneof(
    fc.string({ unit: 'binary' }),
    fc.jsonValue().map((v) => JSON.stringify(v)),
    fc
      .record({ message: fc.oneof(fc.string(), fc.jsonValue()), _status: fc.jsonValue() })
      .map((v) => JSON.stringify(v))
  );

  it('reach the admin pages as an object with the real status, whatever the body', () => {
    fc.assert(
      fc.property(fc.integer({ min: 100, max: 599 }), bodyArb, (status, text) => {
        const answer = answerOf(status, text);
        expect(answer._status).toBe(status);
        let parsed: unknown;
        try {
          parsed = JSON.parse(text);
        } catch {
          parsed = undefined;
        }
        if (text === '') expect(answer).toEqual({ _status: status });
        else if (parsed && typeof parsed === 'object' && !Array.isArray(parsed))
          expect(answer).toEqual({ ...(parsed as object), _status: status });
        else expect(answer).toEqual({ error: text, _status: status });
      }),
      { numRuns: runs(500) }
    );
  });

  it("become the refusal's message, HTTP <status> or Unknown error during sign-in", async () => {
    await fc.assert(
      fc.asyncProperty(
        fc.integer({ min: 400, max: 599 }),
        fc.oneof(
          bodyArb.map((t) => new TextEncoder().encode(t)),
          fc.uint8Array({ maxLength: 40 })
        ),
        async (status, bytes) => {
          const error = await refusalError(new Response(bytes, { status }));
          let parsed: unknown;
          try {
            parsed = JSON.parse(new TextDecoder().decode(bytes));
          } catch {
            expect(error.message).toBe('Unknown error');
            return;
          }
          const message = (parsed as { message?: unknown } | null)?.message;
          expect(error.message).toBe(typeof message === 'string' ? message : `HTTP ${status}`);
        }
      ),
      { numRuns: runs(300) }
    );
  });

  it('of a refused share-link claim carry no token', async () => {
    await fc.assert(
      fc.asyncProperty(fc.integer({ min: 400, max: 599 }), tokenArb, async (status, token) => {
        const api = new MissionApi({
          apiUrl: (path) => `https://api.test/api${path}`,
          fetch: async () =>
            new Response(`no link https://app.test${joinPath(token)} here`, { status })
        });
        const error = await api.claimShareLink(token).catch((e: unknown) => e);
        expect(error).toBeInstanceOf(HttpError);
        expect((error as Error).message).toBe(
          `HTTP ${status}: no link https://app.test/join/[redacted] here`
        );
      }),
      { numRuns: runs(200) }
    );
  });
});
