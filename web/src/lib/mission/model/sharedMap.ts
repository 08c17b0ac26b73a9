// A map of text keys whose copies share their unchanged parts: a hash trie of 32-way
// branches. `copy()` costs nothing; a write into a copy copies only the branches on
// its key's path (about log32 of the size), never the whole map, and leaves every
// other copy as it was. A drawing's node and edge maps are held this way in memory,
// so that an edit of a large drawing costs what it changes. Written out as JSON it is
// the plain object of its members.

const BITS = 5;
const MASK = (1 << BITS) - 1;
/** Below this shift the 32-bit hash has bits left; keys of equal hashes share a list. */
const HASH_BITS = 32;
/** Slots per member: key, value and the member's place in the order written. */
const STRIDE = 3;

/** FNV-1a over the key's UTF-16 units. */
function hashOf(key: string): number {
  let h = 0x811c9dc5;
  for (let i = 0; i < key.length; i++) h = Math.imul(h ^ key.charCodeAt(i), 0x01000193);
  return h >>> 0;
}

function popcount(x: number): number {
  x -= (x >>> 1) & 0x55555555;
  x = (x & 0x33333333) + ((x >>> 2) & 0x33333333);
  return (Math.imul((x + (x >>> 4)) & 0x0f0f0f0f, 0x01010101) >>> 24) & 0xff;
}

/** Whose branches a map may write in place: the ones it made since its last copy. */
type Owner = object;

/**
 * A branch: for each bit of `bitmap`, three slots: the key, its value and its place,
 * or null, a deeper node and 0.
 */
class Branch {
  constructor(
    public owner: Owner | undefined,
    public bitmap: number,
    public slots: unknown[]
  ) {}
}

/** Keys whose whole hashes are equal: key, value, place, key, value, place... */
class Collision {
  constructor(
    public owner: Owner | undefined,
    public slots: unknown[]
  ) {}
}

type Node = Branch | Collision;

/** What a write did: whether it added or removed a member. */
interface Change {
  added: boolean;
  removed: boolean;
}

const editable = <N extends Node>(node: N, owner: Owner): N => {
  if (node.owner === owner) return node;
  if (node instanceof Branch) return new Branch(owner, node.bitmap, node.slots.slice()) as N;
  return new Collision(owner, node.slots.slice()) as N;
};

/** A node holding two members of different slots from `shift` on (or a list of equal hashes). */
function pair(
  owner: Owner,
  shift: number,
  h1: number,
  m1: [string, unknown, number],
  h2: number,
  m2: [string, unknown, number]
): Node {
  if (shift >= HASH_BITS) return new Collision(owner, [...m1, ...m2]);
  const b1 = (h1 >>> shift) & MASK;
  const b2 = (h2 >>> shift) & MASK;
  if (b1 === b2)
    return new Branch(owner, 1 << b1, [null, pair(owner, shift + BITS, h1, m1, h2, m2), 0]);
  return new Branch(owner, (1 << b1) | (1 << b2), b1 < b2 ? [...m1, ...m2] : [...m2, ...m1]);
}

function setIn(
  node: Node,
  shift: number,
  hash: number,
  key: string,
  value: unknown,
  place: number,
  owner: Owner,
  change: Change
): Node {
  if (node instanceof Collision) {
    const slots = node.slots;
    for (let i = 0; i < slots.length; i += STRIDE)
      if (slots[i] === key) {
        if (slots[i + 1] === value) return node;
        const out = editable(node, owner);
        out.slots[i + 1] = value;
        return out;
      }
    const out = editable(node, owner);
    out.slots.push(key, value, place);
    change.added = true;
    return out;
  }
  const bit = 1 << ((hash >>> shift) & MASK);
  const at = STRIDE * popcount(node.bitmap & (bit - 1));
  if ((node.bitmap & bit) === 0) {
    const out = editable(node, owner);
    out.slots.splice(at, 0, key, value, place);
    out.bitmap |= bit;
    change.added = true;
    return out;
  }
  const k = node.slots[at];
  const v = node.slots[at + 1];
  if (k === null) {
    const next = setIn(v as Node, shift + BITS, hash, key, value, place, owner, change);
    if (next === v) return node;
    const out = editable(node, owner);
    out.slots[at + 1] = next;
    return out;
  }
  if (k === key) {
    if (v === value) return node;
    const out = editable(node, owner);
    out.slots[at + 1] = value;
    return out;
  }
  const out = editable(node, owner);
  const held: [string, unknown, number] = [k as string, v, node.slots[at + 2] as number];
  out.slots[at] = null;
  out.slots[at + 1] = pair(owner, shift + BITS, hashOf(k as string), held, hash, [
    key,
    value,
    place
  ]);
  out.slots[at + 2] = 0;
  change.added = true;
  return out;
}

