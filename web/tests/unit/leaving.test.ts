import { describe, expect, it } from 'vitest';
import { NetworkError } from '../../src/lib/requests/errors';
import { PageLeaving } from '../../src/lib/requests/leaving';

function page() {
  const listeners = new Map<string, () => void>();
  let now = 0;
  const leaving = new PageLeaving(() => ({
    addEventListener: (type, listener) => listeners.set(type, listener),
    now: () => now
  }));
  leaving.watch();
  return {
    leaving,
    fire: (type: string) => listeners.get(type)!(),
    later: (ms: number) => (now += ms)
  };
}

const abort = new DOMException('The operation was aborted.', 'AbortError');
const loadFailed = new TypeError('Load failed');
const wrapped = new NetworkError('GET /api/device', loadFailed);

describe('a request failure', () => {
  it.each([
    ['an AbortError, staying', abort, [], true],
    ['a network TypeError, staying', loadFailed, [], false],
    ['a wrapped network failure, staying', wrapped, [], false],
    ['a network TypeError after pagehide', loadFailed, ['pagehide'], true],
    ['a wrapped network failure after beforeunload', wrapped, ['beforeunload'], true],
    [
      'a network TypeError after a return from the page cache',
      loadFailed,
      ['pagehide', 'pageshow'],
      false
    ],
    ['another error while leaving', new Error('GET /api/device: 500'), ['pagehide'], false]
  ] as const)('%s: an abort is %s', (_, failure, events, expected) => {
    const p = page();
    for (const e of events) p.fire(e);
    expect(p.leaving.isAbort(failure)).toBe(expected);
  });

  it('counts as leaving only for a while after a beforeunload that no pagehide followed', () => {
    const p = page();
    p.fire('beforeunload');
    p.later(9_000);
    expect(p.leaving.isAbort(loadFailed)).toBe(true);
    p.later(2_000);
    expect(p.leaving.isAbort(loadFailed)).toBe(false);
  });
});
