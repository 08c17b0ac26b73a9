// Compares two heap snapshots of one page (taken in one session, so that an object keeps
// its id between them; the soak benchmark writes them with SOAK_SNAPSHOTS):
//
//   node bench/heapDiff.ts EARLIER.heapsnapshot LATER.heapsnapshot [ROWS]
//
// Prints the change of each kind of object (the snapshot's node type and constructor or
// name) in count and bytes, and the objects of the later snapshot that the earlier lacks,
// grouped by where they hang off what was already there: the path from the first older
// object on the way to the roots (along the retainer nearest to them), with that object's
// own path beside it. Fails loudly on a file it cannot read.
import { isCode, isNative, kindOf, nameOf, readSnapshot, type Snapshot } from './heapSnapshot.ts';

/** Each node's first edge, its retainer nearest the roots and the edge from it. */
function graph(s: Snapshot) {
  const count = s.nodes.length / s.nodeFields;
  const firstEdge = new Uint32Array(count + 1);
  for (let i = 0, e = 0; i < count; i++) {
    firstEdge[i] = e;
    e += s.nodes[i * s.nodeFields + s.n.edges]! * s.edgeFields;
  }
  firstEdge[count] = s.edges.length;
  const weak = s.edgeTypes.indexOf('weak');
  const shortcut = s.edgeTypes.indexOf('shortcut');
  const distance = new Int32Array(count).fill(-1);
  const parent = new Int32Array(count).fill(-1);
  const parentEdge = new Int32Array(count).fill(-1);
  const queue = new Uint32Array(count);
  let head = 0;
  let tail = 0;
  distance[0] = 0;
  queue[tail++] = 0;
  while (head < tail) {
    const i = queue[head++]!;
    for (let e = firstEdge[i]!; e < firstEdge[i + 1]!; e += s.edgeFields) {
      const t = s.edges[e + s.e.type]!;
      if (t === weak || t === shortcut) continue;
      const to = s.edges[e + s.e.to]! / s.nodeFields;
      if (distance[to] !== -1) continue;
      distance[to] = distance[i]! + 1;
      parent[to] = i;
      parentEdge[to] = e;
      queue[tail++] = to;
    }
  }
  return { count, distance, parent, parentEdge };
}

const edgeName = (s: Snapshot, e: number) => {
  const type = s.edgeTypes[s.edges[e + s.e.type]!]!;
  const n = s.edges[e + s.e.name]!;
  if (type === 'element' || type === 'hidden') return `[${type === 'hidden' ? 'h' : ''}${n}]`;
  return `.${(s.strings[n] ?? '?').slice(0, 40)}`;
};
const shortName = (s: Snapshot, i: number) => {
  const name = nameOf(s, i);
  return name.slice(0, 40) || s.nodeTypes[s.nodes[i * s.nodeFields + s.n.type]!]!;
};

const [earlierPath, laterPath, rowsText] = process.argv.slice(2);
if (!earlierPath || !laterPath)
  throw new Error(
    'heapDiff: node bench/heapDiff.ts EARLIER.heapsnapshot LATER.heapsnapshot [ROWS]'
  );
const rows = rowsText === undefined ? 30 : Number(rowsText);
/** How many steps of the way from the older object to a new one are shown (HEAP_DIFF_DEPTH). */
const DEPTH = Number(process.env.HEAP_DIFF_DEPTH ?? 3);
if (!Number.isInteger(DEPTH) || DEPTH < 1)
  throw new Error(`heapDiff: HEAP_DIFF_DEPTH "${process.env.HEAP_DIFF_DEPTH}"`);
if (!Number.isInteger(rows) || rows < 1) throw new Error(`heapDiff: ROWS "${rowsText}"`);
const a = readSnapshot(earlierPath);
const b = readSnapshot(laterPath);

