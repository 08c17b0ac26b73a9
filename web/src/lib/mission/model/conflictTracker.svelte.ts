// Warns an editing form when another client changed the fields it edits: the fields'
// change number moves while no own write of this client is pending.
import type { MetaNode } from './objects';
import type { ChangeListener } from '../sync/replica';

export interface ConflictState {
  conflict: boolean;
  deleted: boolean;
  dirty: boolean;
  readonly confirmDisabled: boolean;
  /** Ends the subscription (the form closed). */
  stop(): void;
}

export interface ConflictOptions {
  adoptFirstSeq?: boolean;
  ownWritePending?: () => boolean;
}

export function conflictTracker(
  subscribe: (listener: ChangeListener) => () => void,
  changeNumber: () => number | undefined,
  exists: () => boolean = () => true,
  options: ConflictOptions = {}
): ConflictState {
  const pendingNow = options.ownWritePending ?? (() => false);
  let initial = changeNumber();
  let pending = pendingNow();
  const state = $state({ conflict: false, deleted: false, dirty: false });
  const unsubscribe = subscribe(() => {
    if (!exists()) {
      state.deleted = true;
      return;
    }
    const current = changeNumber();
    const wasPending = pending;
    pending = pendingNow();
    if (current === undefined || current === initial) return;
    if ((initial === undefined && options.adoptFirstSeq) || wasPending) {
      initial = current;
      return;
    }
    console.warn('[conflictTracker] conflict detected', {
      initialSeq: initial,
      cur: current,
      adoptFirstSeq: options.adoptFirstSeq ?? false
    });
    state.conflict = true;
  });
  return {
    get conflict() {
      return state.conflict;
    },
    get deleted() {
      return state.deleted;
    },
    get dirty() {
      return state.dirty;
    },
    set dirty(value: boolean) {
      state.dirty = value;
    },
    get confirmDisabled() {
      return !state.dirty && !state.conflict;
    },
    stop: unsubscribe
  };
}

/** The greatest `_seq` among the watched fields' metadata, or nothing. */
export function fieldsChangeNumber(
  meta: MetaNode | undefined,
  fields: readonly string[]
): number | undefined {
  let best: number | undefined;
  for (const field of fields) {
    const node = meta?.[field];
    const seq = node && typeof node === 'object' ? node._seq : undefined;
    if (typeof seq === 'number' && (best === undefined || seq > best)) best = seq;
  }
  return best;
}

export interface FieldConflictModel {
  onRemoteChange(listener: ChangeListener): () => void;
  getPendingObjectIds(): ReadonlySet<string>;
}

/** The field form: watched fields of one object's `_meta`. */
export function fieldConflictTracker(
  model: FieldConflictModel,
  meta: () => MetaNode | undefined,
  fields: readonly string[],
  exists?: () => boolean,
  options: { objectId?: string; adoptFirstSeq?: boolean } = {}
): ConflictState {
  const { objectId } = options;
  return conflictTracker(
    (listener) => model.onRemoteChange(listener),
    () => fieldsChangeNumber(meta(), fields),
    exists,
    {
      adoptFirstSeq: options.adoptFirstSeq,
      ownWritePending:
        objectId === undefined ? undefined : () => model.getPendingObjectIds().has(objectId)
    }
  );
}
