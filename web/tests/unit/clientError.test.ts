import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { type ClientErrorEvent, createClientErrorQueue } from '../../src/lib/app/clientError';

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const clock = {
  setTimeout: (f: () => void, ms: number) => setTimeout(f, ms),
  now: () => new Date(Date.now())
};

describe('the client error queue', () => {
  it('sends one event at a time, at least 2000 ms apart, in order', async () => {
    const sent: [string, number][] = [];
    const q = createClientErrorQueue(async (e) => void sent.push([e.event, Date.now()]), clock);
    const start = Date.now();
    q.logError('a');
    q.logError('b');
    q.logError('c');
    await vi.advanceTimersByTimeAsync(1999);
    expect(sent).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    await vi.advanceTimersByTimeAsync(4000);
    expect(sent).toEqual([
      ['a', start + 2000],
      ['b', start + 4000],
      ['c', start + 6000]
    ]);
  });

  it('counts any answer as sent and retries a throwing send with the same event every 2000 ms', async () => {
    let fail = 2;
    const tries: string[] = [];
    const q = createClientErrorQueue(async (e) => {
      tries.push(e.event);
      if (fail-- > 0) throw new Error('offline');
    }, clock);
    q.logError('x', { n: 1 });
    q.logError('y');
    await vi.advanceTimersByTimeAsync(8000);
    expect(tries).toEqual(['x', 'x', 'x', 'y']);
    expect(console.error).toHaveBeenCalledWith(
      '[clientError] Failed to send error to backend:',
      expect.any(Error)
    );
  });

  it('drops the 101st event, and loses the event in flight when the queue filled meanwhile', async () => {
    let release: (() => void) | undefined;
    const sent: ClientErrorEvent[] = [];
    const q = createClientErrorQueue(
      (e) =>
        new Promise((_, reject) => {
          sent.push(e);
          release = () => reject(new Error('down'));
        }),
      clock
    );
    for (let i = 0; i < 101; ++i) q.logError(`e${i}`);
    expect(q.pending).toHaveLength(100);
    expect(q.pending.at(-1)?.event).toBe('e99');
    await vi.advanceTimersByTimeAsync(2000);
    expect(sent.map((e) => e.event)).toEqual(['e0']);
    q.logError('late');
    expect(q.pending).toHaveLength(100);
    release?.();
    await vi.advanceTimersByTimeAsync(0);
    expect(q.pending[0]?.event).toBe('e1');
    expect(q.pending.some((e) => e.event === 'e0')).toBe(false);
  });

  it('stamps each event with its time of logging', () => {
    const q = createClientErrorQueue(async () => {}, clock);
    vi.setSystemTime(new Date('2026-01-02T03:04:05.000Z'));
    q.logError('t', { a: 1 });
    expect(q.pending[0]).toEqual({
      event: 't',
      payload: { a: 1 },
      timestamp: '2026-01-02T03:04:05.000Z'
    });
  });

  it('shows a notice as a console warning, an error as an error, and sends both', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const sent: string[] = [];
    const q = createClientErrorQueue(async (e) => void sent.push(e.event), clock);
    q.logError('sync.download.cut', { n: 1 }, 'notice');
    q.logError('sync.download.stalled', { n: 2 });
    expect(warn).toHaveBeenCalledExactlyOnceWith('[clientError] sync.download.cut', { n: 1 });
    expect(console.error).toHaveBeenCalledExactlyOnceWith('[clientError] sync.download.stalled', {
      n: 2
    });
    await vi.advanceTimersByTimeAsync(4000);
    expect(sent).toEqual(['sync.download.cut', 'sync.download.stalled']);
  });
});
