import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  NetworkError,
  PageReturnCut,
  RequestDeadlineExceeded
} from '../../src/lib/requests/errors';
import { ClockSkewError, ReachabilityState } from '../../src/lib/requests/reachability';
import { setCurrentLocale } from '../../src/lib/i18n/locale.svelte';

let r: ReachabilityState;
beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(100_000);
  r = new ReachabilityState();
});
afterEach(() => vi.useRealTimers());

describe('the grace rule', () => {
  it('a network failure 1000 ms after the start marks unreachable 4000 ms later', () => {
    const start = Date.now();
    vi.advanceTimersByTime(1000);
    r.noteRequestFailure(new NetworkError('GET /x', 'offline'), undefined, start);
    vi.advanceTimersByTime(3999);
    expect(r.current).toBe('unknown');
    vi.advanceTimersByTime(1);
    expect(r.current).toBe('unreachable');
  });

  it('a deadline miss soon after a response waits for the rest of the grace', () => {
    const start = Date.now();
    vi.advanceTimersByTime(6000);
    r.markReachable();
    vi.advanceTimersByTime(2000);
    const c = new AbortController();
    c.abort(new RequestDeadlineExceeded('GET /slow'));
    r.noteRequestFailure(new Error('aborted'), c.signal, start);
    vi.advanceTimersByTime(2999);
    expect(r.current).toBe('reachable');
    vi.advanceTimersByTime(1);
    expect(r.current).toBe('unreachable');
  });

  it('a response before the mark keeps the state, a 5xx makes it failing', () => {
    r.noteRequestFailure(new NetworkError('GET /x', 'offline'), undefined, Date.now());
    vi.advanceTimersByTime(2000);
    r.markFailing();
    vi.advanceTimersByTime(10000);
    expect(r.current).toBe('failing');
  });

  it('a failure past its due time marks at once', () => {
    const start = Date.now();
    vi.advanceTimersByTime(8000);
    r.noteRequestFailure(new RequestDeadlineExceeded('GET /x'), undefined, start);
    expect(r.current).toBe('unreachable');
  });

  it('the earliest pending mark counts and is never moved later', () => {
    const first = Date.now();
    r.noteRequestFailure(new NetworkError('a', 'x'), undefined, first);
    vi.advanceTimersByTime(3000);
    r.noteRequestFailure(new NetworkError('b', 'x'), undefined, Date.now());
    vi.advanceTimersByTime(2000);
    expect(r.current).toBe('unreachable');
  });

  it('cuts and the caller\u2019s own aborts change nothing; a reset forgets contact', () => {
    r.markReachable();
    r.noteRequestFailure(new PageReturnCut('GET /x', Date.now(), 'response'), undefined, 0);
    const own = new AbortController();
    own.abort(new DOMException('aborted', 'AbortError'));
    r.noteRequestFailure(new Error('x'), own.signal, 0);
    vi.advanceTimersByTime(60000);
    expect(r.current).toBe('reachable');
    r.noteRequestFailure(new NetworkError('GET /x', 'offline'), undefined, Date.now());
    r.reset();
    vi.advanceTimersByTime(60000);
    expect([r.current, r.lastContact]).toEqual(['unknown', 0]);
  });

  it('notifies subscribers', () => {
    const seen: string[] = [];
    const stop = r.subscribe((v) => seen.push(v.current));
    r.markReachable();
    r.markUnreachable();
    stop();
    expect(seen).toEqual(['unknown', 'reachable', 'unreachable']);
  });
});

describe('ClockSkewError', () => {
  it('keeps the text of the language it was made in', () => {
    setCurrentLocale('da');
    const e = new ClockSkewError();
    setCurrentLocale('en');
    expect(e.name).toBe('ClockSkewError');
    expect(e.message).toBe(
      'Enhedens ur ser ud til at være forkert. Kontroller, at dato og klokkeslæt er korrekte i indstillingerne.'
    );
    expect(new ClockSkewError().message).toMatch(/^Your device's clock appears to be wrong/);
  });
});
