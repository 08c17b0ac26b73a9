// Gives an element the keyboard focus on the animation frame after it is placed.
export function focusOnOpen(element: HTMLElement): void {
  requestAnimationFrame(() => element.focus());
}
