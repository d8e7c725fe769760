// Subscribing to the events the desktop application sends to the page.

import { DesktopUnavailableError, findBridge } from './bridge.js';
import { type AppEvents, PAYLOAD_DECODERS } from './payloads.js';
import { reportHandlerError } from './report.js';

/** One delivered event. */
export interface Event<T> {
  /** The event's name, e.g. "tamlo://menu". */
  event: string;
  /** The id of the subscription that received it (the value `listen` registered). */
  id: number;
  payload: T;
}

export type EventCallback<T> = (event: Event<T>) => void;

/** Ends a subscription. Calling it again does nothing. */
export type UnlistenFn = () => Promise<void>;

export type EventName = keyof AppEvents | (string & {});
export type PayloadOf<K extends string> = K extends keyof AppEvents ? AppEvents[K] : unknown;

// Page-side callback of each live subscription, so that unlisten(event, id) can release it too.
const callbacks = new Map<string, number>();
const key = (event: string, eventId: number) => `${event}\u0000${eventId}`;

interface RawEvent {
  event: string;
  id: number;
  payload: unknown;
}

/**
 * Subscribes to an event. Payloads of the application's events arrive typed and decoded: a menu
 * event carries its command word, a deep-link event the parsed {path, query?}. Only events sent
 * after the returned promise resolves are certain to arrive: the application keeps none for later.
 */
export async function listen<K extends EventName>(
  event: K,
  handler: EventCallback<PayloadOf<K>>,
): Promise<UnlistenFn> {
  const bridge = findBridge();
  if (!bridge) throw new DesktopUnavailableError(`Listening to "${event}"`);
  const decode = PAYLOAD_DECODERS.get(event);
  const callbackId = bridge.transformCallback((data) => {
    const raw = data as RawEvent;
    const payload = decode ? decode(raw.payload) : raw.payload;
    if (payload === undefined && decode) {
      console.warn(`@tamlo/web-api: ignored a "${event}" event with an unexpected payload`, raw.payload);
      return;
    }
    try {
      handler({ event: raw.event, id: raw.id, payload: payload as PayloadOf<K> });
    } catch (error) {
      reportHandlerError(error);
    }
  });
  let eventId: number;
  try {
    eventId = (await bridge.invoke('plugin:event|listen', { event, handler: callbackId })) as number;
  } catch (error) {
    bridge.unregisterCallback(callbackId);
    throw error;
  }
  callbacks.set(key(event, eventId), callbackId);
  let done = false;
  return () => {
    if (done) return Promise.resolve();
    done = true;
    return unlisten(event, eventId);
  };
}

/** Like {@link listen}, but the handler runs for the first event only; then it unsubscribes. */
export async function once<K extends EventName>(
  event: K,
  handler: EventCallback<PayloadOf<K>>,
): Promise<UnlistenFn> {
  let fired = false;
  let stop: UnlistenFn | undefined;
  stop = await listen(event, (e) => {
    if (fired) return;
    fired = true;
    // The first event can in principle arrive before `listen` has resolved.
    if (stop) void stop().catch(reportHandlerError);
    handler(e);
  });
  if (fired) void stop().catch(reportHandlerError);
  return stop;
}

/** Ends the subscription `eventId` of `event` (the `id` of its events). */
export async function unlisten(event: string, eventId: number): Promise<void> {
  const bridge = findBridge();
  if (!bridge) throw new DesktopUnavailableError(`Unlistening from "${event}"`);
  const callbackId = callbacks.get(key(event, eventId));
  if (callbackId !== undefined) {
    // Released first, so that nothing is delivered while the reply is on its way.
    callbacks.delete(key(event, eventId));
    bridge.unregisterCallback(callbackId);
  }
  await bridge.invoke('plugin:event|unlisten', { event, eventId });
}
