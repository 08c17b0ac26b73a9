// The app's side of the maps frame's messages: requests with ids, each answered once (a
// value or an error's text) or timed out; camera commands in order; the frame's events.
// Only messages from the frame's window and origin are read, and the app posts only to
// that origin.

export const MAPS_FRAME_ORIGIN = 'quorbel://maps.localhost';
export const MAPS_FRAME_PAGE = `${MAPS_FRAME_ORIGIN}/maps.html`;

/** The texts of the channel's own failures. */
export const FRAME_TIMED_OUT = 'the maps frame did not answer';
export const FRAME_CLOSED = 'the maps frame was closed';

export type FrameAnswer<T> = { ok: true; value: T } | { ok: false; error: string };

/** What the frame reports by itself: that it listens, and where its map's camera is. */
export type FrameEvent =
  | { event: 'ready' }
  | {
      event: 'camera';
      seq: number;
      center: { lat: number; lng: number };
      zoom: number;
      draw: boolean;
    };

export interface FrameTarget {
  postMessage(message: unknown, targetOrigin: string): void;
}

/** The window the frame's messages arrive at. */
export interface MessageHost {
  addEventListener(type: 'message', listener: (event: MessageEvent) => void): void;
  removeEventListener(type: 'message', listener: (event: MessageEvent) => void): void;
}

export interface ChannelOptions {
  /** The frame's window, once it exists. */
  target: () => FrameTarget | null | undefined;
  host: MessageHost;
  origin?: string;
  timeoutMs?: number;
  setTimer?: (run: () => void, ms: number) => unknown;
  clearTimer?: (timer: unknown) => void;
}

const finite = (n: unknown): n is number => typeof n === 'number' && Number.isFinite(n);

function readEvent(data: unknown): FrameEvent | undefined {
  const d = data as Record<string, unknown> | null;
  if (d?.event === 'ready') return { event: 'ready' };
  if (d?.event !== 'camera') return undefined;
  const c = d.center as Record<string, unknown> | undefined;
  if (!finite(d.seq) || !finite(d.zoom) || !finite(c?.lat) || !finite(c?.lng)) return undefined;
  return {
    event: 'camera',
    seq: d.seq,
    center: { lat: c.lat, lng: c.lng },
    zoom: d.zoom,
    draw: d.draw === true
  };
}

export class MapsFrameChannel {
  readonly #o: Required<Omit<ChannelOptions, 'target' | 'host'>> &
    Pick<ChannelOptions, 'target' | 'host'>;
  #ready = false;
  #closed = false;
  #next = 0;
  readonly #queue: Record<string, unknown>[] = [];
  readonly #pending = new Map<
    number,
    { done: (a: FrameAnswer<unknown>) => void; timer: unknown }
  >();
  readonly #listeners = new Set<(event: FrameEvent) => void>();
  readonly #onMessage = (event: MessageEvent) => this.#receive(event);

  constructor(options: ChannelOptions) {
    this.#o = {
      origin: MAPS_FRAME_ORIGIN,
      timeoutMs: 20_000,
      setTimer: (run, ms) => setTimeout(run, ms),
      clearTimer: (timer) => clearTimeout(timer as ReturnType<typeof setTimeout>),
      ...options
    };
    this.#o.host.addEventListener('message', this.#onMessage);
  }

  get ready(): boolean {
    return this.#ready;
  }

  /** Asks the frame; the answer, or an error once `timeoutMs` has passed or the channel closed. */
  request<T>(
    kind: string,
    payload: Record<string, unknown> = {},
    timeoutMs = this.#o.timeoutMs
  ): Promise<FrameAnswer<T>> {
    if (this.#closed) return Promise.resolve({ ok: false, error: FRAME_CLOSED });
    const id = ++this.#next;
    return new Promise((resolve) => {
      const timer = this.#o.setTimer(
        () => this.#settle(id, { ok: false, error: FRAME_TIMED_OUT }),
        timeoutMs
      );
      this.#pending.set(id, { done: resolve as (a: FrameAnswer<unknown>) => void, timer });
      this.#send({ ...payload, kind, id });
    });
  }

  /** A command without an answer, posted after every one before it. */
  command(kind: string, payload: Record<string, unknown> = {}): void {
    if (!this.#closed) this.#send({ ...payload, kind });
  }

  onEvent(listener: (event: FrameEvent) => void): () => void {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  }

  /** Stops listening; every open request answers `FRAME_CLOSED`. */
  close(): void {
    if (this.#closed) return;
    this.#closed = true;
    this.#o.host.removeEventListener('message', this.#onMessage);
    for (const id of [...this.#pending.keys()])
      this.#settle(id, { ok: false, error: FRAME_CLOSED });
    this.#queue.length = 0;
    this.#listeners.clear();
  }

  #send(message: Record<string, unknown>): void {
    const target = this.#o.target();
    if (!this.#ready || !target) this.#queue.push(message);
    else target.postMessage(message, this.#o.origin);
  }

  #settle(id: number, answer: FrameAnswer<unknown>): void {
    const entry = this.#pending.get(id);
    if (!entry) return;
    this.#pending.delete(id);
    this.#o.clearTimer(entry.timer);
    entry.done(answer);
  }

  #receive(event: MessageEvent): void {
    const target = this.#o.target();
    if (event.origin !== this.#o.origin || !target || event.source !== target) return;
    const data = event.data as Record<string, unknown> | null;
    if (typeof data?.id === 'number') {
      if (data.ok === true) this.#settle(data.id, { ok: true, value: data.value });
      else if (data.ok === false)
        this.#settle(data.id, { ok: false, error: String(data.error ?? 'failed') });
      return;
    }
    const frameEvent = readEvent(data);
    if (!frameEvent) return;
    if (frameEvent.event === 'ready' && !this.#ready) {
      this.#ready = true;
      for (const message of this.#queue.splice(0)) target.postMessage(message, this.#o.origin);
    }
    for (const listener of [...this.#listeners]) listener(frameEvent);
  }
}
