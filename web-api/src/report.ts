// Exceptions thrown by page handlers must not travel back into the bridge: one event delivery
// runs the handlers of all subscriptions in a loop, so a throwing handler would starve the rest.
// They are reported the way the browser reports an uncaught exception instead.

export function reportHandlerError(error: unknown): void {
  const scope = globalThis as { reportError?: (e: unknown) => void };
  if (typeof scope.reportError === 'function') {
    scope.reportError(error);
    return;
  }
  setTimeout(() => {
    throw error;
  }, 0);
}
