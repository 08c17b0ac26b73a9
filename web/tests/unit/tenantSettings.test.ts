import { describe, expect, it, vi } from 'vitest';
import type { AdminAnswer, AdminApi } from '../../src/lib/admin/adminApi';
import {
  agreementBlock,
  localeName,
  offeredCandidates,
  TenantSettings
} from '../../src/lib/admin/tenantSettings.svelte';

type Route = (body?: unknown) => Record<string, unknown> & { _status?: number };

function fakeApi(routes: Record<string, Route>) {
  const calls: string[] = [];
  const answer = async (method: string, path: string, body?: unknown): Promise<AdminAnswer> => {
    calls.push(`${method} ${path}`);
    const route = routes[`${method} ${path}`];
    if (!route) throw new Error(`no route ${method} ${path}`);
    const a = route(body);
    return { _status: 200, ...a } as AdminAnswer;
  };
  const api: AdminApi = {
    get: (p) => answer('GET', p),
    post: (p, b) => answer('POST', p, b),
    patch: (p, b) => answer('PATCH', p, b),
    put: (p, b) => answer('PUT', p, b),
    del: (p) => answer('DELETE', p)
  };
  return { api, calls };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

describe('tenant settings', () => {
  it.each([
    [undefined, 'Norsk'],
    ['', 'Norsk'],
    ['en', 'English'],
    ['da', 'Dansk'],
    ['sv', 'sv']
  ])('language %s reads %s', (code, name) => expect(localeName(code)).toBe(name));

  it('the picker search trims, ignores case and leaves out starred organisations', () => {
    const candidates = [
      { tenant_id: 'a', display_name: 'North Fire Department', starred: false },
      { tenant_id: 'b', display_name: 'South Fire Department', starred: true },
      { tenant_id: 'c', display_name: 'Police', starred: false }
    ];
    expect(offeredCandidates(candidates, '  Fire ').map((c) => c.tenant_id)).toEqual(['a']);
    expect(offeredCandidates(candidates, '').map((c) => c.tenant_id)).toEqual(['a', 'c']);
    expect(offeredCandidates(candidates, 'ambulance')).toEqual([]);
  });

  it.each([
    [{ status: 'pending', can_sign: true }, 'sign'],
    [{ status: 'pending', can_sign: false }, undefined],
    [{ status: 'signed' }, 'signed'],
    [{ status: 'trial' }, undefined],
    [undefined, undefined]
  ])('agreement %o shows %s', (a, block) => expect(agreementBlock(a)).toBe(block));

  it('opening counts trackers; adding marks the candidate and reloads the list', async () => {
    let starred = [{ tenant_id: 'x', display_name: 'X' }];
    const { api, calls } = fakeApi({
      'GET /tenants/t%2F1/starred': () => ({ tenants: starred }),
      'GET /tenants/t%2F1/gps-trackers': () => ({ trackers: [{ shortcode: 'A' }] }),
      'GET /tenants/t%2F1/agreement': () => ({ status: 'trial' }),
      'GET /tenants/t%2F1/share-candidates': () => ({
        tenants: [{ tenant_id: 'n', display_name: 'North Fire Department', starred: false }]
      }),
      'POST /tenants/t%2F1/starred': (body) => {
        expect(body).toEqual({ starred_tenant_id: 'n' });
        starred = [...starred, { tenant_id: 'n', display_name: 'North Fire Department' }];
        return {};
      }
    });
    const s = new TenantSettings(api);
    s.open('t/1');
    await flush();
    expect(s.trackerCount).toBe(1);
    expect(s.starredLoading).toBe(false);
    await s.openPicker();
    await s.add('n');
    expect(offeredCandidates(s.candidates, '')).toEqual([]);
    expect(s.starred.map((t) => t.tenant_id)).toEqual(['x', 'n']);
    expect(calls.filter((c) => c === 'GET /tenants/t%2F1/starred').length).toBe(2);
  });

  it('a refused removal keeps the organisation; a refused area save fails with its text', async () => {
    const { api } = fakeApi({
      'GET /tenants/t/starred': () => ({ tenants: [{ tenant_id: 'x', display_name: 'X' }] }),
      'GET /tenants/t/gps-trackers': () => ({}),
      'GET /tenants/t/agreement': () => ({ _status: 500 }),
      'DELETE /tenants/t/starred/x': () => ({ _status: 500 }),
      'PATCH /tenants/t/bounds': () => ({ _status: 400, error: 'bad bounds' }),
      'PATCH /tenants/t/locale': () => ({ _status: 403 })
    });
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const s = new TenantSettings(api);
    s.open('t');
    await flush();
    expect(s.trackerCount).toBe(0);
    expect(s.agreement).toBeUndefined();
    await s.remove('x');
    expect(s.starred.map((t) => t.tenant_id)).toEqual(['x']);
    expect(s.removingId).toBeUndefined();
    await expect(s.saveBounds({ west: 1, south: 2, east: 3, north: 4 })).rejects.toThrow(
      'bad bounds'
    );
    expect(await s.submitLocale('en')).toBe(false);
  });
});
