import { createHash } from 'node:crypto';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  AccessRevokedError,
  LoginUnknownError,
  MissionApi,
  UnparseableChange,
  UploadError,
  type SignedFetchInit
} from '../../src/lib/mission/sync/missionApi';
import { parseNDJSON } from '../../src/lib/mission/sync/ndjson';
import {
  DocumentRevocations,
  DocumentScopes,
  keepScopeFresh,
  type ChannelLike
} from '../../src/lib/mission/sync/revocations';
import type { CommittedChange } from '../../src/lib/mission/sync/store';

const DOC = '11111111-2222-4333-8444-555555555555';

function streamOf(chunks: (string | Uint8Array)[]): ReadableStream<Uint8Array> {
  const enc = new TextEncoder();
  return new ReadableStream({
    start(c) {
      for (const chunk of chunks) c.enqueue(typeof chunk === 'string' ? enc.encode(chunk) : chunk);
      c.close();
    }
  });
}
const answer = (
  status: number,
  chunks: (string | Uint8Array)[] = [],
  headers: Record<string, string> = {}
) => new Response(status === 204 ? null : streamOf(chunks), { status, headers });

type Call = { url: string; init: SignedFetchInit };
function api(
  responses: (Response | Error)[],
  extra: Partial<ConstructorParameters<typeof MissionApi>[0]> = {}
) {
  const calls: Call[] = [];
  const fetch = vi.fn(async (url: string, init: SignedFetchInit = {}) => {
    calls.push({ url, init });
    const next = responses.shift();
    if (!next) throw new Error('no more answers');
    if (next instanceof Error) throw next;
    return next;
  });
  return {
    calls,
    api: new MissionApi({ fetch, apiUrl: (p) => `https://api.test/api${p}`, ...extra })
  };
}

const line = (seq: number, patches = 1) =>
  JSON.stringify({
    seq,
    request_id: `r${seq}`,
    change_at: 't',
    patches: Array.from({ length: patches }, (_, i) => ({
      object_id: 'o',
      object_type: 'mapobject',
      op: 'add',
      path: `/p${i}`,
      value: i
    }))
  }) + '\n';

