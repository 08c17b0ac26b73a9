import { describe, expect, it } from 'vitest';
import type { AdminAnswer, AdminApi } from '../../src/lib/admin/adminApi';
import { REFRESH_MS, TenantPage, type Timers } from '../../src/lib/admin/tenantPage.svelte';
import { adminStore } from '../../src/lib/admin/store.svelte';

type Handler = (path: string) => Promise<AdminAnswer>;

function fakeApi(handler: Handler): AdminApi {
  const no = () => Promise.reject(new Error('not used'));
  return { get: handler, post: no, patch: no, put: no, del: no };
}

const lists = (path: string): AdminAnswer => {
  if (path.startsWith('/devices')) return { devices: [{ device_id: 'd' }], _status: 200 };
  if (path.startsWith('/shared-user-invites'))
    return { invites: [{ invite_id: 'i' }], _status: 200 };
  if (path.startsWith('/users')) return { users: [{ user_id: 'u' }], _status: 200 };
  return { tenant_id: 'A', country: 'DK', _status: 200 };
};

const manualTimers = () => {
  const runs: (() => void)[] = [];
  const timers: Timers = {
    every(ms, run) {
      expect(ms).toBe(REFRESH_MS);
      runs.push(run);
      return () => runs.splice(runs.indexOf(run), 1);
    }
  };
  return { timers, runs };
};

const settle = () => new Promise((r) => setTimeout(r, 0));

describe('TenantPage', () => {
  it('loads the lists and the tenant, and refreshes on its timer until stopped', async () => {
    const calls: string[] = [];
    const { timers, runs } = manualTimers();
    const page = new TenantPage(
      fakeApi(async (path) => (calls.push(path), lists(path))),
      timers
    );
    const stop = page.open('A');
    expect(adminStore.selectedTenantId).toBe('A');
    await settle();
    expect([page.loading, page.users.length, page.country]).toEqual([false, 1, 'DK']);
    expect(calls).toContain('/users?tenant_id=A');
    runs[0]!();
    await settle();
    expect(calls.filter((c) => c.startsWith('/devices'))).toHaveLength(2);
    stop();
    expect(runs).toHaveLength(0);
  });

  it('keeps every list when one request rejects, and empties a list whose answer lacks it', async () => {
    let mode: 'ok' | 'reject' | 'error' = 'ok';
    const page = new TenantPage(
      fakeApi(async (path) => {
        if (path.startsWith('/users') && mode === 'reject') throw new Error('dropped');
        if (path.startsWith('/users') && mode === 'error') return { error: 'x', _status: 500 };
        return lists(path);
      }),
      manualTimers().timers
    );
    page.open('A');
    await settle();
    mode = 'reject';
    await page.refresh();
    expect([page.users.length, page.devices.length, page.invites.length]).toEqual([1, 1, 1]);
    mode = 'error';
    await page.refresh();
    expect([page.users.length, page.devices.length, page.invites.length]).toEqual([0, 1, 1]);
  });

  it('drops a late TenantInfo of the tenant left behind', async () => {
    let releaseA: (a: AdminAnswer) => void = () => {};
    const page = new TenantPage(
      fakeApi((path) => {
        if (path === '/tenants/A') return new Promise((r) => (releaseA = r));
        if (path === '/tenants/B')
          return Promise.resolve({ tenant_id: 'B', country: 'SE', _status: 200 });
        return Promise.resolve(lists(path));
      }),
      manualTimers().timers
    );
    page.open('A');
    page.open('B');
    await settle();
    releaseA({ tenant_id: 'A', country: 'DK', _status: 200 });
    await settle();
    expect(page.info?.tenant_id).toBe('B');
    expect(page.country).toBe('SE');
  });

  it('keeps no TenantInfo after an error answer, and defaults the country to NO', async () => {
    const page = new TenantPage(
      fakeApi(async (path) => (path.startsWith('/tenants/') ? { _status: 500 } : lists(path))),
      manualTimers().timers
    );
    page.open('A');
    await settle();
    expect([page.info, page.country, page.loading]).toEqual([undefined, 'NO', false]);
  });
});
