// The information line of the unsupported-browser page: device and browser.
import {
  type Browser,
  detectBrowser,
  detectPlatform,
  getIOSVersion,
  type NavigatorLike,
  type Platform
} from '../platform/detect';

const IPHONE_MODELS: Record<string, string> = {
  '8,1': 'iPhone 6s',
  '8,2': 'iPhone 6s Plus',
  '8,4': 'iPhone SE',
  '9,1': 'iPhone 7',
  '9,3': 'iPhone 7',
  '9,2': 'iPhone 7 Plus',
  '9,4': 'iPhone 7 Plus',
  '10,1': 'iPhone 8',
  '10,4': 'iPhone 8',
  '10,2': 'iPhone 8 Plus',
  '10,5': 'iPhone 8 Plus',
  '10,3': 'iPhone X',
  '10,6': 'iPhone X'
};

export function iosDeviceLabel(userAgent: string): string {
  const m = /iPhone(\d+,\d+)/.exec(userAgent);
  return (m?.[1] && IPHONE_MODELS[m[1]]) || 'iPhone';
}

export function browserInfoLine(
  n: NavigatorLike,
  unknownDevice: string,
  unknownBrowser: string
): string {
  const platform: Platform = detectPlatform(n);
  const ios = platform === 'ios' ? getIOSVersion(n) : undefined;
  if (ios !== undefined) return `${iosDeviceLabel(n.userAgent ?? '')}, Safari ${ios}`;
  const browser: Browser = detectBrowser(n);
  return [
    platform === 'unknown' ? unknownDevice : platform,
    browser === 'unknown' ? unknownBrowser : browser
  ].join(', ');
}
