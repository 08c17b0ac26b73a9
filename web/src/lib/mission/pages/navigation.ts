// The workspace's history policy: whether a move pushes a history entry or replaces
// the current one, so that "back" from a mission returns to the list in one step.
// The stack mirrors the moves made through smartGoto and smartBack for this page load.
import { goto } from '$app/navigation';
import { redactText } from '../sync/redact';

export type NavigationMove = 'push' | 'replace';

export interface NavigationOptions {
  forcePush?: boolean;
  forceReplace?: boolean;
}

export interface NavigationEnvironment {
  /** The client router's navigation. */
  go(path: string, replaceState: boolean): Promise<void>;
  back(): void;
  /** Path plus query of the current address. */
  current(): string;
  historyLength(): number;
  log(line: string): void;
}

const withoutQuery = (path: string) => path.split(/[?#]/, 1)[0]!;

/** "/missions" or "/missions/", query aside. */
export const isMissionList = (path: string): boolean => {
  const bare = withoutQuery(path);
  return bare === '/missions' || bare === '/missions/';
};

/** "/missions/" followed by at least one character other than "/". */
export const isMissionPage = (path: string): boolean =>
  /^\/missions\/[^/]/.test(withoutQuery(path));

export class Navigation {
  readonly #env: NavigationEnvironment;
  #stack: string[] = [];
  #index = 0;
  #reachedList = false;

  constructor(env: NavigationEnvironment) {
    this.#env = env;
  }

  /** Once per page load: the stack becomes the current address. */
  init(): void {
    const here = this.#env.current();
    this.#stack = [here];
    this.#index = 0;
    this.#env.log(redactText(`[navigation] Initialized (entry point): ${here}`));
  }

  markReachedMissionsList(): void {
    this.#reachedList = true;
  }

  get stack(): readonly string[] {
    return this.#stack;
  }

  get index(): number {
    return this.#index;
  }

  /** The move and its logged reason for target, by the policy's rules in order. */
  decide(target: string, options: NavigationOptions = {}): [NavigationMove, string] {
    if (options.forcePush) return ['push', 'PUSH (forced)'];
    if (options.forceReplace) return ['replace', 'REPLACE (forced)'];
    if (isMissionList(target)) {
      if (this.#reachedList) return ['push', 'PUSH (returning to missions list)'];
      this.#reachedList = true;
      return ['replace', 'REPLACE (first time to missions list)'];
    }
    if (isMissionList(this.#env.current()) && isMissionPage(target)) {
      this.#reachedList = true;
      return ['push', 'PUSH (from missions list to document)'];
    }
    if (isMissionPage(target)) return ['replace', 'REPLACE (within document subtree)'];
    return ['push', 'PUSH (default)'];
  }

  async smartGoto(target: string, options: NavigationOptions = {}): Promise<void> {
    if (this.#stack.length === 0) this.init();
    const [move, reason] = this.decide(target, options);
    if (move === 'push') {
      this.#stack = [...this.#stack.slice(0, this.#index + 1), target];
      this.#index = this.#stack.length - 1;
    } else {
      this.#stack[this.#index] = target;
    }
    this.#log(reason, target);
    await this.#env.go(target, move === 'replace');
  }

  async smartBack(): Promise<void> {
    const previous = this.#stack[this.#index - 1];
    if (previous !== undefined && isMissionList(previous)) {
      this.#index -= 1;
      this.#log('BACK (history.back to missions list)', previous);
      this.#env.back();
      return;
    }
    this.#env.log('[navigation] BACK → smartGoto (previous not missions list): /missions');
    await this.smartGoto('/missions');
  }

  #log(decision: string, path: string): void {
    // Share-link tokens ride in "/join/" paths and never reach a log line.
    this.#env.log(redactText(`[navigation] ${decision}: ${path}`));
    const shown =
      this.#stack.length === 0
        ? '(empty)'
        : this.#stack.map((p, i) => (i === this.#index ? `[${p}]` : p)).join(' → ');
    this.#env.log(
      redactText(
        `[navigation] Stack (${this.#env.historyLength()} entries, index ${this.#index}): ${shown}`
      )
    );
  }
}

/**
 * The client router's move; a path this build has no client route for is loaded as a
 * whole page, replacing or adding the history entry just as the router would.
 */
export async function routerGo(path: string, replaceState: boolean): Promise<void> {
  try {
    await goto(path, { replace: replaceState });
  } catch (error) {
    if (!/route_missing|no route/i.test(String(error))) throw error;
    if (replaceState) location.replace(path);
    else location.assign(path);
  }
}

const pageNavigation = new Navigation({
  go: routerGo,
  back: () => history.back(),
  current: () => location.pathname + location.search,
  historyLength: () => history.length,
  log: (line) => console.log(line)
});

export const initNavigation = (): void => pageNavigation.init();
export const markReachedMissionsList = (): void => pageNavigation.markReachedMissionsList();
/** Navigates to path by the history policy; resolves when the router's navigation does. */
export const smartGoto = (path: string, options?: NavigationOptions): Promise<void> =>
  pageNavigation.smartGoto(path, options);
export const smartBack = (): Promise<void> => pageNavigation.smartBack();
