// The events that the desktop application sends, their payload types, and how a payload as it
// arrives is turned into that type. A payload that does not have the expected form (a desktop
// application of another version, say) is not handed to the page's handler.

/** The command words of the "tamlo://menu" event: menu items, tray items and global shortcuts. */
export const MENU_COMMANDS = ['new_search', 'command_palette', 'settings'] as const;
export type MenuCommand = (typeof MENU_COMMANDS)[number];

/** A deep link as the web application sees it: tamlo://open/search?q=x gives /search and q=x. */
export interface DeepLink {
  /** The link's path, percent-encoded as the URL Standard serialises it; may be empty. */
  path: string;
  /** The query without its "?", present only when the link has a non-empty query. */
  query?: string;
}

export const MENU_EVENT = 'tamlo://menu';
export const DEEP_LINK_EVENT = 'tamlo://deeplink';
/** The deep-link facility's own event: every link the system hands over, as URL strings. */
export const OPEN_URL_EVENT = 'deep-link://new-url';

/** Payload types of the events this client knows; other names get `unknown` payloads. */
export interface AppEvents {
  'tamlo://menu': MenuCommand;
  'tamlo://deeplink': DeepLink;
  'deep-link://new-url': string[];
}

/** Reads a menu event's payload: one of the command words. */
export function parseMenuCommand(payload: unknown): MenuCommand | undefined {
  return MENU_COMMANDS.find((word) => word === payload);
}

function toDeepLinkObject(value: unknown): DeepLink | undefined {
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return undefined;
  const { path, query } = value as Record<string, unknown>;
  if (typeof path !== 'string') return undefined;
  if (query === undefined) return { path };
  if (typeof query !== 'string') return undefined;
  return query === '' ? { path } : { path, query };
}

/**
 * Reads a deep-link event's payload. The application sends the message as a JSON string whose
 * text is the object {"path":...,"query":...}, so the text is parsed here.
 */
export function parseDeepLinkMessage(payload: unknown): DeepLink | undefined {
  if (typeof payload !== 'string') return undefined;
  try {
    return toDeepLinkObject(JSON.parse(payload));
  } catch {
    return undefined;
  }
}

/** Reads the deep-link facility's payload: an array of URL strings. */
export function parseUrlList(payload: unknown): string[] | undefined {
  if (!Array.isArray(payload) || !payload.every((u) => typeof u === 'string')) return undefined;
  return payload.slice();
}

type Decoder = (payload: unknown) => unknown;

/** Decoders by event name; names without a row pass their payload through unchanged. */
export const PAYLOAD_DECODERS: ReadonlyMap<string, Decoder> = new Map<string, Decoder>([
  [MENU_EVENT, parseMenuCommand],
  [DEEP_LINK_EVENT, parseDeepLinkMessage],
  [OPEN_URL_EVENT, parseUrlList],
]);
