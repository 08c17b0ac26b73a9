// Where the page runs: operating system, browser, iOS version, display mode.
import { is_desktop_app } from './bridge';

export type Platform = 'ios' | 'android' | 'windows' | 'macos' | 'chromeos' | 'linux' | 'unknown';
export type Browser = 'samsung' | 'opera' | 'edge' | 'chrome' | 'firefox' | 'safari' | 'unknown';

export interface NavigatorLike {
  userAgent?: string;
  platform?: string;
  maxTouchPoints?: number;
  standalone?: unknown;
}

export interface InstallInfo {
  platform: Platform;
  browser: Browser;
  isStandalone: boolean;
  canInstall: boolean;
}

const SESSION_FLAG = 'quorbel-app-window';

function nav(): NavigatorLike {
  return typeof navigator === 'undefined' ? {} : (navigator as NavigatorLike);
}

export function detectPlatform(n: NavigatorLike = nav()): Platform {
  const ua = (n.userAgent ?? '').toLowerCase();
  const platform = (n.platform ?? '').toLowerCase();
  if (/iphone|ipad|ipod/.test(ua) || (platform.includes('mac') && (n.maxTouchPoints ?? 0) > 1))
    return 'ios';
  if (ua.includes('android')) return 'android';
  if (platform.includes('win')) return 'windows';
  if (platform.includes('mac')) return 'macos';
  if (ua.includes('cros')) return 'chromeos';
  if (platform.includes('linux') || ua.includes('linux')) return 'linux';
  return 'unknown';
}

export function detectBrowser(n: NavigatorLike = nav()): Browser {
  const ua = (n.userAgent ?? '').toLowerCase();
  if (ua.includes('samsungbrowser')) return 'samsung';
  if (ua.includes('opr/') || ua.includes('opera')) return 'opera';
  if (ua.includes('edg')) return 'edge';
  if (ua.includes('chrome')) return 'chrome';
  if (ua.includes('firefox')) return 'firefox';
  if (ua.includes('safari')) return 'safari';
  return 'unknown';
}

export function getIOSVersion(n: NavigatorLike = nav()): number | undefined {
  const ua = n.userAgent ?? '';
  const os = /OS (\d+)_/.exec(ua);
  if (os?.[1]) return Number.parseInt(os[1], 10);
  const version = /Version\/(\d+)/.exec(ua);
  if (version?.[1]) return Number.parseInt(version[1], 10);
  return undefined;
}

export function matchesDisplayMode(mode: string): boolean {
  if (typeof window === 'undefined' || typeof window.matchMedia !== 'function') return false;
  try {
    return window.matchMedia(`(display-mode: ${mode})`).matches;
  } catch {
    return false;
  }
}

function matchesMedia(query: string): boolean {
  if (typeof window === 'undefined' || typeof window.matchMedia !== 'function') return false;
  try {
    return window.matchMedia(query).matches;
  } catch {
    return false;
  }
}

export function wasStandaloneThisSession(): boolean {
  try {
    return sessionStorage.getItem(SESSION_FLAG) === '1';
  } catch {
    return false;
  }
}

export function isStandalone(): boolean {
  const standalone = matchesDisplayMode('standalone');
  const fullscreenWithFlag = matchesDisplayMode('fullscreen') && wasStandaloneThisSession();
  const navigatorStandalone = nav().standalone === true;
  console.log('[isStandalone] Checks:', { standalone, fullscreenWithFlag, navigatorStandalone });
  return standalone || fullscreenWithFlag || navigatorStandalone;
}

export function isIOSWebApp(): boolean {
  return nav().standalone === true && !is_desktop_app();
}

export function isStandaloneWindow(): boolean {
  return matchesDisplayMode('standalone') && !matchesDisplayMode('fullscreen');
}

export function isWindowsAppWindow(): boolean {
  return isStandaloneWindow() && detectPlatform() === 'windows';
}

export function isMobilePlatform(n: NavigatorLike = nav()): boolean {
  const p = detectPlatform(n);
  return p === 'ios' || p === 'android';
}

/** Phones and tablets; a computer with a touch screen and a mouse is not one. */
export function isTouchDevice(
  n: NavigatorLike = nav(),
  hoverNone: boolean = matchesMedia('(hover: none)')
): boolean {
  if (isMobilePlatform(n) || hoverNone) return true;
  const p = detectPlatform(n);
  return p !== 'windows' && p !== 'macos' && (n.maxTouchPoints ?? 0) > 0;
}

export function supportsInstallPrompt(): boolean {
  if (typeof globalThis === 'undefined') return false;
  return 'BeforeInstallPromptEvent' in globalThis || 'onbeforeinstallprompt' in globalThis;
}

export function getInstallInfo(): InstallInfo {
  const platform = detectPlatform();
  const browser = detectBrowser();
  const standalone = isStandalone();
  const canInstall =
    !standalone && (supportsInstallPrompt() || (platform === 'ios' && browser === 'safari'));
  return { platform, browser, isStandalone: standalone, canInstall };
}

interface RelatedApp {
  platform?: string;
  url?: string;
  id?: string;
}

export async function isPWAInstalled(): Promise<boolean> {
  console.log('[isPWAInstalled] Checking if PWA is installed...');
  const n = nav() as NavigatorLike & { getInstalledRelatedApps?: () => Promise<RelatedApp[]> };
  if (typeof n.getInstalledRelatedApps !== 'function') {
    console.log('[isPWAInstalled] API not available, returning false');
    return false;
  }
  try {
    const apps = await n.getInstalledRelatedApps();
    console.log('[isPWAInstalled] Related apps:', apps);
    const result = apps.some(
      (app) =>
        app.platform === 'webapp' &&
        ((app.url ?? '').startsWith(location.origin) ||
          app.id === '/' ||
          app.id === location.pathname)
    );
    console.log('[isPWAInstalled] Result:', result);
    return result;
  } catch (error) {
    console.warn('[isPWAInstalled] Error checking installed apps:', error);
    return false;
  }
}

/** Keeps the session flag in step with the display mode, from the app entry on. */
export function trackDisplayMode(): void {
  if (typeof window === 'undefined' || typeof window.matchMedia !== 'function') return;
  const standalone = window.matchMedia('(display-mode: standalone)');
  const browser = window.matchMedia('(display-mode: browser)');
  const update = () => {
    try {
      if (standalone.matches) sessionStorage.setItem(SESSION_FLAG, '1');
      else if (browser.matches) sessionStorage.removeItem(SESSION_FLAG);
    } catch {
      // storage unavailable: the flag simply stays unknown
    }
  };
  update();
  standalone.addEventListener('change', update);
  browser.addEventListener('change', update);
}
