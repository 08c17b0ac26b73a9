import { describe, expect, it } from 'vitest';
import type { AdminAnswer } from '../../src/lib/admin/adminApi';
import { SectionList } from '../../src/lib/admin/sectionList.svelte';

/** A fetch whose answers the test gives out one by one, in any order. */
function pending() {
  const waiting: ((answer: AdminAnswer) => void)[] = [];
  const fetch = () => new Promise<AdminAnswer>((resolve) => waiting.push(resolve));
  return { fetch, waiting };
}

describe('SectionList', () => {
  it('drops the answer of a load that a restart overtook', async () => {
    const { fetch, waiting } = pending();
    const taken: unknown[] = [];
    const list = new SectionList(fetch, (a) => taken.push(a.tag), 'things');
    const first = list.restart();
    const second = list.restart();
    waiting[1]!({ _status: 200, tag: 'new' });
    await second;
    waiting[0]!({ _status: 200, tag: 'old' });
    await first;
    expect(taken).toEqual(['new']);
    expect({ loading: list.loading, loaded: list.loaded }).toEqual({
      loading: false,
      loaded: true
    });
  });

  it.each([
    ['an error answer', () => Promise.resolve({ _status: 500 })],
    ['a rejection', () => Promise.reject(new Error('down'))]
  ])('after %s shows it is not loaded', async (_, fetch) => {
    const list = new SectionList(fetch, () => expect.unreachable(), 'things');
    await list.restart();
    expect({ loading: list.loading, loaded: list.loaded }).toEqual({
      loading: false,
      loaded: false
    });
  });

  it('a quiet load leaves "loading" alone', async () => {
    const { fetch, waiting } = pending();
    const list = new SectionList(fetch, () => {}, 'things');
    const load = list.load(false);
    expect(list.loading).toBe(true);
    waiting[0]!({ _status: 200 });
    await load;
    expect({ loading: list.loading, loaded: list.loaded }).toEqual({ loading: true, loaded: true });
  });
});
