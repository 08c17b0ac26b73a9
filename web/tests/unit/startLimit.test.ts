import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { startStep, StartStepTimedOut, type StartEnvironment } from '../../src/lib/app/startLimit';
import { StartScreen } from '../../src/lib/ui/startScreen';

function environment() {
  const shown: StartStepTimedOut[] = [];
  const hidden: StartStepTimedOut[] = [];
  const env: StartEnvironment = {
    limitMs: 10_000,
    setTimeout: (f, ms) => setTimeout(f, ms),
    clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
    show: (failure) => {
      shown.push(failure);
      return () => hidden.push(failure);
    }
  };
  return { env, shown, hidden };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'log').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('a start step', () => {
  it('that answers in time shows nothing and gives its value or its error', async () => {
    const { env, shown } = environment();
    await expect(startStep(Promise.resolve(7), 'storage', env)).resolves.toBe(7);
    await expect(startStep(Promise.reject(new Error('no')), 'desktop', env)).rejects.toThrow('no');
    await vi.advanceTimersByTimeAsync(20_000);
    expect(shown).toEqual([]);
  });

  it('that does not answer shows the step it is stuck on at the limit, until it answers', async () => {
    const { env, shown, hidden } = environment();
    let answer!: (v: string) => void;
    let blocked = false;
    const step = startStep(
      new Promise<string>((r) => (answer = r)),
      () => (blocked ? 'storage-blocked' : 'storage'),
      env
    );
    await vi.advanceTimersByTimeAsync(9_999);
    expect(shown).toEqual([]);
    blocked = true;
    await vi.advanceTimersByTimeAsync(1);
    expect(shown.map((f) => [f.step, f.limitMs])).toEqual([['storage-blocked', 10_000]]);
    expect(hidden).toEqual([]);
    answer('late');
    await expect(step).resolves.toBe('late');
    expect(hidden).toEqual(shown);
  });
});

describe('steps that wait at the same time', () => {
  it('show one failure at a time, the next once the shown one answers', () => {
    const on: string[] = [];
    const screen = new StartScreen((failure) => {
      on.push(`show ${failure.step}`);
      return () => on.push(`hide ${failure.step}`);
    });
    const root = screen.show(new StartStepTimedOut('storage', 10_000));
    const page = screen.show(new StartStepTimedOut('backend', 10_000));
    const code = screen.show(new StartStepTimedOut('code', 10_000));
    code(); // answered while waiting its turn: never shown
    root();
    page();
    expect(on).toEqual(['show storage', 'hide storage', 'show backend', 'hide backend']);
  });
});
