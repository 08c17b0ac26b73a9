import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

// A page whose visibility and page-cache events the tests drive. It must exist before
// the modules load: the page-return listeners are installed on first use.
class FakeDocument extends EventTarget {
  visibilityState = 'visible';
}
const doc = new FakeDocument();
const win = new EventTarget();
vi.stubGlobal('document', doc);
vi.stubGlobal('window', win);

const errors = await import('../../src/lib/requests/errors');
const deadline = await import('../../src/lib/requests/deadline');
const { ServerReachability } = await import('../../src/lib/requests/reachability');

function pageReturns() {
  doc.visibilityState = 'hidden';
  doc.dispatchEvent(new Event('visibilitychange'));
  doc.visibilityState = 'visible';
  doc.dispatchEvent(new Event('visibilitychange'));
}

/** The device sleeps: the clock jumps ahead while no timer runs. */
function sleep(ms: number) {
  vi.setSystemTime(Date.now() + ms);
}

/** The listeners a target holds, as counted from its add and remove calls. */
function listenersOf(target: EventTarget): () => number {
  const held = new Set<unknown>();
  const add = target.addEventListener.bind(target);
  const remove = target.removeEventListener.bind(target);
  target.addEventListener = (type, listener, options) => {
    held.add(listener);
    add(type, listener, options);
  };
  target.removeEventListener = (type, listener, options) => {
    held.delete(listener);
    remove(type, listener, options);
  };
  return () => held.size;
}

function reason(signal: AbortSignal): Error {
  return signal.reason as Error;
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(1_000_000);
});
afterEach(() => {
  vi.useRealTimers();
});

describe('RequestDeadline', () => {
  it('aborts without response headers after 8000 ms', () => {
    const d = new deadline.RequestDeadline('GET https://api.test/api/x');
    vi.advanceTimersByTime(7999);
    expect(d.signal.aborted).toBe(false);
    vi.advanceTimersByTime(1);
    expect(reason(d.signal)).toBeInstanceOf(errors.RequestDeadlineExceeded);
    expect(reason(d.signal).message).toBe(
      'GET https://api.test/api/x: no response headers within 8000 ms'
    );
    d.release();
  });

  it('a timer 2500 ms late is a cut, not a missed deadline; 2000 ms is on time', () => {
    const late = new deadline.RequestDeadline('GET /a');
    sleep(2500);
    vi.advanceTimersByTime(8000);
    expect(reason(late.signal)).toBeInstanceOf(errors.PageReturnCut);
    expect(reason(late.signal).message).toBe(
      'GET /a cut awaiting response after 10500 ms: page returned from background, timer fired 2500 ms late'
    );
    late.release();

    const onTime = new deadline.RequestDeadline('GET /b');
    sleep(2000);
    vi.advanceTimersByTime(8000);
    expect(reason(onTime.signal)).toBeInstanceOf(errors.RequestDeadlineExceeded);
    onTime.release();
  });

  it('the page returning cuts live requests without a lateness suffix; hiding alone does not', () => {
    const live = new deadline.RequestDeadline('GET /live');
    const done = new deadline.RequestDeadline('GET /done');
    done.release();
    vi.advanceTimersByTime(1200);
    doc.visibilityState = 'hidden';
    doc.dispatchEvent(new Event('visibilitychange'));
    expect(live.signal.aborted).toBe(false);
    doc.visibilityState = 'visible';
    doc.dispatchEvent(new Event('visibilitychange'));
    expect(reason(live.signal).message).toBe(
      'GET /live cut awaiting response after 1200 ms: page returned from background'
    );
    expect(done.signal.aborted).toBe(false);
    live.release();
  });

  it('a page restored from the page cache cuts too', () => {
    const live = new deadline.RequestDeadline('GET /bf');
    win.dispatchEvent(Object.assign(new Event('pageshow'), { persisted: false }));
    expect(live.signal.aborted).toBe(false);
    win.dispatchEvent(Object.assign(new Event('pageshow'), { persisted: true }));
    expect(reason(live.signal)).toBeInstanceOf(errors.PageReturnCut);
    live.release();
  });

  it('an outer signal aborted before the start aborts at once with its reason', () => {
    const outer = new AbortController();
    const why = new Error('caller gave up');
    outer.abort(why);
    const d = new deadline.RequestDeadline('GET /x', outer.signal);
    expect(d.signal.reason).toBe(why);
    d.release();
  });

  it('a caller signal that outlives many requests keeps no listener of them, and still aborts a live one', () => {
    const outer = new AbortController();
    const registered = listenersOf(outer.signal);
    for (let i = 0; i < 100; i++)
      new deadline.RequestDeadline(`GET /x/${i}`, outer.signal).release();
    const live = new deadline.RequestDeadline('GET /live', outer.signal);
    const why = new Error('caller gave up');
    outer.abort(why);
    expect(live.signal.reason).toBe(why);
    live.release();
    expect(registered()).toBeLessThanOrEqual(1);
  });

  it('the page-return reset of reachability runs before the cuts', () => {
    ServerReachability.markReachable();
    let stateAtCut: string | undefined;
    const d = new deadline.RequestDeadline('GET /order');
    d.signal.addEventListener('abort', () => (stateAtCut = ServerReachability.current));
    pageReturns();
    expect(stateAtCut).toBe('unknown');
    d.release();
  });
});

