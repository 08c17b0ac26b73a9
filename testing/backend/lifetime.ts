// What the double's server holds while it runs: its connections and its pending
// waits (scripted delays, silent streams). close() cuts them all at once, so a
// closed double leaves no socket or timer behind.
import type { Socket } from 'node:net';

export class Lifetime {
  #sockets = new Set<Socket>();
  #waits = new Map<NodeJS.Timeout, () => void>();
  #closed = false;

  get closed(): boolean {
    return this.#closed;
  }

  track(socket: Socket): void {
    if (this.#closed) return void socket.destroy();
    this.#sockets.add(socket);
    socket.once('close', () => this.#sockets.delete(socket));
  }

  // Resolves after ms, or at once when the server closes.
  wait(ms: number): Promise<void> {
    if (this.#closed) return Promise.resolve();
    return new Promise((resolve) => {
      const timer = setTimeout(() => {
        this.#waits.delete(timer);
        resolve();
      }, ms);
      this.#waits.set(timer, resolve);
    });
  }

  close(): void {
    this.#closed = true;
    for (const [timer, resolve] of this.#waits) {
      clearTimeout(timer);
      resolve();
    }
    this.#waits.clear();
    for (const socket of this.#sockets) socket.destroy();
    this.#sockets.clear();
  }
}
