import { describe, expect, it } from 'vitest';
import { NoticeBoard, reachabilityNotices } from '#lib/workspace/noticeBoard.svelte';

const texts = { network: 'Network problems', server: 'Server error' };

describe('NoticeBoard', () => {
  it('shows the newest raised notice and falls back when it clears', () => {
    const board = new NoticeBoard();
    reachabilityNotices(board, 'unreachable', texts);
    expect(board.current?.message).toBe('Network problems');
    board.set('local-write', 'Cannot save on this device');
    expect(board.current?.source).toBe('local-write');
    board.set('local-write', undefined);
    expect(board.current?.source).toBe('network');
    reachabilityNotices(board, 'reachable', texts);
    expect(board.current).toBeUndefined();
  });

  it.each([
    ['the same message changes nothing', 'a', 1, 'local-write'],
    ['a changed message keeps its place', 'b', 1, 'local-write']
  ])('%s', (_, message, seq, current) => {
    const board = new NoticeBoard();
    board.set('network', 'a');
    board.set('local-write', 'x');
    const before = board.raised;
    board.set('network', message);
    expect(board.raised.get('network')?.seq).toBe(seq);
    expect(board.current?.source).toBe(current);
    if (message === 'a') expect(board.raised).toBe(before);
    expect(board.lastSeq).toBe(2);
  });

  it('raises a cleared source again as the newest', () => {
    const board = new NoticeBoard();
    board.set('network', 'a');
    board.set('server', 'b');
    board.set('network', undefined);
    board.set('network', 'a');
    expect(board.raised.get('network')?.seq).toBe(3);
    expect(board.current?.source).toBe('network');
  });

  it('follows reachability: failing raises the server notice only', () => {
    const board = new NoticeBoard();
    reachabilityNotices(board, 'failing', texts);
    expect([...board.raised.keys()]).toEqual(['server']);
    reachabilityNotices(board, 'unknown', texts);
    expect(board.raised.size).toBe(0);
  });
});
