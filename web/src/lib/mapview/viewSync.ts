// Keeps the map canvas and the passive engine on the active engine's view, applies
// bounds that the active engine did not produce itself, and passes limit bounds on.
import type { MapRect, ViewState } from '../mission/model/projection';
import type { MapAdapter } from './adapters';

export type PageMode = 'outline' | 'satellite' | 'none';
export interface SourcedRect extends MapRect {
  source: string;
}

export interface ViewSyncHooks {
  /** The active engine's view: set it on the projection, transform and redraw the canvas. */
  onView(view: ViewState): void;
  onBoundsChange(rect: SourcedRect): void;
  /** The first engine has been activated. */
  onReady(): void;
}

const finite = (r: MapRect | undefined): r is MapRect =>
  !!r &&
  [r.left, r.bottom, r.right, r.top].every((v) => typeof v === 'number' && Number.isFinite(v));

const same = (a: MapRect, b: MapRect) =>
  a.left === b.left && a.bottom === b.bottom && a.right === b.right && a.top === b.top;

export class ViewSync {
  #vector: MapAdapter | undefined;
  #satellite: MapAdapter | undefined;
  #mode: PageMode = 'none';
  #active: MapAdapter | undefined;
  #unfollow: (() => void) | undefined;
  #limit: MapRect | undefined;
  #ready = false;

  constructor(private readonly hooks: ViewSyncHooks) {}

  get active(): MapAdapter | undefined {
    return this.#active;
  }
  get passive(): MapAdapter | undefined {
    const other = this.#active === this.#vector ? this.#satellite : this.#vector;
    return other === this.#active ? undefined : other;
  }

  setVector(adapter: MapAdapter | undefined): void {
    this.#vector = adapter;
    if (adapter && this.#limit) adapter.setLimitBounds(this.#limit);
    this.#update();
  }
  setSatellite(adapter: MapAdapter | undefined): void {
    this.#satellite = adapter;
    if (adapter && this.#limit) adapter.setLimitBounds(this.#limit);
    this.#update();
  }
  setMode(mode: PageMode): void {
    this.#mode = mode;
    this.#update();
  }

  /** Applied to the active engine unless that engine produced it. */
  setBounds(bounds: SourcedRect | undefined): void {
    if (!finite(bounds)) return;
    if (this.#active && bounds.source !== this.#active.source) this.#active.setBounds(bounds);
  }

  setLimitBounds(rect: MapRect | undefined): void {
    if (!finite(rect) || (this.#limit && same(this.#limit, rect))) return;
    this.#limit = rect;
    this.#vector?.setLimitBounds(rect);
    this.#satellite?.setLimitBounds(rect);
  }

  dispose(): void {
    this.#unfollow?.();
    this.#unfollow = undefined;
    this.#active = undefined;
  }

  #update(): void {
    const next =
      this.#mode === 'satellite'
        ? this.#satellite
        : this.#mode === 'outline'
          ? this.#vector
          : undefined;
    if (next === this.#active) return;
    this.#unfollow?.();
    this.#unfollow = undefined;
    this.#active = next;
    if (!next) return;
    this.#unfollow = next.onViewChange(() => this.#follow(next));
    this.#follow(next);
    if (!this.#ready) {
      this.#ready = true;
      this.hooks.onReady();
    }
  }

  #follow(adapter: MapAdapter): void {
    if (adapter !== this.#active) return;
    const view = adapter.getViewState();
    this.hooks.onView(view);
    const passive = this.passive;
    passive?.setViewState(view.centerX, view.centerY, view.resolution);
    const rect = adapter.getBounds();
    this.hooks.onBoundsChange({ ...rect, source: adapter.source });
  }
}
