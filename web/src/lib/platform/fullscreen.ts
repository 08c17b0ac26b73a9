// Fullscreen through the desktop window (on Windows and Linux), through the browser elsewhere,
// and the camera permission that entering fullscreen asks for first.
import { currentWindow, is_desktop_app } from './bridge';
import { detectPlatform } from './detect';

export type CameraPermission = 'granted' | 'no-camera' | 'denied' | 'error';

export async function requestCameraPermission(): Promise<CameraPermission> {
  try {
    const devices = await navigator.mediaDevices.enumerateDevices();
    if (!devices.some((d) => d.kind === 'videoinput')) {
      console.log('[PWA] No camera available');
      return 'no-camera';
    }
    const stream = await navigator.mediaDevices.getUserMedia({ video: true, audio: false });
    for (const track of stream.getTracks()) track.stop();
    console.log('[PWA] Camera permission granted');
    return 'granted';
  } catch (error) {
    if (error instanceof Error && error.name === 'NotAllowedError') {
      console.log('[PWA] Camera permission denied');
      return 'denied';
    }
    console.warn('[PWA] Camera permission request failed:', error);
    return 'error';
  }
}

/**
 * The desktop program's window has a fullscreen of its own; the program on Linux stands
 * where the Windows one does, so the page uses that window there too.
 */
export function usesNativeFullscreen(): boolean {
  if (!is_desktop_app()) return false;
  const platform = detectPlatform();
  return platform === 'windows' || platform === 'linux';
}

let mirror = false;
let watchStarted = false;

async function checkNativeFullscreen(): Promise<void> {
  const now = await currentWindow().isFullscreen();
  if (now !== mirror) {
    mirror = now;
    document.dispatchEvent(new Event('fullscreenchange'));
  }
}

/** Mirrors the desktop window's fullscreen into the page, once per page load. */
export async function watchNativeFullscreen(): Promise<void> {
  if (!usesNativeFullscreen() || watchStarted) return;
  watchStarted = true;
  await checkNativeFullscreen();
  await currentWindow().onResized(() => {
    checkNativeFullscreen().catch(() => {
      // a failed check after a resize is not reported; the next resize checks again
    });
  });
}

export async function enterFullscreen(): Promise<boolean> {
  await requestCameraPermission();
  try {
    if (usesNativeFullscreen()) await currentWindow().setFullscreen(true);
    else await document.documentElement.requestFullscreen();
    return true;
  } catch (error) {
    console.warn('[PWA] Fullscreen request failed:', error);
    return false;
  }
}

export async function exitFullscreen(): Promise<boolean> {
  try {
    if (usesNativeFullscreen()) await currentWindow().setFullscreen(false);
    else await document.exitFullscreen();
    return true;
  } catch (error) {
    console.warn('[PWA] Exit fullscreen failed:', error);
    return false;
  }
}

export function isFullscreen(): boolean {
  if (usesNativeFullscreen()) return mirror;
  return typeof document !== 'undefined' && document.fullscreenElement !== null;
}

export function toggleFullscreen(): Promise<boolean> {
  return isFullscreen() ? exitFullscreen() : enterFullscreen();
}

export function canFullscreen(): boolean {
  return detectPlatform() !== 'ios';
}
