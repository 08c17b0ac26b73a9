import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  decisionDelay,
  type DeferredPrompt,
  type InstallEnvironment,
  installDestination,
  InstallStep,
  openAppIntent
} from '../../src/lib/open/installStep';
import type { Platform } from '../../src/lib/platform/detect';

describe('install destination', () => {
  it.each([
    ['signup', 'a2FyaQ', true, false, '/enrollment/email/verify'],
    ['signup', 'a+b/c=', false, false, '/enrollment/email?e=a%2Bb%2Fc%3D'],
    ['signup', null, false, false, '/enrollment/email'],
    ['menu', null, false, true, '/missions'],
    [undefined, null, false, false, '/enrollment/login'],
    [undefined, null, false, true, '/enrollment/sign-in']
  ] as const)('from %s, e %s, credential %s, standalone %s → %s', (from, e, cred, sa, want) => {
    expect(installDestination(from, e, cred, sa)).toBe(want);
  });
});

describe('install decision', () => {
  it.each([
    [0, 500, true, 0],
    [0, 500, false, 1500],
    [0, 1950, false, 100],
    [0, 2000, false, 100],
    [0, 2001, false, 0],
    [0, 3000, false, 0]
  ])('loaded %i, now %i, prompt %s → %i ms', (loadedAt, now, prompt, want) => {
    expect(decisionDelay(loadedAt, now, prompt)).toBe(want);
  });
});

function bed(
  platform: Platform,
  options: { browser?: 'chrome' | 'safari'; loadedAt?: number } = {}
) {
  const state: { prompt: DeferredPrompt | null; loadedAt: number } = {
    prompt: null,
    loadedAt: options.loadedAt ?? Date.now()
  };
  const installed: (() => void)[] = [];
  const log: string[] = [];
  let visible = false;
  let marked = 0;
  let dismissed = 0;
  const env: InstallEnvironment = {
    info: () => ({ platform, browser: options.browser ?? 'chrome', isStandalone: false }),
    installState: () => state,
    pwaQuery: () => null,
    now: () => Date.now(),
    setTimeout: (f, ms) => setTimeout(f, ms),
    clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
    onceAppInstalled: (f) => {
      installed.push(f);
      return () => installed.splice(installed.indexOf(f), 1);
    },
    isPWAInstalled: async () => visible,
    markUseInBrowser: () => void marked++,
    log: (...args) => log.push(String(args[0]))
  };
  const step = new InstallStep(
    env,
    () => {},
    () => void dismissed++
  );
  const accepting = (): DeferredPrompt => ({
    prompt: async () => undefined,
    userChoice: Promise.resolve({ outcome: 'accepted' })
  });
  return {
    step,
    state,
    log,
    accepting,
    fireInstalled: () => installed.splice(0).forEach((f) => f()),
    setVisible: (v: boolean) => (visible = v),
    marked: () => marked,
    dismissed: () => dismissed
  };
}

describe('install step', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(1_000_000);
  });
  afterEach(() => vi.useRealTimers());

  it('a prompt fired 500 ms after the load shows the offer at 2000 ms, not earlier', async () => {
    const b = bed('windows', { loadedAt: Date.now() });
    b.step.mount();
    await vi.advanceTimersByTimeAsync(500);
    b.state.prompt = b.accepting();
    await vi.advanceTimersByTimeAsync(1499);
    expect(b.step.view).toBe('waiting');
    await vi.advanceTimersByTimeAsync(1);
    expect(b.step.view).toBe('offer');
  });

  it('opened 3 s after the load without a prompt, a desktop browser dismisses at once', () => {
    const b = bed('linux', { loadedAt: Date.now() - 3000 });
    b.step.mount();
    expect(b.dismissed()).toBe(1);
    expect(b.log).toContain('[PWA] No install option available, dismissing');
  });

  it('Android without a prompt shows the open-in-app step', async () => {
    const b = bed('android');
    b.step.mount();
    await vi.advanceTimersByTimeAsync(2000);
    expect(b.step.view).toBe('open-app');
  });

  it('iOS Safari shows the instructions', () => {
    const b = bed('ios', { browser: 'safari' });
    b.step.mount();
    expect(b.step.view).toBe('ios');
  });

  it('Android accepted: the installed event and a visible app show the open-in-app step', async () => {
    const b = bed('android');
    b.state.prompt = b.accepting();
    b.step.mount();
    await b.step.install();
    expect(b.step.view).toBe('installing');
    b.fireInstalled();
    await vi.advanceTimersByTimeAsync(900);
    expect(b.step.view).toBe('installing');
    b.setVisible(true);
    await vi.advanceTimersByTimeAsync(300);
    expect(b.step.view).toBe('open-app');
    expect(b.log).toContain('[PWA] Installation confirmed');
  });

  it('Android accepted without an installed event: the open-in-app step after 30 s', async () => {
    const b = bed('android');
    b.state.prompt = b.accepting();
    b.step.mount();
    await b.step.install();
    await vi.advanceTimersByTimeAsync(29999);
    expect(b.step.view).toBe('installing');
    await vi.advanceTimersByTimeAsync(1);
    expect(b.step.view).toBe('open-app');
  });

  it('desktop accepted goes on in the browser after 10 s at the latest', async () => {
    const b = bed('windows');
    b.state.prompt = b.accepting();
    b.step.mount();
    await b.step.install();
    await vi.advanceTimersByTimeAsync(10000);
    expect([b.marked(), b.dismissed()]).toEqual([1, 1]);
  });

  it('a dismissed choice changes nothing; no prompt reads as unavailable', async () => {
    const b = bed('windows');
    b.state.prompt = {
      prompt: async () => undefined,
      userChoice: Promise.resolve({ outcome: 'dismissed' })
    };
    b.step.mount();
    await b.step.install();
    expect(b.step.view).toBe('offer');
    b.state.prompt = null;
    await b.step.install();
    expect(b.step.unavailable).toBe(true);
  });

  it('leaving the page cancels the pending decision', async () => {
    const b = bed('linux');
    b.step.mount();
    b.step.dispose();
    await vi.advanceTimersByTimeAsync(5000);
    expect(b.dismissed()).toBe(0);
  });

  it('builds the Android intent link from the host name', () => {
    expect(openAppIntent('app.example.no')).toBe(
      'intent://app.example.no/#Intent;scheme=https;action=android.intent.action.VIEW;category=android.intent.category.BROWSABLE;end'
    );
  });
});