/** The node without the key, or undefined when it is left empty. */
function deleteIn(
  node: Node,
  shift: number,
  hash: number,
  key: string,
  owner: Owner,
  change: Change
): Node | undefined {
  if (node instanceof Collision) {
    const slots = node.slots;
    for (let i = 0; i < slots.length; i += STRIDE)
      if (slots[i] === key) {
        change.removed = true;
        if (slots.length === STRIDE) return undefined;
        const out = editable(node, owner);
        out.slots.splice(i, STRIDE);
        return out;
      }
    return node;
  }
  const bit = 1 << ((hash >>> shift) & MASK);
  if ((node.bitmap & bit) === 0) return node;
  const at = STRIDE * popcount(node.bitmap & (bit - 1));
  const k = node.slots[at];
  if (k === null) {
    const inner = node.slots[at + 1] as Node;
    const next = deleteIn(inner, shift + BITS, hash, key, owner, change);
    if (next === inner) return node;
    const out = editable(node, owner);
    if (next === undefined) return dropSlot(out, at, bit);
    // A deeper node left with one member gives it back to this slot.
    if (next.slots.length === STRIDE && next.slots[0] !== null) {
      out.slots[at] = next.slots[0];
      out.slots[at + 1] = next.slots[1];
      out.slots[at + 2] = next.slots[2];
    } else out.slots[at + 1] = next;
    return out;
  }
  if (k !== key) return node;
  change.removed = true;
  return dropSlot(editable(node, owner), at, bit);
}

function dropSlot(node: Branch, at: number, bit: number): Branch | undefined {
  node.bitmap &= ~bit;
  if (node.bitmap === 0) return undefined;
  node.slots.splice(at, STRIDE);
  return node;
}

/** The slot index of the key's member in its node, and the node; undefined when absent. */
function find(root: Node, hash: number, key: string): { node: Node; at: number } | undefined {
  let node: Node = root;
  let shift = 0;
  for (;;) {
    if (node instanceof Collision) {
      const slots = node.slots;
      for (let i = 0; i < slots.length; i += STRIDE) if (slots[i] === key) return { node, at: i };
      return undefined;
    }
    const bit = 1 << ((hash >>> shift) & MASK);
    if ((node.bitmap & bit) === 0) return undefined;
    const at = STRIDE * popcount(node.bitmap & (bit - 1));
    const k = node.slots[at];
    if (k === null) {
      node = node.slots[at + 1] as Node;
      shift += BITS;
    } else return k === key ? { node, at } : undefined;
  }
}

function getIn(root: Node, hash: number, key: string): unknown {
  let node: Node = root;
  let shift = 0;
  for (;;) {
    if (node instanceof Collision) {
      const slots = node.slots;
      for (let i = 0; i < slots.length; i += STRIDE) if (slots[i] === key) return slots[i + 1];
      return undefined;
    }
    const bit = 1 << ((hash >>> shift) & MASK);
    if ((node.bitmap & bit) === 0) return undefined;
    const at = STRIDE * popcount(node.bitmap & (bit - 1));
    const k = node.slots[at];
    if (k === null) {
      node = node.slots[at + 1] as Node;
      shift += BITS;
    } else return k === key ? node.slots[at + 1] : undefined;
  }
}

/**
 * Whether two tries hold the same keys in the same places with values `same` takes for
 * equal; branches they share are not walked.
 */
function sameNodes(a: Node, b: Node, same: (x: unknown, y: unknown) => boolean): boolean {
  if (a === b) return true;
  if (a instanceof Branch !== b instanceof Branch) return false;
  if (a instanceof Branch && a.bitmap !== (b as Branch).bitmap) return false;
  const x = a.slots;
  const y = b.slots;
  if (x.length !== y.length) return false;
  for (let i = 0; i < x.length; i += STRIDE) {
    if (x[i] !== y[i] || x[i + 2] !== y[i + 2]) return false;
    if (x[i] === null) {
      if (!sameNodes(x[i + 1] as Node, y[i + 1] as Node, same)) return false;
    } else if (!same(x[i + 1], y[i + 1])) return false;
  }
  return true;
}

