// The start screen (the shell page's splash) as the start's time limits use it: a step
// that has not answered replaces the spinner with what failed, until it answers. A wait
// after the splash has gone (a page opened from another) shows the same screen over the
// page.
import { mount, unmount } from 'svelte';
import {
  START_STEP_LIMIT_MS,
  startStep,
  type StartEnvironment,
  type StartStep,
  type StartStepTimedOut
} from '../app/startLimit';
import { configDatabase } from '../config/database';
import { is_desktop_app } from '../platform/bridge';
import StartFailure from './StartFailure.svelte';

/** The screen over a page whose splash has gone: the splash's look. */
function coveringScreen(): { column: HTMLElement; remove(): void } {
  const screen = document.createElement('div');
  screen.dataset['testid'] = 'start-failure-screen';
  screen.style.cssText =
    'position:fixed;inset:0;z-index:10000;display:flex;justify-content:center;' +
    'padding:40px;box-sizing:border-box;overflow:auto;' +
    "background:linear-gradient(135deg,#1a1a1a,#2d2d2d);font-family:'Inter',sans-serif";
  document.body.append(screen);
  return { column: screen, remove: () => screen.remove() };
}

/** Shows one failure on the start screen; the returned function takes it away. */
function showOne(failure: StartStepTimedOut): () => void {
  const splash = document.getElementById('initial-loader');
  const column = splash?.querySelector<HTMLElement>('.ql-column');
  const covering = column ? undefined : coveringScreen();
  const waiting = [...(splash?.querySelectorAll<HTMLElement>('.ql-spinner, .ql-message') ?? [])];
  for (const element of waiting) element.style.display = 'none';
  const shown = mount(StartFailure, {
    target: column ?? covering!.column,
    props: { failure, desktop: is_desktop_app(), reload: () => location.reload() }
  });
  return () => {
    void unmount(shown);
    covering?.remove();
    for (const element of waiting) element.style.display = '';
  };
}

/**
 * The failures of steps that wait at the same time (the loads of a layout and of the
 * page below it run together): the first shows, and the next shows once it answers.
 */
export class StartScreen {
  readonly #show: (failure: StartStepTimedOut) => () => void;
  readonly #waiting: StartStepTimedOut[] = [];
  #shown: { failure: StartStepTimedOut; hide: () => void } | undefined;

  constructor(show: (failure: StartStepTimedOut) => () => void) {
    this.#show = show;
  }

  show(failure: StartStepTimedOut): () => void {
    this.#waiting.push(failure);
    this.#next();
    return () => {
      const at = this.#waiting.indexOf(failure);
      if (at >= 0) this.#waiting.splice(at, 1);
      if (this.#shown?.failure !== failure) return;
      this.#shown.hide();
      this.#shown = undefined;
      this.#next();
    };
  }

  #next(): void {
    if (this.#shown) return;
    const failure = this.#waiting.shift();
    if (failure) this.#shown = { failure, hide: this.#show(failure) };
  }
}

const pageStartScreen = new StartScreen(showOne);

export const showStartFailure = (failure: StartStepTimedOut): (() => void) =>
  pageStartScreen.show(failure);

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

/** The browser's storage, or, while another tab's older version holds it up, that. */
export const storageStep = (): StartStep =>
  configDatabase.blocked ? 'storage-blocked' : 'storage';

/** A wait of a page's start under the start's limit: the storage's unless told. */
export function pageStartStep<T>(
  work: Promise<T>,
  step: StartStep | (() => StartStep) = storageStep
): Promise<T> {
  return startStep(work, step, pageStartEnvironment());
}
