// Deep links (tamlo:// URLs opened anywhere in the system). The application brings its window
// forward and sends each link as a "tamlo://deeplink" event; links that arrive before the page has
// subscribed (the link that launched the application, typically) can be read with getCurrent().

import { invoke } from './core.js';
import { type EventCallback, listen, type UnlistenFn } from './event.js';
import { DEEP_LINK_EVENT, type DeepLink, OPEN_URL_EVENT } from './payloads.js';

/** The URLs of the latest delivery of links, or null when no link has arrived since launch. */
export async function getCurrent(): Promise<string[] | null> {
  const value = await invoke<unknown>('plugin:deep-link|get_current');
  if (value === null || value === undefined) return null;
  if (!Array.isArray(value) || !value.every((u) => typeof u === 'string')) {
    throw new Error('plugin:deep-link|get_current replied with something other than URL strings');
  }
  return value;
}

/** Calls `handler` with the path and query of every deep link the application receives. */
export function onDeepLink(handler: (link: DeepLink) => void): Promise<UnlistenFn> {
  const callback: EventCallback<DeepLink> = (e) => handler(e.payload);
  return listen(DEEP_LINK_EVENT, callback);
}

/** Calls `handler` with the full URLs of every delivery of links, as the system handed them. */
export function onOpenUrl(handler: (urls: string[]) => void): Promise<UnlistenFn> {
  return listen(OPEN_URL_EVENT, (e) => handler(e.payload));
}

/**
 * The deep link of a full tamlo URL, the way the application derives it: the path without the
 * host, and the query when not empty. Undefined for a text that is not an absolute URL.
 */
export function toDeepLink(url: string): DeepLink | undefined {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return undefined;
  }
  const query = parsed.search.startsWith('?') ? parsed.search.slice(1) : '';
  return query === '' ? { path: parsed.pathname } : { path: parsed.pathname, query };
}