/** Every member's key, value and place, in the trie's order. */
function collect(node: Node, keys: string[], values: unknown[], places: number[]): void {
  const slots = node.slots;
  for (let i = 0; i < slots.length; i += STRIDE) {
    const k = slots[i];
    if (k === null) collect(slots[i + 1] as Node, keys, values, places);
    else {
      keys.push(k as string);
      values.push(slots[i + 1]);
      places.push(slots[i + 2] as number);
    }
  }
}

/** Whether a key is an array index, which a plain object lists first, in ascending order. */
function isIndexKey(key: string): boolean {
  const n = key.length;
  if (n === 0 || n > 10) return false;
  const first = key.charCodeAt(0);
  if (first < 48 || first > 57 || (first === 48 && n > 1)) return false;
  for (let i = 1; i < n; i++) {
    const c = key.charCodeAt(i);
    if (c < 48 || c > 57) return false;
  }
  return n < 10 || Number(key) < 4294967295;
}

const emptyRoot = (): Branch => new Branch(undefined, 0, []);

/**
 * A map of text keys to values, listed in the order a plain object lists its members
 * (array indices ascending, then the other keys in the order they were first written).
 * Written like a `Map`; a copy is made in constant time, and writes into either never
 * show in the other.
 */
export class SharedMap<V> implements Iterable<[string, V]> {
  #root: Node;
  #size: number;
  /** The place the next new key takes in the order. */
  #next: number;
  /** The branches this map made since it was copied, which it writes in place. */
  #owner: Owner = {};
  /** The members in order, kept until the next write. */
  #listed: [string, V][] | undefined;

  private constructor(root: Node, size: number, next: number) {
    this.#root = root;
    this.#size = size;
    this.#next = next;
  }

  static empty<V>(): SharedMap<V> {
    return new SharedMap<V>(emptyRoot(), 0, 0);
  }

  /** The map of a plain object's own members. */
  static fromRecord<V>(record: Readonly<Record<string, V>>): SharedMap<V> {
    const map = SharedMap.empty<V>();
    for (const key of Object.keys(record)) map.set(key, record[key]!);
    return map;
  }

  static fromEntries<V>(entries: Iterable<readonly [string, V]>): SharedMap<V> {
    const map = SharedMap.empty<V>();
    for (const [key, value] of entries) map.set(key, value);
    return map;
  }

  get size(): number {
    return this.#size;
  }

  get [Symbol.toStringTag](): string {
    return 'SharedMap';
  }

