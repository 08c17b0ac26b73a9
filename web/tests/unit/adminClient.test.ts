import { describe, expect, it } from 'vitest';
import { createAdminApi, type AdminFetch } from '../../src/lib/admin/adminApi';
import { AdminStore, isRefused, pickTenant, type AdminMe } from '../../src/lib/admin/store.svelte';
import { headerFor, signInTarget, tenantOfPath } from '../../src/lib/admin/layout';
import { setCurrentLocale } from '../../src/lib/i18n/locale.svelte';

const A = '11111111-1111-4111-8111-111111111111';
const B = '22222222-2222-4222-8222-222222222222';

describe('adminApi answers', () => {
  const api = (status: number, body: string | null, sent: unknown[] = []) =>
    createAdminApi(
      (async (url, init) => {
        sent.push({ url, ...init });
        return new Response(body, { status });
      }) as AdminFetch,
      (path) => `https://api.test/admin-api${path}`
    );

  it.each([
    ['204 without body', 204, null, { _status: 204 }],
    ['200 JSON', 200, '{"users":[]}', { users: [], _status: 200 }],
    ['502 plain text', 502, 'Bad gateway', { error: 'Bad gateway', _status: 502 }],
    ['409 JSON', 409, '{"error":"taken"}', { error: 'taken', _status: 409 }],
    ['200 JSON that is no object', 200, '[1]', { error: '[1]', _status: 200 }]
  ])('%s', async (_name, status, body, expected) => {
    expect(await api(status, body).get('/me')).toEqual(expected);
  });

  it('sends JSON with its content type on every method, a body only when given', async () => {
    const sent: any[] = [];
    const client = api(200, '{}', sent);
    await client.get('/me');
    await client.del('/x');
    await client.put('/y', { a: 1 });
    expect(sent.map((s) => [s.method, s.url, s.headers['Content-Type'], s.body])).toEqual([
      ['GET', 'https://api.test/admin-api/me', 'application/json', undefined],
      ['DELETE', 'https://api.test/admin-api/x', 'application/json', undefined],
      ['PUT', 'https://api.test/admin-api/y', 'application/json', '{"a":1}']
    ]);
  });

  it('rejects only when the signed fetch does', async () => {
    const client = createAdminApi(
      async () => {
        throw new Error('offline');
      },
      (path) => path
    );
    await expect(client.get('/me')).rejects.toThrow('offline');
  });
});

describe('loadAdminMe', () => {
  it('keeps the answer of the load started last, whatever order they arrive in', async () => {
    const store = new AdminStore();
    const resolvers: ((v: any) => void)[] = [];
    const api = { get: () => new Promise((resolve) => resolvers.push(resolve)) } as any;
    const first = store.load(api);
    const second = store.load(api);
    resolvers[1]!({ tenants: [{ tenant_id: B, tenant_name: 'B', scopes: [] }], _status: 200 });
    await second;
    resolvers[0]!({ tenants: [{ tenant_id: A, tenant_name: 'A', scopes: [] }], _status: 200 });
    await first;
    expect(store.data?.tenants[0]?.tenant_id).toBe(B);
    expect(store.checked).toBe(true);
  });

  it('clears the data on an answer without tenants and on a rejection', async () => {
    const store = new AdminStore();
    await store.load({ get: async () => ({ tenants: [], _status: 200 }) } as any);
    expect(store.data).toEqual({ tenants: [], _status: 200 });
    await store.load({ get: async () => ({ error: 'x', _status: 500 }) } as any);
    expect(store.data).toBeUndefined();
    await store.load({ get: async () => Promise.reject(new Error('gone')) } as any);
    expect([store.data, store.checked]).toEqual([undefined, true]);
  });
});

const t = (id: string, scopes: string[]) => ({ tenant_id: id, tenant_name: id, scopes });
const ADMIN = ['read', 'write', 'admin'];

describe('selectedTenant and the gate', () => {
  it.each<[string, AdminMe | undefined, string | undefined, string | undefined]>([
    ['no data', undefined, A, undefined],
    ['no tenants', { tenants: [] }, A, undefined],
    ['the chosen tenant', { tenants: [t(A, ADMIN), t(B, ADMIN)] }, B, B],
    ['first tenant for a person', { tenants: [t(A, ADMIN), t(B, ADMIN)] }, undefined, A],
    ['first administered tenant', { tenants: [t(A, ['read']), t(B, ADMIN)] }, undefined, B],
    [
      'super user without a choice',
      { tenants: [t(A, ADMIN), t(B, ADMIN)], is_super_user: true },
      undefined,
      undefined
    ],
    ['super user of one tenant', { tenants: [t(A, ADMIN)], is_super_user: true }, undefined, A],
    [
      'unknown choice of a super user',
      { tenants: [t(A, ADMIN), t(B, ADMIN)], is_super_user: true },
      'x',
      undefined
    ]
  ])('%s', (_name, data, selected, expected) => {
    expect(pickTenant(data, selected)?.tenant_id).toBe(expected);
  });

  it.each<[string, boolean, AdminMe | undefined, string | undefined, boolean]>([
    ['not checked yet', false, undefined, A, false],
    ['no data', true, undefined, A, true],
    ['admin of the tenant', true, { tenants: [t(A, ADMIN)] }, A, false],
    ['admin of another tenant', true, { tenants: [t(A, ADMIN), t(B, ['read', 'write'])] }, B, true],
    [
      'any administered tenant on /admin',
      true,
      { tenants: [t(A, ['read']), t(B, ADMIN)] },
      undefined,
      false
    ],
    ['no administered tenant on /admin', true, { tenants: [t(A, ['read'])] }, undefined, true],
    ['scopes missing', true, { tenants: [{ tenant_id: A, tenant_name: 'A' } as any] }, A, true]
  ])('%s', (_name, checked, data, tenant, refused) => {
    expect(isRefused(checked, data, tenant)).toBe(refused);
  });
});

describe('admin layout paths', () => {
  it.each([
    [`/admin/${A}/gps`, `/enrollment/email?next=admin:${A}:gps`],
    ['/admin', '/enrollment/email?next=admin'],
    ['/admin/xyz', '/enrollment/sign-in']
  ])('sign-in target of %s', (path, target) => {
    expect(signInTarget(path)).toBe(target);
  });

  it('reads the tenant and the header of a path', () => {
    setCurrentLocale('en');
    expect(tenantOfPath(`/admin/${A}/gps`)).toBe(A);
    expect(tenantOfPath('/admin')).toBeUndefined();
    expect(headerFor(`/admin/${A}/gps`)).toEqual({
      back: `/admin/${A}`,
      backText: 'Back',
      title: 'GPS trackers'
    });
    expect(headerFor(`/admin/${A}/agreement`).title).toBe('Agreement');
    expect(headerFor(`/admin/${A}`)).toEqual({
      back: '/missions',
      backText: 'Back to mission list',
      title: 'Account administration'
    });
  });
});
