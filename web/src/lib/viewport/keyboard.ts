// The on-screen keyboard: its height as --keyboard-height, and the focused field
// scrolled above it.
import { scrollAmountAboveKeyboard } from './geometry';

const NOT_TEXT = new Set([
  'button',
  'checkbox',
  'file',
  'hidden',
  'image',
  'radio',
  'range',
  'reset',
  'submit'
]);

export function isEditableField(el: Element | null): el is HTMLElement {
  if (!(el instanceof HTMLElement) || el.getClientRects().length === 0) return false;
  if ((el as HTMLInputElement).disabled === true) return false;
  if (el instanceof HTMLInputElement && NOT_TEXT.has(el.type)) return false;
  return true;
}

function scrollContainer(field: HTMLElement): HTMLElement | undefined {
  for (let el = field.parentElement; el; el = el.parentElement) {
    const overflow = getComputedStyle(el).overflowY;
    if (overflow === 'auto' || overflow === 'scroll') return el;
  }
  return undefined;
}

export function scrollFieldAboveKeyboard(field: HTMLElement, keyboardHeight: number): void {
  const container = scrollContainer(field);
  if (!container) return;
  const fields = [...document.querySelectorAll('input, textarea, select')].filter(isEditableField);
  const at = fields.indexOf(field);
  const previous = at > 0 ? fields[at - 1]?.getBoundingClientRect() : undefined;
  const next =
    at >= 0 && at < fields.length - 1 ? fields[at + 1]?.getBoundingClientRect() : undefined;
  const amount = scrollAmountAboveKeyboard({
    container: container.getBoundingClientRect(),
    windowHeight: window.innerHeight,
    keyboardHeight,
    field: field.getBoundingClientRect(),
    previous,
    next
  });
  container.scrollTop += amount;
}

/** Installs the keyboard and focus listeners; answers their removal. */
export function trackOnScreenKeyboard(): () => void {
  let height = 0;
  const root = document.documentElement.style;
  const bringIntoView = () => {
    const active = document.activeElement;
    if (height !== 0 && isEditableField(active)) scrollFieldAboveKeyboard(active, height);
  };
  const onShow = (event: Event) => {
    const detail = (event as CustomEvent<{ height?: number }>).detail;
    height = Number(detail?.height) || 0;
    root.setProperty('--keyboard-height', `${height}px`);
    bringIntoView();
  };
  const onHide = () => {
    height = 0;
    root.setProperty('--keyboard-height', '0px');
  };
  window.addEventListener('keyboardWillShow', onShow);
  window.addEventListener('keyboardWillHide', onHide);
  document.addEventListener('focusin', bringIntoView);
  return () => {
    window.removeEventListener('keyboardWillShow', onShow);
    window.removeEventListener('keyboardWillHide', onHide);
    document.removeEventListener('focusin', bringIntoView);
  };
}
