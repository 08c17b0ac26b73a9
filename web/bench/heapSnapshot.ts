// Reads a heap snapshot of a page (Chromium's .heapsnapshot, as the DevTools protocol
// writes it) and sums its objects by kind: the engine's heap apart from the browser's own
// objects, and of it the compiled code apart from the rest.
import { readFileSync } from 'node:fs';

export interface Snapshot {
  nodeTypes: string[];
  edgeTypes: string[];
  strings: string[];
  nodes: Uint32Array | number[];
  edges: Uint32Array | number[];
  nodeFields: number;
  edgeFields: number;
  /** Offsets of the node fields used. */
  n: { type: number; name: number; id: number; size: number; edges: number };
  e: { type: number; name: number; to: number };
}

export function readSnapshot(path: string): Snapshot {
  const json = JSON.parse(readFileSync(path, 'utf8'));
  const meta = json?.snapshot?.meta;
  if (!meta?.node_fields || !meta?.edge_fields || !Array.isArray(json.nodes))
    throw new Error(`heap snapshot: ${path} is not a heap snapshot`);
  const nf: string[] = meta.node_fields;
  const ef: string[] = meta.edge_fields;
  const at = (fields: string[], name: string) => {
    const i = fields.indexOf(name);
    if (i < 0) throw new Error(`heap snapshot: ${path} lists no "${name}" field`);
    return i;
  };
  return {
    nodeTypes: meta.node_types[0],
    edgeTypes: meta.edge_types[0],
    strings: json.strings,
    nodes: json.nodes,
    edges: json.edges,
    nodeFields: nf.length,
    edgeFields: ef.length,
    n: {
      type: at(nf, 'type'),
      name: at(nf, 'name'),
      id: at(nf, 'id'),
      size: at(nf, 'self_size'),
      edges: at(nf, 'edge_count')
    },
    e: { type: at(ef, 'type'), name: at(ef, 'name_or_index'), to: at(ef, 'to_node') }
  };
}

/** A node's name without the object ids some names carry ("scope @1234"). */
export const nameOf = (s: Snapshot, i: number) =>
  s.strings[s.nodes[i * s.nodeFields + s.n.name]!]!.replace(/ @\d+/g, '');
export const kindOf = (s: Snapshot, i: number) => {
  const type = s.nodeTypes[s.nodes[i * s.nodeFields + s.n.type]!]!;
  const name = nameOf(s, i);
  if (type === 'object' || type === 'closure' || type === 'native' || type === 'hidden')
    return `${type} ${name.slice(0, 60)}`;
  if (type === 'code' || type === 'array') return `${type} ${name.slice(0, 40)}`;
  return type;
};

/** Objects of the browser's side (the DOM, layout): outside the engine's heap figure. */
export const isNative = (kind: string) => kind.startsWith('native ');
/** Code the engine made: bytecode, compiled code and what they keep (feedback, constants). */
export const isCode = (kind: string) => kind.startsWith('code');

/** The bytes of the engine's heap: its compiled code and the rest. */
export function engineBytes(s: Snapshot): { code: number; rest: number } {
  let code = 0;
  let rest = 0;
  for (let i = 0; i < s.nodes.length / s.nodeFields; i++) {
    const kind = kindOf(s, i);
    if (isNative(kind)) continue;
    const size = s.nodes[i * s.nodeFields + s.n.size]!;
    if (isCode(kind)) code += size;
    else rest += size;
  }
  return { code, rest };
}
