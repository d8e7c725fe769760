// The desktop application's own commands.

import { invoke } from './core.js';

/**
 * Opens `url` in the user's default browser (or the application registered for its scheme, such
 * as the mail client for mailto:). Resolves once the opener has started, not when the page shows.
 */
export async function openUrl(url: string): Promise<void> {
  await invoke<null>('open_url', { url });
}

/** Posts a native notification with a title and a body text. */
export async function notify(title: string, body: string): Promise<void> {
  await invoke<null>('notify_native', { title, body });
}
