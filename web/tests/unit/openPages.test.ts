import { describe, expect, it, vi } from 'vitest';

vi.mock('$app/navigation', () => ({ goto: vi.fn() }));
const { isValidDemoEmail, DemoVisit } = await import('#lib/open/gatherEmail');
const { approveOutcome, lookUpAccessRequest, lookupOutcome, requestedAt } =
  await import('#lib/open/adminAccess');

describe('demo e-mail validity', () => {
  it.each([
    ['kari@example.no', true],
    ['  kari@example.no  ', true],
    ['a@b@Example.COM', true],
    ['kari@sub.example.museum', true],
    ['@example.no', false],
    ['kari@example', false],
    ['kari@example.n', false],
    ['kari@example..no', false],
    ['kari@.no', false],
    ['kari@example.n0', false],
    ['kari@example.nø', false],
    ['', false]
  ])('%j → %s', (address, valid) => {
    expect(isValidDemoEmail(address)).toBe(valid);
  });
});

function visitEnv(prefs: boolean, record: boolean) {
  const calls: string[] = [];
  const env = {
    hasPrefs: async () => prefs,
    savePrefs: async (e: string, c: boolean) => calls.push(`save ${JSON.stringify(e)} ${c}`),
    startDemo: async (area: string) => (calls.push(`start ${area}`), 'tok'),
    hasAnyRecord: async () => record,
    registerGuestDevice: async (t: string) => calls.push(`register ${t}`),
    openEcho: async (b: unknown) => calls.push(`open-echo ${JSON.stringify(b)}`),
    apiEcho: async (b: unknown) => calls.push(`api-echo ${JSON.stringify(b)}`),
    go: async (p: string) => void calls.push(`go ${p}`)
  };
  return { env, calls };
}

describe('demo visit', () => {
  it('a single-letter top-level domain stores and sends consent false', async () => {
    const { env, calls } = visitEnv(false, false);
    const visit = new DemoVisit('oslo', env, 'trace-1');
    expect(await visit.open()).toBe('form');
    await visit.start(' kari@example.n ', true);
    expect(calls).toEqual([
      'open-echo {"event":"demo-wizard-shown","trace_id":"trace-1","payload":{}}',
      'save "kari@example.n" false',
      'start oslo',
      'register tok',
      'api-echo {"event":"new-demo-session","write_to_db":true,"trace_id":"trace-1","payload":{"email":"kari@example.n","marketingConsent":false}}',
      'go /join/tok'
    ]);
  });

  it('a returning device starts at once; a device with any login registers nothing', async () => {
    const returning = visitEnv(true, true);
    expect(await new DemoVisit('bergen', returning.env).open()).toBe('started');
    expect(returning.calls).toEqual(['start bergen', 'go /join/tok']);

    const known = visitEnv(false, true);
    await new DemoVisit('oslo', known.env).start('', true);
    expect(known.calls.some((c) => c.startsWith('register'))).toBe(false);
    expect(known.calls[0]).toBe('save "" false');
  });

  it('a failed start fails the visit, and events never do', async () => {
    const { env } = visitEnv(false, false);
    env.openEcho = async () => {
      throw new TypeError('offline');
    };
    env.startDemo = async () => {
      throw new Error('HTTP 503');
    };
    const visit = new DemoVisit('oslo', env);
    expect(await visit.open()).toBe('form');
    await expect(visit.start('a@b.no', true)).rejects.toThrow('HTTP 503');
  });
});

describe('access approval states', () => {
  const request = {
    expired: false,
    approved: false,
    tenant_name: 'T',
    device_name: 'D',
    ownership: 'shared',
    created_at: '2026-12-16T04:30:00Z'
  };
  it.each([
    [200, request, 'ready'],
    [200, { ...request, approved: true }, 'approved'],
    [204, { ...request, approved: true, expired: true }, 'expired'],
    [404, undefined, 'admin_access_not_found'],
    [403, undefined, 'admin_access_invalid_signature'],
    [500, undefined, 'admin_access_load_error'],
    [410, undefined, 'admin_access_load_error']
  ])('lookup %i → %s', (status, body, want) => {
    const outcome = lookupOutcome(status, body);
    expect(outcome.state === 'error' ? outcome.error : outcome.state).toBe(want);
  });

  it.each([
    [200, 'approved'],
    [410, 'expired'],
    [404, 'admin_access_not_found'],
    [403, 'admin_access_invalid_signature'],
    [500, 'admin_access_approve_error'],
    [409, 'admin_access_approve_error']
  ])('approve %i → %s', (status, want) => {
    const outcome = approveOutcome(status);
    expect(outcome.state === 'error' ? outcome.error : outcome.state).toBe(want);
  });

  it('sends nothing without email or sig, and encodes both', async () => {
    const urls: string[] = [];
    const env = {
      openUrl: (p: string) => `https://api/open${p}`,
      fetch: async (url: string) => {
        urls.push(url);
        return new Response(JSON.stringify(request));
      }
    };
    expect(await lookUpAccessRequest({ uuid: 'u', email: 'a@b.no', sig: '' }, env)).toEqual({
      state: 'error',
      error: 'admin_access_invalid_link'
    });
    expect(urls).toEqual([]);
    await lookUpAccessRequest({ uuid: 'u 1', email: 'a+b@c.no', sig: 's&x=1' }, env);
    expect(urls).toEqual(['https://api/open/admin/access/u%201?email=a%2Bb%40c.no&sig=s%26x%3D1']);
  });

  it('a network failure is the load error', async () => {
    const env = {
      openUrl: (p: string) => p,
      fetch: async () => {
        throw new TypeError('Failed to fetch');
      }
    };
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(await lookUpAccessRequest({ uuid: 'u', email: 'e', sig: 's' }, env)).toEqual({
      state: 'error',
      error: 'admin_access_load_error'
    });
  });

  it('writes the request time in the nb-NO form, an unreadable one as given', () => {
    const at = '2026-03-04T17:05:00Z';
    expect(requestedAt(at)).toBe(
      new Intl.DateTimeFormat('nb-NO', { dateStyle: 'short', timeStyle: 'short' }).format(
        new Date(at)
      )
    );
    expect(requestedAt('yesterday')).toBe('yesterday');
    expect(requestedAt(undefined)).toBe('');
  });
});
