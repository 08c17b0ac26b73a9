// The bridge to the desktop program: the object that its web-view shell injects into
// every page, and the invoke call through which the page runs a native command.

/** The bridge object of the desktop program's web view (window.__QUORBEL_IPC__). */
export interface NativeBridge {
  /** Runs a command by name; rejects with one text (or an error carrying it). */
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  /** Registers a page callback for shell events and answers its id. */
  transformCallback?(callback: (payload: unknown) => void, once?: boolean): number;
  /** The label of the web view's own window. */
  windowLabel?: string;
}

declare global {
  interface Window {
    __QUORBEL_IPC__?: NativeBridge;
  }
}

function bridge(): NativeBridge | undefined {
  if (typeof globalThis === 'undefined') return undefined;
  return (globalThis as { __QUORBEL_IPC__?: NativeBridge }).__QUORBEL_IPC__;
}

/** True when the page runs inside the desktop program's web view. */
export function is_desktop_app(): boolean {
  return bridge() !== undefined;
}

/** The one text a failed native command reaches the page with. */
export function failureText(failure: unknown): string {
  if (typeof failure === 'string') return failure;
  if (failure instanceof Error) return failure.message;
  if (failure && typeof failure === 'object' && 'message' in failure)
    return String((failure as { message: unknown }).message);
  return String(failure);
}

/** Invokes a native command; a failure rejects with one text. */
export async function native_invoke<T = unknown>(
  command: string,
  args: Record<string, unknown> = {}
): Promise<T> {
  const b = bridge();
  if (!b) throw 'native commands are only available in the desktop program';
  try {
    return (await b.invoke(command, args)) as T;
  } catch (failure) {
    throw failureText(failure);
  }
}

/** The shell's event after every resize of a window (fullscreen changes included). */
export const RESIZED_EVENT = 'window://resized';

/** A handle of the web view's own window. */
export interface DesktopWindow {
  readonly label: string;
  isFullscreen(): Promise<boolean>;
  setFullscreen(value: boolean): Promise<void>;
  onResized(handler: () => void): Promise<void>;
}

export function currentWindow(): DesktopWindow {
  const label = bridge()?.windowLabel ?? 'main';
  return {
    label,
    async isFullscreen() {
      return (await native_invoke<boolean>('plugin:window|is_fullscreen', { label })) === true;
    },
    async setFullscreen(value: boolean) {
      await native_invoke('plugin:window|set_fullscreen', { label, value });
    },
    async onResized(handler: () => void) {
      const b = bridge();
      if (!b?.transformCallback) throw 'the desktop program offers no event subscription';
      const id = b.transformCallback(() => handler());
      await native_invoke('plugin:event|listen', {
        event: RESIZED_EVENT,
        target: { kind: 'Window', label },
        handler: id
      });
    }
  };
}
