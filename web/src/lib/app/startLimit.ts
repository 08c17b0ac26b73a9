// The time limit of each wait of the page's start. Nearly none of them needs the network
// (the browser's storage, the desktop program's bridge, the page's own code), so one that
// has not answered within the limit is stuck: the start screen then says which and what
// to do, in place of a spinner that never ends, and goes on should the answer still come.
// The one that asks the server (the organisation's details, before the mission list) says
// so: there the connection is what to check.

/** What the start waits on. */
export type StartStep = 'storage' | 'storage-blocked' | 'desktop' | 'code' | 'backend';

/** A start step that did not answer within its limit. */
export class StartStepTimedOut extends Error {
  override readonly name = 'StartStepTimedOut';
  constructor(
    readonly step: StartStep,
    readonly limitMs: number
  ) {
    super(`The start waited ${limitMs} ms for ${step} without an answer`);
  }
}

/** Ten seconds: many times what a loaded machine takes for any of the steps. */
export const START_STEP_LIMIT_MS = 10_000;

export interface StartEnvironment {
  limitMs: number;
  setTimeout(f: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  /** Shows the failure on the start screen; the returned function takes it away. */
  show(failure: StartStepTimedOut): () => void;
}

/**
 * The step's outcome. Once `limitMs` has passed without one, the failure is shown until
 * the step settles. `step` is read when the limit passes, so a step can say what it is
 * stuck on.
 */
export async function startStep<T>(
  work: Promise<T>,
  step: StartStep | (() => StartStep),
  env: StartEnvironment
): Promise<T> {
  let hide: (() => void) | undefined;
  const timer = env.setTimeout(() => {
    const failure = new StartStepTimedOut(typeof step === 'function' ? step() : step, env.limitMs);
    console.error(`[start] ${failure.message}`);
    hide = env.show(failure);
  }, env.limitMs);
  try {
    return await work;
  } finally {
    env.clearTimeout(timer);
    if (hide) {
      console.log('[start] the step answered after all');
      hide();
    }
  }
}