  get(key: string): V | undefined {
    return getIn(this.#root, hashOf(key), key) as V | undefined;
  }

  has(key: string): boolean {
    return find(this.#root, hashOf(key), key) !== undefined;
  }

  /** Sets the member in this map; copies of it keep what they had. */
  set(key: string, value: V): this {
    const change: Change = { added: false, removed: false };
    this.#root = setIn(this.#root, 0, hashOf(key), key, value, this.#next, this.#owner, change);
    if (change.added) {
      this.#size++;
      this.#next++;
    }
    this.#listed = undefined;
    return this;
  }

  /** Deletes the member from this map; copies of it keep it. */
  delete(key: string): boolean {
    const change: Change = { added: false, removed: false };
    this.#root = deleteIn(this.#root, 0, hashOf(key), key, this.#owner, change) ?? emptyRoot();
    if (change.removed) {
      this.#size--;
      this.#listed = undefined;
    }
    return change.removed;
  }

  /** A map of the same members, made at once: from now on each copies what it changes. */
  copy(): SharedMap<V> {
    // This map's branches are shared from now on: it gives up writing them in place.
    this.#owner = {};
    const out = new SharedMap<V>(this.#root, this.#size, this.#next);
    out.#listed = this.#listed;
    return out;
  }

  /**
   * A copy to be written at once: it takes this map's list of its members along (which
   * its first write lets go), so that the version left behind, which is read seldom if
   * ever again, holds no list as long as the map itself; read again, it lists itself anew.
   */
  copyToWrite(): SharedMap<V> {
    const out = this.copy();
    this.#listed = undefined;
    return out;
  }

  /**
   * Whether the other map holds the same members in the same order, their values
   * compared by `same`; what the two maps share is not walked. (Maps of equal members
   * written in other orders may answer false.)
   */
  sameAs(other: SharedMap<V>, same: (a: V, b: V) => boolean): boolean {
    if (this === other) return true;
    if (this.#size !== other.#size) return false;
    return sameNodes(this.#root, other.#root, same as (x: unknown, y: unknown) => boolean);
  }

  /** The members as [key, value] pairs, in order (a new list). */
  entryList(): [string, V][] {
    return this.#list().slice();
  }

  #list(): [string, V][] {
    if (this.#listed) return this.#listed;
    const keys: string[] = [];
    const values: unknown[] = [];
    const places: number[] = [];
    collect(this.#root, keys, values, places);
    const n = keys.length;
    const out: [string, V][] = [];
    // The indices first, ascending; then the other keys by place, sorted as numbers
    // that hold the place above and the position in the lists below.
    const indices: number[] = [];
    const order = new Float64Array(n);
    let others = 0;
    for (let i = 0; i < n; i++) {
      if (isIndexKey(keys[i]!)) indices.push(i);
      else order[others++] = places[i]! * 2097152 + i;
    }
    if (indices.length > 0) {
      indices.sort((a, b) => Number(keys[a]) - Number(keys[b]));
      for (const i of indices) out.push([keys[i]!, values[i] as V]);
    }
    const sorted = order.subarray(0, others).sort();
    for (let j = 0; j < others; j++) {
      const i = sorted[j]! % 2097152;
      out.push([keys[i]!, values[i] as V]);
    }
    this.#listed = out;
    return out;
  }

  forEach(f: (value: V, key: string) => void): void {
    for (const [key, value] of this.#list()) f(value, key);
  }

  keys(): IterableIterator<string> {
    return this.#list()
      .map(([key]) => key)
      [Symbol.iterator]();
  }

  values(): IterableIterator<V> {
    return this.#list()
      .map(([, value]) => value)
      [Symbol.iterator]();
  }

  entries(): IterableIterator<[string, V]> {
    return this.entryList()[Symbol.iterator]();
  }

  [Symbol.iterator](): IterableIterator<[string, V]> {
    return this.entries();
  }

  /** The plain object of the members, as the map is stored and sent. */
  toJSON(): Record<string, V> {
    const out: Record<string, V> = {};
    for (const [key, value] of this.#list()) out[key] = value;
    return out;
  }
}

/** A drawing's node or edge map as read: a plain object (as stored) or a shared map. */
export type Table<V> = Readonly<Record<string, V>> | SharedMap<V>;

export const isSharedMap = (v: unknown): v is SharedMap<unknown> => v instanceof SharedMap;

/** The member of a table, own members only. */
export function tableGet<V>(table: Table<V> | undefined, key: string): V | undefined {
  if (table === undefined || table === null) return undefined;
  if (table instanceof SharedMap) return table.get(key);
  return Object.hasOwn(table, key) ? table[key] : undefined;
}

export function tableHas(table: Table<unknown> | undefined, key: string): boolean {
  if (table === undefined || table === null) return false;
  if (table instanceof SharedMap) return table.has(key);
  return Object.hasOwn(table, key);
}

/** The members of a table as [key, value] pairs (a new list). */
export function tableEntries<V>(table: Table<V> | undefined): [string, V][] {
  if (table === undefined || table === null) return [];
  if (table instanceof SharedMap) return table.entryList();
  return Object.entries(table);
}

export function tableKeys(table: Table<unknown> | undefined): string[] {
  if (table === undefined || table === null) return [];
  if (table instanceof SharedMap) return [...table.keys()];
  return Object.keys(table);
}

export function tableValues<V>(table: Table<V> | undefined): V[] {
  if (table === undefined || table === null) return [];
  if (table instanceof SharedMap) return [...table.values()];
  return Object.values(table);
}

export function tableSize(table: Table<unknown> | undefined): number {
  if (table === undefined || table === null) return 0;
  if (table instanceof SharedMap) return table.size;
  return Object.keys(table).length;
}

/** Whether the value is a node or edge map a reader can take: a plain object or a shared map. */
export const isTable = (v: unknown): v is Table<unknown> =>
  v instanceof SharedMap || (v !== null && typeof v === 'object' && !Array.isArray(v));

/** The members of a table as a plain object (the table itself when it is one). */
export function tableRecord<V>(table: Table<V> | undefined): Readonly<Record<string, V>> {
  if (table === undefined || table === null) return {};
  return table instanceof SharedMap ? table.toJSON() : table;
}
