import { describe, expect, it, vi } from 'vitest';

vi.mock('$app/navigation', () => ({ goto: vi.fn() }));
const { Navigation, isMissionList, isMissionPage } = await import('#lib/mission/pages/navigation');

function bed(start: string) {
  let here = start;
  const moves: [string, boolean][] = [];
  const lines: string[] = [];
  let backs = 0;
  const nav = new Navigation({
    go: async (path, replace) => {
      moves.push([path, replace]);
      here = path;
    },
    back: () => backs++,
    current: () => here,
    historyLength: () => 3,
    log: (line) => lines.push(line)
  });
  nav.init();
  return { nav, moves, lines, backs: () => backs };
}

describe('smartGoto', () => {
  it.each([
    ['/join/tok', '/missions/abc', {}, true, 'REPLACE (within document subtree)'],
    ['/join/tok', '/missions', {}, true, 'REPLACE (first time to missions list)'],
    ['/missions', '/missions/abc/map', {}, false, 'PUSH (from missions list to document)'],
    ['/missions/abc', '/missions/abc/layers', {}, true, 'REPLACE (within document subtree)'],
    ['/gather-email', '/join/tok', {}, false, 'PUSH (default)'],
    ['/missions/abc', '/missions/', { forcePush: true }, false, 'PUSH (forced)'],
    ['/x', '/join/t', { forceReplace: true }, true, 'REPLACE (forced)']
  ])('from %s to %s %o', async (from, to, options, replace, decision) => {
    const { nav, moves, lines } = bed(from);
    await nav.smartGoto(to, options);
    expect(moves).toEqual([[to, replace]]);
    expect(lines).toContain(
      `[navigation] ${decision}: ${to.replace(/\/join\/.*/, '/join/[redacted]')}`
    );
  });

  it('logs the stack with the current entry in brackets', async () => {
    const { nav, lines } = bed('/gather-email');
    expect(lines[0]).toBe('[navigation] Initialized (entry point): /gather-email');
    await nav.smartGoto('/join/tok');
    await nav.smartGoto('/missions/doc-1');
    expect(lines.join('\n')).not.toContain('tok');
    expect(lines.at(-1)).toBe(
      '[navigation] Stack (3 entries, index 1): /gather-email → [/missions/doc-1]'
    );
  });

  it('returns to the list by pushing once it was reached', async () => {
    const { nav, moves } = bed('/missions/abc');
    await nav.smartGoto('/missions');
    await nav.smartGoto('/missions/abc');
    await nav.smartGoto('/missions');
    expect(moves.map(([, r]) => r)).toEqual([true, false, false]);
  });

  it('goes back in history only when the list is the previous entry', async () => {
    const shared = bed('/missions/abc');
    await shared.nav.smartBack();
    expect(shared.moves).toEqual([['/missions', true]]);
    expect(shared.backs()).toBe(0);

    const listed = bed('/missions');
    await listed.nav.smartGoto('/missions/abc');
    await listed.nav.smartBack();
    expect(listed.backs()).toBe(1);
    expect(listed.nav.index).toBe(0);
  });

  it.each([
    ['/missions', true, false],
    ['/missions/?x=1', true, false],
    ['/missions/abc', false, true],
    ['/missions//x', false, false],
    ['/missionsx', false, false]
  ])('%s: list %s, mission %s', (path, list, mission) => {
    expect(isMissionList(path)).toBe(list);
    expect(isMissionPage(path)).toBe(mission);
  });
});
