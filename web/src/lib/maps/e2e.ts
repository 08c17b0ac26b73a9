// The end-to-end hooks of the maps: present only when a test sets `__QUORBEL_E2E__`.
export interface MapTestHooks {
  mapsPending?: number;
  mapIdle?: boolean;
  projectLngLat?: (lng: number, lat: number) => { x: number; y: number };
  /** The area editor's map: a place's point in the map container, and back. */
  editorProjectLngLat?: (lng: number, lat: number) => { x: number; y: number };
  editorUnproject?: (x: number, y: number) => { lng: number; lat: number };
}

declare global {
  interface Window {
    __QUORBEL_E2E__?: MapTestHooks;
  }
}

export const e2eHooks = (): MapTestHooks | undefined =>
  typeof window === 'undefined' ? undefined : window.__QUORBEL_E2E__;

/** One map's place in `mapsPending`: counted at most once, never below 0. */
export class PendingMark {
  #counted = false;
  add(): void {
    const hooks = e2eHooks();
    if (!hooks || this.#counted) return;
    this.#counted = true;
    hooks.mapsPending = (hooks.mapsPending ?? 0) + 1;
  }
  release(): void {
    const hooks = e2eHooks();
    if (!hooks || !this.#counted) return;
    this.#counted = false;
    hooks.mapsPending = Math.max(0, (hooks.mapsPending ?? 0) - 1);
  }
}
