// The kiosk flag of the sign-up pages (localStorage "quorbel-kiosk").
const KEY = 'quorbel-kiosk';

export function isKioskMode(): boolean {
  if (typeof window === 'undefined') return false;
  try {
    return localStorage.getItem(KEY) === '1';
  } catch {
    return false;
  }
}

export function setKioskMode(on: boolean): void {
  if (typeof window === 'undefined') return;
  try {
    if (on) localStorage.setItem(KEY, '1');
    else localStorage.removeItem(KEY);
  } catch {
    // storage unavailable: kiosk mode stays as it was
  }
}
