import { afterEach, describe, expect, it, vi } from 'vitest';
import { CopiedMark } from '../../src/lib/ui/copiedMark.svelte';

describe('CopiedMark', () => {
  afterEach(() => vi.useRealTimers());

  it('shows once the write is taken and for 3 s after the last press', async () => {
    vi.useFakeTimers();
    const mark = new CopiedMark();
    const failed = vi.fn();
    await mark.copy(async () => {}, failed);
    expect(mark.shown).toBe(true);
    vi.advanceTimersByTime(2000);
    await mark.copy(async () => {}, failed);
    vi.advanceTimersByTime(2999);
    expect(mark.shown).toBe(true);
    vi.advanceTimersByTime(1);
    expect(mark.shown).toBe(false);
    expect(failed).not.toHaveBeenCalled();
  });

  it('a refused write stays unmarked and reaches the failure line', async () => {
    const mark = new CopiedMark();
    const refusal = new Error('denied');
    const failed = vi.fn();
    await mark.copy(async () => Promise.reject(refusal), failed);
    expect(mark.shown).toBe(false);
    expect(failed).toHaveBeenCalledWith(refusal);
  });
});
