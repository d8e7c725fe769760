// Commands and channels: the two primitives every other module of this client is built on.

import { type BridgeChannel, DesktopUnavailableError, findBridge, requireBridge } from './bridge.js';

/** Arguments of a command: a JSON object (the usual case) or raw bytes. */
export type InvokeArgs = Record<string, unknown> | ArrayBuffer | ArrayBufferView;

/**
 * Calls a command of the desktop application and resolves with its reply.
 *
 * The promise rejects with the command's failure value exactly as the application sent it (for
 * every command of the application and its facilities, a display text such as
 * "Command open_url not allowed by ACL"), or with a {@link DesktopUnavailableError} when the page
 * is not running inside the desktop application. Use {@link errorMessage} to show either.
 */
export function invoke<T = unknown>(cmd: string, args: InvokeArgs = {}): Promise<T> {
  const bridge = findBridge();
  if (!bridge) return Promise.reject(new DesktopUnavailableError(`The command "${cmd}"`));
  return bridge.invoke(cmd, args) as Promise<T>;
}

/** The text to show for a rejection of {@link invoke} or of any function of this client. */
export function errorMessage(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  try {
    return JSON.stringify(error) ?? String(error);
  } catch {
    return String(error);
  }
}

/**
 * A stream of messages from a running command to the page (the updater's download progress, for
 * example). Pass it inside a command's arguments; it is sent as a reference that the application
 * answers through. Messages arrive in the order they were sent, each exactly once.
 */
export class Channel<T = unknown> {
  private readonly inner: BridgeChannel;
  private handler: (message: T) => void;
  private closed = false;

  constructor(onmessage?: (message: T) => void) {
    const bridge = requireBridge('Channel');
    this.handler = onmessage ?? (() => {});
    this.inner = new bridge.Channel((message) => {
      if (!this.closed) this.handler(message as T);
    });
  }

  /** The callback id by which the application addresses this channel. */
  get id(): number {
    return this.inner.id;
  }

  get onmessage(): (message: T) => void {
    return this.handler;
  }

  set onmessage(handler: (message: T) => void) {
    this.handler = handler;
  }

  /** Stops delivery and releases the page-side callback; later messages are dropped. */
  close(): void {
    if (this.closed) return;
    this.closed = true;
    findBridge()?.unregisterCallback(this.inner.id);
  }

  toJSON(): string {
    return this.inner.toJSON();
  }
}