// Kinds of object: count and bytes in each snapshot.
const tally = (s: Snapshot) => {
  const t = new Map<string, { count: number; bytes: number }>();
  for (let i = 0; i < s.nodes.length / s.nodeFields; i++) {
    const k = kindOf(s, i);
    const r = t.get(k) ?? { count: 0, bytes: 0 };
    r.count++;
    r.bytes += s.nodes[i * s.nodeFields + s.n.size]!;
    t.set(k, r);
  }
  return t;
};
const ta = tally(a);
const tb = tally(b);
let totalA = 0;
let totalB = 0;
for (const r of ta.values()) totalA += r.bytes;
for (const r of tb.values()) totalB += r.bytes;
const signed = (n: number) => `${n >= 0 ? '+' : ''}${n}`;
console.log(`total: ${totalA} B -> ${totalB} B (${signed(totalB - totalA)} B)`);
// The engine's own heap (what the page's JS heap figure counts) apart from the objects
// of the browser's side ("native"), and its compiled code apart from the rest.
const share = (t: Map<string, { bytes: number }>, test: (k: string) => boolean) => {
  let n = 0;
  for (const [k, r] of t) if (test(k)) n += r.bytes;
  return n;
};
for (const [label, test] of [
  ['engine heap', (k: string) => !isNative(k)],
  ['  of it code', isCode],
  ['  of it the rest', (k: string) => !isNative(k) && !isCode(k)]
] as const) {
  const x = share(ta, test);
  const y = share(tb, test);
  console.log(`${label}: ${x} B -> ${y} B (${signed(y - x)} B)`);
}
const kinds = [...new Set([...ta.keys(), ...tb.keys()])]
  .map((k) => {
    const x = ta.get(k) ?? { count: 0, bytes: 0 };
    const y = tb.get(k) ?? { count: 0, bytes: 0 };
    return { k, count: y.count - x.count, bytes: y.bytes - x.bytes };
  })
  .filter((r) => !isNative(r.k))
  .sort((x, y) => Math.abs(y.bytes) - Math.abs(x.bytes))
  .slice(0, rows);
console.log('kinds of object of the engine heap, change in bytes and count:');
for (const r of kinds)
  console.log(`  ${String(r.bytes).padStart(10)} B ${String(r.count).padStart(7)}  ${r.k}`);

// The new objects, by where they hang off the older ones.
const old = new Set<number>();
for (let i = 0; i < a.nodes.length / a.nodeFields; i++)
  old.add(a.nodes[i * a.nodeFields + a.n.id]!);
const g = graph(b);
const isOld = (i: number) => old.has(b.nodes[i * b.nodeFields + b.n.id]!);
const pathOf = (i: number, hops: number) => {
  const parts: string[] = [];
  for (let k = 0; k < hops && g.parent[i]! > 0; k++) {
    parts.unshift(`${shortName(b, g.parent[i]!)}${edgeName(b, g.parentEdge[i]!)}`);
    i = g.parent[i]!;
  }
  return parts.join(' > ');
};
const groups = new Map<string, { count: number; bytes: number }>();
let newBytes = 0;
let unreached = 0;
for (let i = 0; i < g.count; i++) {
  if (isOld(i)) continue;
  const size = b.nodes[i * b.nodeFields + b.n.size]!;
  const kind = kindOf(b, i);
  if (isNative(kind)) continue;
  newBytes += size;
  if (g.distance[i] === -1) {
    unreached += size;
    continue;
  }
  // Up to the first older object, then a few hops of that object's own path.
  const chain: string[] = [];
  let j = i;
  while (g.parent[j]! > 0 && !isOld(j)) {
    // Indices and keys of hash tables vary from object to object: one group for them all.
    chain.unshift(
      `${shortName(b, g.parent[j]!)}${edgeName(b, g.parentEdge[j]!).replace(/^\.?\[?h?\d+\]?$/, '[]')}`
    );
    j = g.parent[j]!;
  }
  const key = `${pathOf(j, 4)} ${shortName(b, j)} ${chain.slice(0, DEPTH).join(' > ')} => ${kind}`;
  const r = groups.get(key) ?? { count: 0, bytes: 0 };
  r.count++;
  r.bytes += size;
  groups.set(key, r);
}
console.log(
  `new objects of the engine heap: ${newBytes} B (${unreached} B reached only through weak edges)`
);
for (const [key, r] of [...groups].sort((x, y) => y[1].bytes - x[1].bytes).slice(0, rows))
  console.log(`  ${String(r.bytes).padStart(10)} B ${String(r.count).padStart(7)}  ${key}`);
