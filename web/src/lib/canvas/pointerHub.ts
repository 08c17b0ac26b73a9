// The pointer hub of one canvas container (or one object picker list): it tracks
// every pointer that went down on the element and hands down, move, up and cancel to
// its observers in order, until one stops propagation. Moves, ups and cancels are
// taken from the window in the capture phase, so a pointer leaving the element keeps
// being tracked.
import { isDeveloperHost } from './host';

export interface TrackedPointer {
  pointerId: number;
  x: number;
  y: number;
  startX: number;
  startY: number;
  startTime: number;
  lastActivityTime: number;
  target: EventTarget | null;
  pointerType: string;
}

export interface HubState {
  pointers: ReadonlyMap<number, TrackedPointer>;
  size: number;
}

export interface HubEvent {
  pointerId: number;
  x: number;
  y: number;
  target: EventTarget | null;
  state: HubState;
  ctrlKey: boolean;
  pointerType: string;
  /** The hub's clock when the event was handed on (milliseconds). */
  time: number;
  stopPropagation(): void;
  readonly stopped: boolean;
}

export interface PointerObserver {
  onPointerDown?(e: HubEvent): void;
  onPointerMove?(e: HubEvent): void;
  onPointerUp?(e: HubEvent): void;
  onPointerCancel?(e: HubEvent): void;
}

export interface PointerHub {
  observe(observer: PointerObserver): () => void;
  getState(): HubState;
  /** Cancels every tracked pointer (blur, a hidden page, a tool switch). */
  cancelAll(): void;
  destroy(): void;
}

export interface PointerHubOptions {
  staleTimeoutMs?: number;
  now?: () => number;
  window?: Window;
  hostname?: string;
}

export const STALE_POINTER_MS = 15000;
export const POINTER_IGNORE_ATTRIBUTE = 'data-map-pointer-ignore';

type Kind = 'onPointerDown' | 'onPointerMove' | 'onPointerUp' | 'onPointerCancel';

interface PointerLike {
  pointerId: number;
  clientX: number;
  clientY: number;
  target: EventTarget | null;
  ctrlKey?: boolean;
  pointerType?: string;
}

export function pointerStateController(
  element: HTMLElement,
  options: PointerHubOptions = {}
): PointerHub {
  const stale = options.staleTimeoutMs ?? STALE_POINTER_MS;
  const now = options.now ?? (() => performance.now());
  const win = options.window ?? element.ownerDocument.defaultView!;
  const doc = element.ownerDocument;
  const allowMenu = isDeveloperHost(options.hostname ?? win.location.hostname);
  const pointers = new Map<number, TrackedPointer>();
  let observers: PointerObserver[] = [];
  let destroyed = false;

  const snapshot = (): HubState => ({ pointers: new Map(pointers), size: pointers.size });

  function dispatch(kind: Kind, p: TrackedPointer, ctrlKey: boolean, pointerType: string): void {
    let stopped = false;
    const event: HubEvent = {
      pointerId: p.pointerId,
      x: p.x,
      y: p.y,
      target: p.target,
      state: snapshot(),
      ctrlKey,
      pointerType,
      time: now(),
      stopPropagation: () => void (stopped = true),
      get stopped() {
        return stopped;
      }
    };
    for (const o of [...observers]) {
      o[kind]?.(event);
      if (stopped) break;
    }
  }

  function cancel(p: TrackedPointer): void {
    if (!pointers.has(p.pointerId)) return;
    dispatch('onPointerCancel', p, false, p.pointerType);
    pointers.delete(p.pointerId);
  }

  // Only overlays inside this hub's element count: a hub on an overlay's own list
  // (the object picker) takes the presses on it.
  const ignored = (target: EventTarget | null) => {
    if (typeof (target as Element | null)?.closest !== 'function') return false;
    const overlay = (target as Element).closest(`[${POINTER_IGNORE_ATTRIBUTE}]`);
    return overlay !== null && overlay !== element && element.contains(overlay);
  };

  function onDown(e: PointerLike & { preventDefault(): void }): void {
    if (ignored(e.target)) return;
    e.preventDefault();
    const t = now();
    for (const p of [...pointers.values()]) {
      const node = p.target as Node | null;
      const detached = typeof node?.nodeType === 'number' && !doc.contains(node);
      if (detached || t - p.lastActivityTime > stale) cancel(p);
    }
    const old = pointers.get(e.pointerId);
    if (old) cancel(old);
    const p: TrackedPointer = {
      pointerId: e.pointerId,
      x: e.clientX,
      y: e.clientY,
      startX: e.clientX,
      startY: e.clientY,
      startTime: t,
      lastActivityTime: t,
      target: e.target,
      pointerType: e.pointerType ?? 'mouse'
    };
    pointers.set(e.pointerId, p);
    dispatch('onPointerDown', p, !!e.ctrlKey, p.pointerType);
  }

  function onMove(e: PointerLike): void {
    const p = pointers.get(e.pointerId);
    if (!p) return;
    p.x = e.clientX;
    p.y = e.clientY;
    p.lastActivityTime = now();
    dispatch('onPointerMove', p, !!e.ctrlKey, p.pointerType);
  }

  function onEnd(kind: 'onPointerUp' | 'onPointerCancel', e: PointerLike): void {
    const p = pointers.get(e.pointerId);
    if (!p) return;
    p.x = e.clientX;
    p.y = e.clientY;
    p.lastActivityTime = now();
    dispatch(kind, p, !!e.ctrlKey, p.pointerType);
    pointers.delete(e.pointerId);
  }

  const up = (e: PointerEvent) => onEnd('onPointerUp', e);
  const cancelled = (e: PointerEvent) => onEnd('onPointerCancel', e);
  const cancelAll = () => {
    for (const p of [...pointers.values()]) cancel(p);
  };
  const onVisibility = () => {
    if (doc.visibilityState === 'hidden') cancelAll();
  };
  const onMenu = (e: Event) => {
    if (!allowMenu) e.preventDefault();
  };
  const down = (e: PointerEvent) => onDown(e);
  const move = (e: PointerEvent) => onMove(e);

  element.addEventListener('pointerdown', down);
  element.addEventListener('contextmenu', onMenu);
  win.addEventListener('pointermove', move, true);
  win.addEventListener('pointerup', up, true);
  win.addEventListener('pointercancel', cancelled, true);
  win.addEventListener('blur', cancelAll);
  doc.addEventListener('visibilitychange', onVisibility);

  return {
    observe(observer) {
      if (destroyed) return () => {};
      observers.push(observer);
      return () => {
        observers = observers.filter((o) => o !== observer);
      };
    },
    getState: snapshot,
    cancelAll,
    destroy() {
      if (destroyed) return;
      destroyed = true;
      element.removeEventListener('pointerdown', down);
      element.removeEventListener('contextmenu', onMenu);
      win.removeEventListener('pointermove', move, true);
      win.removeEventListener('pointerup', up, true);
      win.removeEventListener('pointercancel', cancelled, true);
      win.removeEventListener('blur', cancelAll);
      doc.removeEventListener('visibilitychange', onVisibility);
      cancelAll();
      observers = [];
    }
  };
}
