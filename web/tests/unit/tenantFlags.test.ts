import { IDBFactory } from 'fake-indexeddb';
import { afterEach, describe, expect, it, vi } from 'vitest';

class FakeDocument extends EventTarget {
  visibilityState = 'visible';
}

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

async function load() {
  vi.resetModules();
  const doc = new FakeDocument();
  vi.stubGlobal('document', doc);
  vi.stubGlobal('indexedDB', new IDBFactory());
  vi.spyOn(console, 'log').mockImplementation(() => {});
  return { doc, flags: await import('../../src/lib/app/tenantFlags.svelte') };
}

describe('tenant flags', () => {
  it('are cached and read back at the next start', async () => {
    const { flags } = await load();
    await flags.applyTenantFlags(['demo-replay']);
    expect(flags.tenantFlags.has('demo-replay')).toBe(true);
    await flags.applyTenantFlags([]);
    expect(flags.tenantFlags.has('demo-replay')).toBe(false);
    await flags.applyTenantFlags(['demo-replay']);
    await flags.initTenantFlags();
    expect(flags.tenantFlags.has('demo-replay')).toBe(true);
  });

  it('refresh every five minutes and when the tab is shown; nothing keeps the flags', async () => {
    const { doc, flags } = await load();
    await flags.applyTenantFlags(['a']);
    // Only the refresh timer is virtual: the database keeps its own (real) scheduling.
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    const answers: (string[] | undefined | Error)[] = [['b'], undefined, new Error('offline'), []];
    const fetchFlags = vi.fn(async () => {
      const next = answers.shift();
      if (next instanceof Error) throw next;
      return next;
    });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    flags.startTenantFlagRefresh(fetchFlags);
    flags.startTenantFlagRefresh(fetchFlags); // a second start does nothing
    await vi.advanceTimersByTimeAsync(300000);
    expect(flags.tenantFlags.has('b')).toBe(true);
    doc.dispatchEvent(new Event('visibilitychange'));
    await vi.advanceTimersByTimeAsync(0);
    expect(flags.tenantFlags.has('b')).toBe(true); // a 403 gives nothing to apply
    await vi.advanceTimersByTimeAsync(300000);
    expect(warn).toHaveBeenCalledWith('[Flags] Refresh failed', expect.any(Error));
    expect(flags.tenantFlags.has('b')).toBe(true);
    await vi.advanceTimersByTimeAsync(300000);
    expect(flags.tenantFlags.has('b')).toBe(false);
    expect(fetchFlags).toHaveBeenCalledTimes(4);
  });
});