beforeEach(() => {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'log').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe('parseNDJSON', () => {
  it('decodes characters split across chunks and skips a bad line', async () => {
    const bytes = new TextEncoder().encode('{"name":"Røykdykker 🚒"}\nnot json\n\n{"n":2}');
    // Split inside "ø" (2 bytes) and inside the fire engine (4 bytes).
    const at1 = bytes.indexOf(0xc3) + 1;
    const at2 = bytes.indexOf(0xf0) + 2;
    const chunks = [bytes.slice(0, at1), bytes.slice(at1, at2), bytes.slice(at2)];
    const values: unknown[] = [];
    await parseNDJSON(answer(200, chunks), (v) => values.push(v));
    expect(values).toEqual([{ name: 'Røykdykker 🚒' }, { n: 2 }]);
    expect(console.warn).toHaveBeenCalledWith(
      '[parseNDJSON] Failed to parse line:',
      'not json',
      expect.any(SyntaxError)
    );
  });
  it('reports a bad final line and fails on a body that cannot be read', async () => {
    await parseNDJSON(answer(200, ['{"a":1}\n{"b"']), () => {});
    expect(console.warn).toHaveBeenCalledWith(
      '[parseNDJSON] Failed to parse final line:',
      '{"b"',
      expect.any(SyntaxError)
    );
    await expect(parseNDJSON(new Response(null), () => {})).rejects.toThrow(
      'Response body is not readable'
    );
  });
});

describe('getChanges', () => {
  it('requests after the cursor and hands the lines over in batches', async () => {
    const body = Array.from({ length: 100 }, (_, i) => line(i + 1, 25)).join('');
    const { api: a, calls } = api([
      answer(200, [body.slice(0, 777), body.slice(777)], { 'Quorbel-Document-Scope': 'r' })
    ]);
    const batches: CommittedChange[][] = [];
    const result = await a.getChanges(DOC, 7, async (b) => void batches.push(b));
    expect(result).toEqual({ scope: 'r' });
    expect(calls[0]!.url).toBe(
      `https://api.test/api/change?document_id=${DOC}&last_seq=7&limit=100`
    );
    expect(calls[0]!.init.skipDeadline).toBe(true);
    expect(calls[0]!.init.stallGuard?.request).toBe('GET /api/change');
    expect(batches.map((b) => b.length)).toEqual([40, 40, 20]);
    expect(batches.flat().map((c) => c.seq)).toEqual(Array.from({ length: 100 }, (_, i) => i + 1));
  });
  it('calls back once for an empty answer and takes "rw" without the header', async () => {
    const { api: a } = api([
      answer(200, []),
      answer(200, [line(1)], { 'Quorbel-Document-Scope': 'w' })
    ]);
    const batches: CommittedChange[][] = [];
    expect(await a.getChanges(DOC, 0, async (b) => void batches.push(b))).toEqual({ scope: 'rw' });
    expect(batches).toEqual([[]]);
    expect(console.warn).toHaveBeenCalledWith(
      "[getChanges] Missing or unexpected Quorbel-Document-Scope header (got null); falling back to 'rw'"
    );
    await a.getChanges(DOC, 0, async () => {});
    expect(console.warn).toHaveBeenCalledWith(
      `[getChanges] Missing or unexpected Quorbel-Document-Scope header (got "w"); falling back to 'rw'`
    );
  });
  it('fails on a bad line, keeping the batches handed over before it', async () => {
    const good = Array.from({ length: 1000 }, (_, i) => line(i + 1)).join('');
    const { api: a } = api([
      answer(200, [good, 'x'.repeat(300) + '\n', line(1001)], { 'Quorbel-Document-Scope': 'rw' })
    ]);
    const seen: number[] = [];
    const failure = await a
      .getChanges(DOC, 0, async (b) => void seen.push(b.length))
      .catch((e: Error) => e);
    expect(seen).toEqual([1000]);
    expect((failure as Error).message).toBe(`Unparseable change from backend: ${'x'.repeat(200)}`);
    expect((failure as Error).cause).toBeInstanceOf(SyntaxError);
  });
  it.each([
    ['null', 'a change must be a JSON object'],
    ['[1]', 'a change must be a JSON object'],
    ['{"seq":1.5,"request_id":"r","change_at":"t","patches":[]}', 'seq is not a safe integer'],
    ['{"seq":"2","request_id":"r","change_at":"t","patches":[]}', 'seq is not a safe integer'],
    [
      '{"seq":9007199254740992,"request_id":"r","change_at":"t","patches":[]}',
      'seq is not a safe integer'
    ],
    ['{"request_id":"r","change_at":"t","patches":[]}', 'seq is not a safe integer'],
    ['{"seq":2,"request_id":"r","change_at":"t"}', 'patches is not an array'],
    ['{"seq":2,"request_id":"r","change_at":"t","patches":{"0":{}}}', 'patches is not an array'],
    ['{"seq":2,"request_id":"r","change_at":"t","patches":"[]"}', 'patches is not an array'],
    ['{"seq":2,"request_id":"r","change_at":"t","patches":[null]}', 'a patch is not a JSON object'],
    ['{"seq":2,"request_id":"r","change_at":"t","patches":[{},[]]}', 'a patch is not a JSON object']
  ])('fails on the line %s as an unparseable change (%s)', async (bad, reason) => {
    const { api: a } = api([
      answer(200, [line(1), bad + '\n', line(3)], { 'Quorbel-Document-Scope': 'rw' })
    ]);
    const seen: CommittedChange[][] = [];
    const failure = (await a
      .getChanges(DOC, 0, async (b) => void seen.push(b))
      .catch((e: unknown) => e)) as Error;
    expect(failure).toBeInstanceOf(UnparseableChange);
    expect(failure.message).toBe(`Unparseable change from backend: ${bad}`);
    expect(failure.cause).toEqual(new TypeError(reason));
    expect(seen).toEqual([]);
  });
  it('fails with AccessRevokedError on 403 and the HTTP error otherwise', async () => {
    const forbidden = answer(403, ['no access']);
    const { api: a } = api([forbidden, answer(500, ['boom'])]);
    await expect(a.getChanges(DOC, 0, async () => {})).rejects.toEqual(new AccessRevokedError(DOC));
    expect(forbidden.bodyUsed).toBe(true);
    await expect(a.getChanges(DOC, 0, async () => {})).rejects.toThrow('HTTP 500: boom');
  });
});

describe('postChanges', () => {
  const body = { document_id: DOC, changes: [{ request_id: 'r', patches: [] }] };
  it('sends the changes under a stall guard and reads a 403 body before failing', async () => {
    const forbidden = answer(403, ['gone']);
    const { api: a, calls } = api([answer(200, ['{"ok":true}']), forbidden]);
    expect(await a.postChanges(body)).toEqual({ ok: true });
    expect(calls[0]!.init).toMatchObject({
      method: 'POST',
      skipDeadline: true,
      body: JSON.stringify(body)
    });
    expect(calls[0]!.init.stallGuard?.request).toBe('POST /api/change');
    await expect(a.postChanges(body)).rejects.toBeInstanceOf(AccessRevokedError);
    expect(forbidden.bodyUsed).toBe(true);
  });
  it('logs the sizes of a 413', async () => {
    const { api: a } = api([answer(413, ['too big'])]);
    await expect(a.postChanges(body)).rejects.toThrow('HTTP 413: too big');
    expect(console.warn).toHaveBeenCalledWith(
      `[postChanges] 413 Request Entity Too Large: bodyBytes=${JSON.stringify(body).length} changes=1 patches=0 document_id=${DOC}`
    );
  });
});

describe('the other paths', () => {
  it('reads the tenant, a 403 as forbidden and a 503 as ServerError', async () => {
    const { api: a } = api([
      answer(200, ['{"tenant_id":"t","country":"NO"}']),
      answer(403),
      answer(503),
      new Response('', { status: 404, statusText: 'Not Found' })
    ]);
    expect(await a.getTenantInfo()).toEqual({ forbidden: false, tenant_id: 't', country: 'NO' });
    expect(await a.getTenantInfo()).toEqual({ forbidden: true });
    await expect(a.getTenantInfo()).rejects.toThrow('GET /api/tenant: server error 503');
    await expect(a.getTenantInfo()).rejects.toThrow('Failed to get tenant info: Not Found');
  });
  it.each([
    ['credential_not_found', LoginUnknownError],
    ['signature_invalid', LoginUnknownError],
    ['signature_input_invalid', Error],
    ['', Error]
  ])('reads a 401 "%s" on the tenant as %o', async (authError, kind) => {
    const headers = authError ? { 'X-Auth-Error': authError } : undefined;
    const { api: a } = api([
      new Response('', { status: 401, statusText: 'Unauthorized', headers })
    ]);
    const failure = await a.getTenantInfo().catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(kind);
    expect((failure as Error).message).toBe(
      kind === LoginUnknownError
        ? `Failed to get tenant info: the backend does not know this device's login (${authError})`
        : 'Failed to get tenant info: Unauthorized'
    );
  });
  it('lists missions, losing a bad line', async () => {
    const { api: a } = api([answer(200, ['{"document_id":"a"}\n{bad\n{"document_id":"b"}\n'])]);
    expect(await a.listMissions()).toEqual([{ document_id: 'a' }, { document_id: 'b' }]);
  });
  it('answers false for a device without tenants and maps the resources', async () => {
    const { api: a, calls } = api([
      answer(200, ['{"user":{}}']),
      answer(200, ['{"user":{"tenants":[{"scopes":["read"]},{"scopes":["admin"]}]}}']),
      answer(200, [
        '{"resources":[{"resource_group_name":"G","callsign":"C1","map_object_type":"engine"}]}'
      ]),
      answer(200, ['{"suggestions":[{"type":"t","captions":["a"]}]}']),
      answer(204)
    ]);
    expect(await a.isTenantAdmin()).toBe(false);
    expect(await a.isTenantAdmin()).toBe(true);
    expect(await a.getResources()).toEqual([
      { resourceGroupName: 'G', callsign: 'C1', objectType: 'engine' }
    ]);
    expect(await a.getObjectNameSuggestions()).toEqual(new Map([['t', ['a']]]));
    await a.unstarTenant('t 1', 'o/2');
    expect(calls[4]!.url).toBe('https://api.test/api/tenants/t%201/starred/o%2F2');
    expect(calls[4]!.init.method).toBe('DELETE');
  });
});

describe('uploadBlob', () => {
  const blob = new Blob(['photo'], { type: 'image/jpeg' });
  const uploadUrl = () => answer(200, ['{"uploadUrl":"https://storage.test/put?sig=1"}']);
  it('retries transient storage failures after 1000 and 2000 ms', async () => {
    const waits: number[] = [];
    const stored = [
      new Response('', { status: 500 }),
      new Response('', { status: 500 }),
      new Response('', { status: 200 })
    ];
    const plainFetch = vi.fn(async () => stored.shift()!);
    const { api: a, calls } = api([uploadUrl(), uploadUrl(), uploadUrl()], {
      plainFetch: plainFetch as unknown as typeof fetch,
      sleep: async (ms) => void waits.push(ms)
    });
    await a.uploadBlob(blob, 'k/1', undefined);
    expect(waits).toEqual([1000, 2000]);
    expect(JSON.parse(calls[0]!.init.body!)).toEqual({
      objectKey: 'k/1',
      contentType: 'image/jpeg'
    });
    expect(plainFetch).toHaveBeenCalledWith(
      'https://storage.test/put?sig=1',
      expect.objectContaining({ method: 'PUT', headers: { 'Content-Type': 'image/jpeg' } })
    );
  });
  it('fails at once on a 403 of the upload-address request', async () => {
    const { api: a } = api([answer(403)], { sleep: async () => {} });
    const failure = await a.uploadBlob(blob, 'k', undefined).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(UploadError);
    expect(failure).toMatchObject({
      message: 'Failed to get upload URL: 403',
      status: 403,
      transient: false
    });
  });
  it('stops with the abort reason', async () => {
    const controller = new AbortController();
    controller.abort(new Error('stop'));
    const { api: a } = api([]);
    await expect(a.uploadBlob(blob, 'k', controller.signal)).rejects.toThrow('stop');
  });
});

describe('blobNamesFor and backendLog', () => {
  it('names a photo by its time and digest', async () => {
    const { api: a } = api([], { now: () => new Date(Date.UTC(2025, 2, 4, 5, 6, 7, 890)) });
    const digest = createHash('sha256').update('photo').digest('hex').slice(0, 56);
    expect(await a.blobNamesFor('p', new Blob(['photo']))).toEqual({
      original: `p/20250304-050607-${digest}`,
      medium: `p/medium-20250304-050607-${digest}`,
      thumbnail: `p/thumb-20250304-050607-${digest}`
    });
  });
  it('sends at once and redacts share-link tokens', async () => {
    const { api: a, calls } = api([answer(200)]);
    a.backendLog('join.failed', { link_token: 'secret', url: 'https://app.test/join/secret2?x=1' });
    expect(console.log).toHaveBeenCalledWith('[backendLog]', 'join.failed', {
      link_token: '[redacted]',
      url: 'https://app.test/join/[redacted]?x=1'
    });
    expect(calls[0]!.url).toBe('https://api.test/api/echo');
    expect(calls[0]!.init.body).not.toContain('secret');
  });
});

function hub() {
  const members: { name: string; listeners: ((e: MessageEvent) => void)[] }[] = [];
  const posted: unknown[] = [];
  return {
    posted,
    factory: (name: string): ChannelLike => {
      const me = { name, listeners: [] as ((e: MessageEvent) => void)[] };
      members.push(me);
      return {
        postMessage: (data) => {
          posted.push(data);
          for (const m of members)
            if (m !== me && m.name === name)
              m.listeners.forEach((l) => l({ data } as MessageEvent));
        },
        addEventListener: (_t, l) => me.listeners.push(l),
        close: () => {}
      };
    }
  };
}

describe('revocations and scopes', () => {
  it('posts once per change and follows the other pages', () => {
    const h = hub();
    const a = new DocumentRevocations(h.factory);
    const b = new DocumentRevocations(h.factory);
    a.markRevoked(DOC);
    a.markRevoked(DOC);
    a.markRestored('other');
    expect(h.posted).toEqual([{ kind: 'revoked', documentId: DOC }]);
    expect(b.isRevoked(DOC)).toBe(true);
    b.markRestored(DOC);
    expect(a.isRevoked(DOC)).toBe(false);
    expect(h.posted.length).toBe(2);
  });
  it('replaces the scope map only when the value differs', () => {
    const scopes = new DocumentScopes();
    const seen: unknown[] = [];
    scopes.subscribe((m) => seen.push(m));
    scopes.set(DOC, 'r');
    const first = scopes.scopes;
    scopes.set(DOC, 'r');
    expect(scopes.scopes).toBe(first);
    scopes.set(DOC, 'rw');
    expect(seen.length).toBe(3);
    expect(scopes.get(DOC)).toBe('rw');
  });
  it('keeps a shown scope fresh at once, on focus and when visible; a failed read keeps the value', async () => {
    const scopes = new DocumentScopes();
    const handlers = new Map<string, () => void>();
    const target = {
      addEventListener: (t: string, f: () => void) => handlers.set(t, f),
      removeEventListener: (t: string) => handlers.delete(t),
      visibilityState: 'visible'
    };
    const answers: (string | Error)[] = ['r', new Error('idb'), 'rw'];
    const read = vi.fn(async () => {
      const next = answers.shift()!;
      if (next instanceof Error) throw next;
      return next as 'r' | 'rw';
    });
    const stop = keepScopeFresh(DOC, read, scopes, {
      window: target as never,
      document: target as never
    });
    await vi.waitFor(() => expect(scopes.get(DOC)).toBe('r'));
    handlers.get('focus')!();
    await vi.waitFor(() =>
      expect(console.warn).toHaveBeenCalledWith(
        'Failed to refresh document scope from IDB:',
        expect.any(Error)
      )
    );
    expect(scopes.get(DOC)).toBe('r');
    handlers.get('visibilitychange')!();
    await vi.waitFor(() => expect(scopes.get(DOC)).toBe('rw'));
    stop();
    expect(handlers.size).toBe(0);
  });
});
