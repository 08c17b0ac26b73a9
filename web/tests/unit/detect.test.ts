import { describe, expect, it } from 'vitest';
import {
  detectBrowser,
  detectPlatform,
  getIOSVersion,
  isTouchDevice
} from '../../src/lib/platform/detect';

const UA = {
  chromeWin:
    'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 Safari/537.36',
  edgeWin:
    'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 Safari/537.36 Edg/131.0.0.0',
  androidChrome:
    'Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 Mobile Safari/537.36',
  samsung:
    'Mozilla/5.0 (Linux; Android 14; SM-S918B) AppleWebKit/537.36 (KHTML, like Gecko) SamsungBrowser/25.0 Chrome/121.0.0.0 Mobile Safari/537.36',
  opera:
    'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/130.0.0.0 Safari/537.36 OPR/115.0.0.0',
  iphone:
    'Mozilla/5.0 (iPhone; CPU iPhone OS 17_4 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.4 Mobile/15E148 Safari/604.1',
  ipadAsMac:
    'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/16.6 Safari/605.1.15',
  firefoxLinux: 'Mozilla/5.0 (X11; Linux x86_64; rv:133.0) Gecko/20100101 Firefox/133.0',
  cros: 'Mozilla/5.0 (X11; CrOS x86_64 14541.0.0) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 Safari/537.36'
};

describe('detectPlatform and detectBrowser', () => {
  it.each([
    ['chromeWin', 'Win32', 0, 'windows', 'chrome'],
    ['edgeWin', 'Win32', 0, 'windows', 'edge'],
    ['androidChrome', 'Linux armv8l', 5, 'android', 'chrome'],
    ['samsung', 'Linux armv8l', 5, 'android', 'samsung'],
    ['opera', 'Win32', 0, 'windows', 'opera'],
    ['iphone', 'iPhone', 5, 'ios', 'safari'],
    ['ipadAsMac', 'MacIntel', 5, 'ios', 'safari'],
    ['ipadAsMac', 'MacIntel', 0, 'macos', 'safari'],
    ['firefoxLinux', 'Linux x86_64', 0, 'linux', 'firefox'],
    ['cros', '', 0, 'chromeos', 'chrome']
  ] as const)('%s on %s with %i touch points', (ua, platform, touch, os, browser) => {
    const n = { userAgent: UA[ua], platform, maxTouchPoints: touch };
    expect(detectPlatform(n)).toBe(os);
    expect(detectBrowser(n)).toBe(browser);
  });

  it('reads missing facts as unknown', () => {
    expect(detectPlatform({})).toBe('unknown');
    expect(detectBrowser({})).toBe('unknown');
  });
});

describe('getIOSVersion', () => {
  it.each([
    [UA.iphone, 17],
    ['Mozilla/5.0 (iPad; CPU OS 9_3_5 like Mac OS X) Mobile/13G36', 9],
    [UA.ipadAsMac, 16],
    [UA.chromeWin, undefined]
  ])('%s', (ua, version) => {
    expect(getIOSVersion({ userAgent: ua })).toBe(version);
  });
});

describe('isTouchDevice', () => {
  it.each([
    [{ userAgent: UA.iphone, platform: 'iPhone', maxTouchPoints: 5 }, false, true],
    [{ userAgent: UA.chromeWin, platform: 'Win32', maxTouchPoints: 10 }, false, false],
    [{ userAgent: UA.chromeWin, platform: 'Win32', maxTouchPoints: 10 }, true, true],
    [{ userAgent: UA.firefoxLinux, platform: 'Linux x86_64', maxTouchPoints: 1 }, false, true],
    [{ userAgent: UA.firefoxLinux, platform: 'Linux x86_64', maxTouchPoints: 0 }, false, false]
  ])('%o with hover-none %s', (n, hoverNone, touch) => {
    expect(isTouchDevice(n, hoverNone)).toBe(touch);
  });
});
