import { describe, expect, it, vi } from 'vitest';
import { LOOKUP_LIMIT_MS, MissionNamer } from '#lib/workspace/missionNamer.svelte';

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

const setup = () => {
  const lookups: ReturnType<typeof deferred<string | undefined>>[] = [];
  const namer = new MissionNamer({
    lookup: () => {
      const d = deferred<string | undefined>();
      lookups.push(d);
      return d.promise;
    },
    defaultName: () => '02.03.2024 #1'
  });
  return { namer, lookups };
};

const settle = () => new Promise((r) => setTimeout(r, 0));

describe('MissionNamer', () => {
  it('takes the editor place name at once', () => {
    const { namer, lookups } = setup();
    namer.areaChosen('Storgata 5', 59, 10, 17);
    expect([namer.name, namer.fromAddress, lookups.length]).toEqual(['Storgata 5', true, 0]);
  });

  it('names from a lookup, and only the latest lookup counts', async () => {
    const { namer, lookups } = setup();
    namer.areaChosen(undefined, 59, 10, undefined);
    namer.areaChosen(undefined, 60, 11, 14);
    expect(namer.looking).toBe(true);
    lookups[1]!.resolve('Grünerløkka');
    await settle();
    lookups[0]!.resolve('Old');
    await settle();
    expect([namer.name, namer.fromAddress, namer.looking]).toEqual(['Grünerløkka', true, false]);
  });

  it('keeps a name typed before the lookup answers', async () => {
    const { namer, lookups } = setup();
    namer.areaChosen(undefined, 59, 10, 16);
    namer.name = 'Brann i Storgata';
    lookups[0]!.resolve('Storgata 5');
    await settle();
    expect(namer.name).toBe('Brann i Storgata');
    namer.areaChosen('Elsewhere', 59, 10, 16);
    expect(namer.name).toBe('Brann i Storgata');
  });

  it.each([
    ['fails', (d: ReturnType<typeof deferred<string | undefined>>) => d.reject(new Error('x'))],
    ['finds nothing', (d: ReturnType<typeof deferred<string | undefined>>) => d.resolve(undefined)]
  ])('gives the default name when the lookup %s', async (_, end) => {
    const { namer, lookups } = setup();
    namer.areaChosen(undefined, 59, 10, 16);
    end(lookups[0]!);
    await settle();
    expect([namer.name, namer.fromAddress]).toEqual(['02.03.2024 #1', false]);
  });

  it('gives the default name after 5000 ms of a hung lookup', async () => {
    vi.useFakeTimers();
    try {
      const { namer } = setup();
      namer.areaChosen(undefined, 59, 10, 16);
      await vi.advanceTimersByTimeAsync(LOOKUP_LIMIT_MS - 1);
      expect(namer.name).toBe('');
      await vi.advanceTimersByTimeAsync(1);
      expect(namer.name).toBe('02.03.2024 #1');
    } finally {
      vi.useRealTimers();
    }
  });
});
