// @tamlo/web-api: what the Tamlo web application uses of the Tamlo desktop application.
//
//   import { isDesktop, listen, openUrl, notify, updater, deepLink } from '@tamlo/web-api';
//
// Every function rejects with a DesktopUnavailableError when the page runs in an ordinary browser.

export { DesktopUnavailableError, isDesktop } from './bridge.js';
export { Channel, errorMessage, invoke, type InvokeArgs } from './core.js';
export {
  type Event,
  type EventCallback,
  type EventName,
  listen,
  once,
  type PayloadOf,
  unlisten,
  type UnlistenFn,
} from './event.js';
export {
  type AppEvents,
  DEEP_LINK_EVENT,
  type DeepLink,
  MENU_COMMANDS,
  MENU_EVENT,
  type MenuCommand,
  OPEN_URL_EVENT,
  parseDeepLinkMessage,
} from './payloads.js';
export { notify, openUrl } from './app.js';
export type { CheckOptions, DownloadEvent, DownloadOptions, HeadersLike, Update, UpdateMetadata } from './updater.js';

export * as deepLink from './deep-link.js';
export * as updater from './updater.js';
