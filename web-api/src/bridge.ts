// The page-side object that the desktop application injects into its web views, and how this
// client finds it. The object is looked up on every call rather than once at import time, so that
// a module loaded early, or a test that swaps the object, always sees the current one.

/** The constructor of the bridge's channel objects; see {@link Channel} in core.ts. */
export interface BridgeChannel {
  readonly id: number;
  onmessage: (message: unknown) => void;
  toJSON(): string;
}

/** What `window.__webshell__` offers to page scripts. */
export interface Bridge {
  invoke(cmd: string, args?: unknown, options?: unknown): Promise<unknown>;
  transformCallback(fn: (data: unknown) => void, once?: boolean): number;
  unregisterCallback(id: number): void;
  Channel: new (onmessage: (message: unknown) => void) => BridgeChannel;
}

/**
 * Raised (or used as the rejection) when the page is not running inside the Tamlo desktop
 * application, for example when the web application is opened in an ordinary browser tab.
 */
export class DesktopUnavailableError extends Error {
  constructor(what: string) {
    super(
      `${what} needs the Tamlo desktop application, but this page is not running inside it ` +
        '(window.__webshell__ is missing). Check isDesktop() before calling desktop features.',
    );
    this.name = 'DesktopUnavailableError';
  }
}

function looksLikeBridge(value: unknown): value is Bridge {
  if (value === null || typeof value !== 'object') return false;
  const b = value as Record<string, unknown>;
  return (
    typeof b.invoke === 'function' &&
    typeof b.transformCallback === 'function' &&
    typeof b.unregisterCallback === 'function' &&
    typeof b.Channel === 'function'
  );
}

/** The bridge of the current page, or undefined outside the desktop application. */
export function findBridge(): Bridge | undefined {
  const scope = globalThis as { window?: unknown; __webshell__?: unknown };
  const win = scope.window as { __webshell__?: unknown } | undefined;
  const candidate = win && typeof win === 'object' ? win.__webshell__ : scope.__webshell__;
  return looksLikeBridge(candidate) ? candidate : undefined;
}

/** The bridge of the current page; throws DesktopUnavailableError naming `what` without one. */
export function requireBridge(what: string): Bridge {
  const bridge = findBridge();
  if (!bridge) throw new DesktopUnavailableError(what);
  return bridge;
}

/** True when the page runs inside the Tamlo desktop application. */
export function isDesktop(): boolean {
  return findBridge() !== undefined;
}
