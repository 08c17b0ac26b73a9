// Keeps the double's state in one file between runs; only the local run asks for it,
// tests keep the double in memory. The state is the data fields of the models the
// server names (maps, sets, arrays, records, bytes): functions, private fields and
// nested class instances stay as the new server made them, and the fields named in
// `skip` (the request log, scripted faults) start empty. Writes are atomic (a new
// file renamed over the old) and coalesced, so a crash leaves the last whole state.
import { existsSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import { deserialize, serialize } from 'node:v8';

export type Parts = Record<string, object>;
const SAVE_DELAY_MS = 200;
// 2: the tenants and share links in one part of their own.
const FORMAT = 2;

function isData(value: unknown): boolean {
  if (value === null || typeof value !== 'object') return typeof value !== 'function';
  const proto = Object.getPrototypeOf(value);
  return (
    proto === Object.prototype ||
    proto === null ||
    value instanceof Map ||
    value instanceof Set ||
    Array.isArray(value) ||
    value instanceof Uint8Array ||
    value instanceof Date
  );
}

function fieldsOf(part: object, skip: Set<string>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [name, value] of Object.entries(part))
    if (!skip.has(name) && isData(value)) out[name] = value;
  return out;
}

// Puts a saved value into a field; maps, sets and arrays are filled in place, since
// route modules may hold the container itself.
function restoreField(part: Record<string, unknown>, name: string, saved: unknown): void {
  const current = part[name];
  if (current instanceof Map && saved instanceof Map) {
    current.clear();
    for (const [k, v] of saved) current.set(k, v);
  } else if (current instanceof Set && saved instanceof Set) {
    current.clear();
    for (const v of saved) current.add(v);
  } else if (Array.isArray(current) && Array.isArray(saved)) {
    current.splice(0, current.length, ...saved);
  } else if (name in part && isData(current)) {
    part[name] = saved;
  }
}

export class StateFile {
  readonly #file: string;
  readonly #parts: Parts;
  readonly #skip: Set<string>;
  #timer: NodeJS.Timeout | null = null;

  constructor(file: string, parts: Parts, skip: string[] = []) {
    this.#file = file;
    this.#parts = parts;
    this.#skip = new Set(skip);
  }

  // Restores the saved state; false when there is none yet. A file that cannot be
  // read is an error with its name, never a silent fresh start.
  load(): boolean {
    if (!existsSync(this.#file)) return false;
    let saved: { format: number; parts: Record<string, Record<string, unknown>> };
    try {
      saved = deserialize(readFileSync(this.#file));
    } catch (error) {
      throw new Error(`cannot read the saved state ${this.#file}: ${String(error)}`);
    }
    if (saved?.format !== FORMAT)
      throw new Error(
        `the saved state ${this.#file} is of another format: start anew (scripts/run --fresh)`
      );
    for (const [key, part] of Object.entries(this.#parts))
      for (const [name, value] of Object.entries(saved.parts[key] ?? {}))
        if (!this.#skip.has(name)) restoreField(part as Record<string, unknown>, name, value);
    return true;
  }

  save(): void {
    if (this.#timer) clearTimeout(this.#timer);
    this.#timer = null;
    const parts: Record<string, unknown> = {};
    for (const [key, part] of Object.entries(this.#parts)) parts[key] = fieldsOf(part, this.#skip);
    writeFileSync(`${this.#file}.tmp`, serialize({ format: FORMAT, parts }));
    renameSync(`${this.#file}.tmp`, this.#file);
  }

  // Saves soon; a burst of changes is written once.
  schedule(): void {
    this.#timer ??= setTimeout(() => {
      this.#timer = null;
      try {
        this.save();
      } catch (error) {
        console.error(`backend: saving the state failed: ${String(error)}`);
      }
    }, SAVE_DELAY_MS);
  }
}
