// The one allocator of new node ids. Two clients drawing in one colour before they
// see each other's strokes would write the same "largest + 1" ids and join each
// other's edges to the wrong nodes; so each action starts at a random offset above
// the largest id seen and counts up from there.

export const NODE_ID_SPREAD = 1_000_000;

export const formatNodeId = (n: number): string => String(n).padStart(5, '0');

export interface NodeIdAllocator {
  next(): string;
  /** Ids handed out so far stay below this one. */
  peek(): number;
}

/**
 * Ids for one action on a drawing whose largest decimal id is `maxId` (-1 when it has
 * none). `random` answers in [0, 1); tests give their own.
 */
export function createNodeIdAllocator(
  maxId: number,
  random: () => number = Math.random
): NodeIdAllocator {
  const base = Math.max(-1, Math.floor(Number.isFinite(maxId) ? maxId : -1));
  const r = random();
  const offset = Number.isFinite(r)
    ? Math.min(NODE_ID_SPREAD - 1, Math.max(0, Math.floor(r * NODE_ID_SPREAD)))
    : 0;
  let nextId = base + 1 + offset;
  return {
    next: () => formatNodeId(nextId++),
    peek: () => nextId
  };
}
