// The start screen (the shell page's splash) as the start's time limits use it: a step
// that has not answered replaces the spinner with what failed, until it answers.
import { mount, unmount } from 'svelte';
import type { StartEnvironment, StartStepTimedOut } from '../app/startLimit';
import { START_STEP_LIMIT_MS } from '../app/startLimit';
import StartFailure from './StartFailure.svelte';

export function showStartFailure(failure: StartStepTimedOut): () => void {
  const splash = document.getElementById('initial-loader');
  const column = splash?.querySelector<HTMLElement>('.ql-column') ?? document.body;
  const waiting = [...(splash?.querySelectorAll<HTMLElement>('.ql-spinner, .ql-message') ?? [])];
  for (const element of waiting) element.style.display = 'none';
  const shown = mount(StartFailure, {
    target: column,
    props: { failure, reload: () => location.reload() }
  });
  return () => {
    void unmount(shown);
    for (const element of waiting) element.style.display = '';
  };
}

/** Test builds may shorten the limit (`__QUORBEL_START_LIMIT_MS__`). */
function limitMs(): number {
  const given = __QUORBEL_TEST_SEAMS__ ? window.__QUORBEL_START_LIMIT_MS__ : undefined;
  return typeof given === 'number' && given > 0 ? given : START_STEP_LIMIT_MS;
}

export const pageStartEnvironment = (): StartEnvironment => ({
  limitMs: limitMs(),
  setTimeout: (f, ms) => setTimeout(f, ms),
  clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
  show: showStartFailure
});