describe('StallGuard', () => {
  it('a silent body read fails after 30000 ms naming what it waited for', async () => {
    const g = new deadline.StallGuard('GET /stream');
    const read = g.watch(new Promise(() => {}), 'body');
    const failed = expect(read).rejects.toThrow(
      'GET /stream stalled awaiting body: nothing received for 30000 ms'
    );
    await vi.advanceTimersByTimeAsync(30000);
    await failed;
    expect(g.awaiting).toBe('consumer');
  });

  it('a slow consumer between reads is never failed; a return in the pause names "consumer"', async () => {
    const g = new deadline.StallGuard('GET /stream');
    await g.watch(Promise.resolve('chunk'), 'body');
    await vi.advanceTimersByTimeAsync(40000);
    expect(g.signal.aborted).toBe(false);
    pageReturns();
    expect(reason(g.signal)).toBeInstanceOf(errors.PageReturnCut);
    expect(reason(g.signal).message).toMatch(/cut awaiting consumer after 40000 ms/);
  });
});

describe('operation deadlines', () => {
  it('withDeadline fails with OperationStalled; the late result is ignored', async () => {
    let settle!: (v: string) => void;
    const p = deadline.withDeadline(new Promise<string>((r) => (settle = r)), 500, 'saveThing');
    const failed = expect(p).rejects.toThrow('saveThing stalled: not settled within 500 ms');
    await vi.advanceTimersByTimeAsync(500);
    await failed;
    settle('late');
    await expect(p).rejects.toBeInstanceOf(errors.OperationStalled);
  });

  it('withDeadline gives a late timer as OperationCut', async () => {
    const p = deadline.guardOperation(() => new Promise(() => {}), 'clearDeviceKeypair');
    const failed = expect(p).rejects.toThrow(
      'clearDeviceKeypair cut: page returned from background, timer fired 3000 ms late'
    );
    sleep(3000);
    await vi.advanceTimersByTimeAsync(30000);
    await failed;
  });

  it('withProgressDeadline is re-armed by each progress call', async () => {
    let progress!: () => void;
    let finish!: (v: number) => void;
    const p = deadline.withProgressDeadline(
      (pr) => {
        progress = pr;
        return new Promise<number>((r) => (finish = r));
      },
      1000,
      'upload'
    );
    await vi.advanceTimersByTimeAsync(900);
    progress();
    await vi.advanceTimersByTimeAsync(900);
    finish(7);
    await expect(p).resolves.toBe(7);

    const stuck = deadline.guardProgress(() => new Promise(() => {}), 'download');
    const failed = expect(stuck).rejects.toThrow('download stalled: no progress for 30000 ms');
    await vi.advanceTimersByTimeAsync(30000);
    await failed;
  });

  it('abortable rejects with the signal reason and passes results through', async () => {
    const c = new AbortController();
    const p = deadline.abortable(new Promise(() => {}), c.signal);
    c.abort(new Error('stop'));
    await expect(p).rejects.toThrow('stop');
    await expect(
      deadline.abortable(Promise.resolve(3), new AbortController().signal)
    ).resolves.toBe(3);
  });
});

describe('errors', () => {
  it.each([
    [new errors.RequestDeadlineExceeded('a'), 'stalled'],
    [new errors.RequestStalled('a', 'body'), 'stalled'],
    [new errors.OperationStalled('a', 'b'), 'stalled'],
    [new errors.PageReturnCut('a', Date.now(), 'response'), 'cut'],
    [new errors.OperationCut('a'), 'cut'],
    [new errors.NetworkError('a', new Error('b')), undefined],
    [new errors.ServerError('a', 502), undefined],
    [new Error('x'), undefined],
    ['text', undefined]
  ])('stallKind of %s', (error, kind) => {
    expect(errors.stallKind(error)).toBe(kind);
  });

  it('carry their names, causes and statuses', () => {
    const cause = new TypeError('Failed to fetch');
    const n = new errors.NetworkError('POST https://api.test/open/x', cause);
    expect([n.name, n.message, n.cause]).toEqual([
      'NetworkError',
      'POST https://api.test/open/x: Failed to fetch',
      cause
    ]);
    expect(new errors.NetworkError('GET /x', 'offline').message).toBe('GET /x: offline');
    const s = new errors.ServerError('GET /api/tenant', 503);
    expect([s.name, s.message, s.status]).toEqual([
      'ServerError',
      'GET /api/tenant: server error 503',
      503
    ]);
  });
});
