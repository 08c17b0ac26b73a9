// Properties of the change feed's reader (getChanges over NDJSON), of the listing's
// NDJSON reader, and of storing a downloaded batch whatever seqs it carries.
import fc from 'fast-check';
import { runs } from './runs';
import { IDBFactory, IDBKeyRange } from 'fake-indexeddb';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  AccessRevokedError,
  HttpError,
  MissionApi,
  UnparseableChange
} from '../../../src/lib/mission/sync/missionApi';
import { parseNDJSON } from '../../../src/lib/mission/sync/ndjson';
import { LocalStore, type CommittedChange } from '../../../src/lib/mission/sync/store';

const DOC = '11111111-2222-4333-8444-555555555555';

beforeEach(() => {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

/** A body delivered in the given chunks of its UTF-8 bytes. */
function chunked(text: string, cuts: number[]): ReadableStream<Uint8Array> {
  const bytes = new TextEncoder().encode(text);
  const at = [...new Set(cuts.map((c) => c % (bytes.length + 1)))].sort((a, b) => a - b);
  const parts: Uint8Array[] = [];
  let from = 0;
  for (const cut of [...at, bytes.length]) {
    parts.push(bytes.slice(from, cut));
    from = cut;
  }
  return new ReadableStream({
    start(controller) {
      for (const part of parts) controller.enqueue(part);
      controller.close();
    }
  });
}

const apiAnswering = (body: () => ReadableStream<Uint8Array> | string, status = 200) =>
  new MissionApi({
    apiUrl: (path) => `https://api.test/api${path}`,
    fetch: async () => new Response(body(), { status, headers: { 'Quorbel-Document-Scope': 'rw' } })
  });

const patchArb = fc.record({
  object_id: fc.string(),
  object_type: fc.constantFrom('mapobject', 'drawing', 'mapsettings'),
  op: fc.constantFrom('add', 'remove', 'replace'),
  path: fc.string({ unit: 'grapheme' }),
  value: fc.jsonValue()
});
const changesArb = fc
  .array(
    fc.record({
      request_id: fc.string({ unit: 'grapheme' }),
      change_at: fc.string(),
      patches: fc.array(patchArb, { maxLength: 3 })
    }),
    { maxLength: 8 }
  )
  .map((list) => list.map((c, i) => ({ seq: i + 1, ...c }) as CommittedChange));
/** What a change is once it went through JSON (-0 becomes 0 and the like). */
const asJson = <T>(value: T): T => JSON.parse(JSON.stringify(value));

async function read(api: MissionApi, after = 0) {
  const handed: CommittedChange[][] = [];
  const result = await api.getChanges(DOC, after, async (batch) => void handed.push(batch));
  return { handed, result };
}

describe('the change feed reader', () => {
  it('reads the same changes however the body is split, with blank lines, CRLF or no final line feed', async () => {
    await fc.assert(
      fc.asyncProperty(
        changesArb,
        fc.array(fc.nat(), { maxLength: 12 }),
        fc.constantFrom('\n', '\r\n', '\n\n'),
        fc.boolean(),
        async (changes, cuts, eol, finalEol) => {
          const lines = changes.map((c) => JSON.stringify(c));
          const text = lines.join(eol) + (finalEol && lines.length > 0 ? eol : '');
          const { handed, result } = await read(apiAnswering(() => chunked(text, cuts)));
          expect(result.scope).toBe('rw');
          expect(handed.flat()).toEqual(asJson(changes));
          // The callback runs at least once per answer, with an empty list when nothing came.
          expect(handed.length).toBeGreaterThanOrEqual(1);
        }
      ),
      { numRuns: runs(150) }
    );
  });

  it('fails only with UnparseableChange on a bad line, after handing over exactly the changes before it', async () => {
    const badLine = fc.oneof(
      fc.string({ unit: 'binary' }).filter((s) => !s.includes('\n')),
      fc.jsonValue().map((v) => JSON.stringify(v)),
      fc.constantFrom(
        '{"seq":1.5,"patches":[]}',
        '{"seq":"1","patches":[]}',
        '{"seq":1}',
        '[]',
        'null'
      )
    );
    await fc.assert(
      fc.asyncProperty(
        changesArb,
        fc.nat(),
        badLine,
        fc.array(fc.nat(), { maxLength: 6 }),
        async (changes, at, bad, cuts) => {
          const lines = changes.map((c) => JSON.stringify(c));
          const position = at % (lines.length + 1);
          lines.splice(position, 0, bad);
          const handed: CommittedChange[][] = [];
          const api = apiAnswering(() => chunked(lines.join('\n'), cuts));
          let failure: unknown;
          try {
            await api.getChanges(DOC, 0, async (batch) => void handed.push(batch));
          } catch (error) {
            failure = error;
          }
          // Whatever the reader made of the line, it is one of two things.
          if (failure === undefined) {
            expect(handed.flat().length).toBe(changes.length + (bad.trim() === '' ? 0 : 1));
          } else {
            expect(failure).toBeInstanceOf(UnparseableChange);
            expect((failure as Error).message).toBe(
              `Unparseable change from backend: ${bad.slice(0, 200)}`
            );
            // Batches are handed over at 1000 changes: what went before is a prefix.
            const before = asJson(changes.slice(0, position));
            expect(handed.flat()).toEqual(before.slice(0, handed.flat().length));
          }
        }
      ),
      { numRuns: runs(200) }
    );
  });

  it('answers any refusal as AccessRevokedError (403) or "HTTP <status>: <body>", whatever the body bytes', async () => {
    await fc.assert(
      fc.asyncProperty(
        // A 304 answer has no body to read.
        fc.integer({ min: 300, max: 599 }).filter((s) => s !== 304),
        fc.uint8Array({ maxLength: 64 }),
        async (status, bytes) => {
          const api = new MissionApi({
            apiUrl: (path) => `https://api.test/api${path}`,
            fetch: async () => new Response(bytes, { status })
          });
          const text = new TextDecoder().decode(bytes);
          const failure = await api.getChanges(DOC, 0, async () => {}).catch((e: unknown) => e);
          if (status === 403) expect(failure).toBeInstanceOf(AccessRevokedError);
          else {
            expect(failure).toBeInstanceOf(HttpError);
            expect((failure as HttpError).message).toBe(`HTTP ${status}: ${text}`);
          }
          const posted = await api
            .postChanges({ document_id: DOC, changes: [] })
            .catch((e: unknown) => e);
          if (status === 403) expect(posted).toBeInstanceOf(AccessRevokedError);
          else expect((posted as HttpError).message).toBe(`HTTP ${status}: ${text}`);
        }
      ),
      { numRuns: runs(150) }
    );
  });
});

describe("the listing's NDJSON reader", () => {
  it('hands over every JSON line however split, skipping the lines that are not JSON', async () => {
    await fc.assert(
      fc.asyncProperty(
        fc.array(
          fc.oneof(
            fc.jsonValue().map((v) => ({ line: JSON.stringify(v), value: asJson(v) as unknown })),
            fc
              .string({ unit: 'grapheme' })
              .filter((s) => !s.includes('\n') && !s.includes('\r'))
              .map((line) => {
                try {
                  return { line, value: JSON.parse(line) as unknown };
                } catch {
                  return { line, value: undefined };
                }
              })
          ),
          { maxLength: 10 }
        ),
        fc.array(fc.nat(), { maxLength: 10 }),
        async (lines, cuts) => {
          const text = lines.map((l) => l.line).join('\n');
          const got: unknown[] = [];
          await parseNDJSON(new Response(chunked(text, cuts)), (v) => void got.push(v));
          const expected = lines
            .filter((l) => l.line.trim() !== '' && l.value !== undefined)
            .map((l) => l.value);
          expect(got).toEqual(expected);
        }
      ),
      { numRuns: runs(150) }
    );
  });
});

describe('storing a downloaded batch', () => {
  it('stores all of a batch or none of it, and never moves the cursor back, whatever its seqs', async () => {
    await fc.assert(
      fc.asyncProperty(
        fc.integer({ min: 0, max: 5 }),
        fc.array(fc.tuple(fc.integer({ min: -1, max: 9 }), fc.integer({ min: 0, max: 2 })), {
          minLength: 1,
          maxLength: 6
        }),
        async (cursor, seqs) => {
          const store = new LocalStore({
            indexedDB: () => new IDBFactory(),
            keyRange: IDBKeyRange,
            reportClientError: () => {}
          });
          await store.updateState(DOC, { lastSeq: cursor });
          const batch: CommittedChange[] = seqs.map(([seq, variant]) => ({
            seq,
            request_id: `r${seq}`,
            change_at: 't',
            patches: [
              { object_id: 'o', object_type: 'mapobject', op: 'add', path: '/v', value: variant }
            ]
          }));
          const stored = await store.processBackendChanges(DOC, cursor, batch).then(
            () => true,
            () => false
          );
          const rows = await store.queryCommittedPatches(DOC, -1);
          const state = await store.getState(DOC);
          if (!stored) {
            expect(rows).toEqual([]);
            expect(state.lastSeq).toBe(cursor);
            return;
          }
          expect(batch.every((c) => c.seq > cursor)).toBe(true);
          expect(state.lastSeq).toBe(Math.max(...batch.map((c) => c.seq)));
          // One row per seq: a repeated seq is the same change again, or the batch fails.
          const bySeq = new Map(rows.map((r) => [r.seq, r.value]));
          expect(bySeq.size).toBe(rows.length);
          for (const change of batch) expect(bySeq.get(change.seq)).toBe(change.patches[0]!.value);
          store.close();
        }
      ),
      { numRuns: runs(120) }
    );
  });
});
