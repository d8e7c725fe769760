// Self-update: ask the update server for a newer version, download the package (verified by the
// application against its built-in key before anything is kept), and install it over the
// application. The new version runs from the next launch.

import { Channel, invoke } from './core.js';

/** Extra request headers: an object, [name, value] pairs, or a Headers object. */
export type HeadersLike = Record<string, string> | ReadonlyArray<readonly [string, string]> | Headers;

export interface CheckOptions {
  /** Extra headers of the request to the update server. */
  headers?: HeadersLike;
  /** Time limit of each request, in milliseconds. */
  timeout?: number;
  /** Proxy URL used for every scheme. */
  proxy?: string;
  /** Replaces the operating system name in the request and the package lookup. */
  target?: string;
  /** When true, any version other than the running one counts as an update. */
  allowDowngrades?: boolean;
}

export interface DownloadOptions {
  /** When given, exactly these headers are sent for the package, not those of the check. */
  headers?: HeadersLike;
  /** Time limit of the download, in milliseconds. */
  timeout?: number;
}

/** Progress of a download: Started once, Progress per piece received, Finished at the end. */
export type DownloadEvent =
  | { event: 'Started'; data: { contentLength: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' };

/** What `plugin:updater|check` replies when there is an update. */
export interface UpdateMetadata {
  rid: number;
  currentVersion: string;
  version: string;
  date: string | null;
  body: string | null;
  rawJson: unknown;
}

function headerPairs(headers: HeadersLike): Array<[string, string]> {
  if (typeof Headers !== 'undefined' && headers instanceof Headers) {
    const pairs: Array<[string, string]> = [];
    headers.forEach((value, name) => pairs.push([name, value]));
    return pairs;
  }
  if (Array.isArray(headers)) return headers.map(([name, value]) => [name, value]);
  return Object.entries(headers as Record<string, string>);
}

function downloadArgs(options: DownloadOptions | undefined): Record<string, unknown> {
  const args: Record<string, unknown> = {};
  if (options?.headers !== undefined) args.headers = headerPairs(options.headers);
  if (options?.timeout !== undefined) args.timeout = options.timeout;
  return args;
}

/**
 * A newer version offered by the update server. It holds handles in the application: call
 * {@link Update.close} when the page no longer needs it.
 */
export class Update {
  readonly available = true;
  readonly currentVersion: string;
  readonly version: string;
  /** Publication time (RFC 3339), or null. */
  readonly date: string | null;
  /** Release notes, or null. */
  readonly body: string | null;
  /** The release manifest exactly as the server sent it. */
  readonly rawJson: unknown;

  private readonly rid: number;
  private packageRid: number | undefined;
  private closed = false;

  constructor(metadata: UpdateMetadata) {
    this.rid = metadata.rid;
    this.currentVersion = metadata.currentVersion;
    this.version = metadata.version;
    this.date = metadata.date ?? null;
    this.body = metadata.body ?? null;
    this.rawJson = metadata.rawJson;
  }

  private ensureOpen(): void {
    if (this.closed) throw new Error(`The update to ${this.version} has been closed`);
  }

  /**
   * Downloads and verifies the package, keeping it in the application for {@link install}.
   * Rejects with the application's text when the download or the verification fails.
   */
  async download(onProgress?: (event: DownloadEvent) => void, options?: DownloadOptions): Promise<void> {
    this.ensureOpen();
    const rid = await this.withProgress(onProgress, (onEvent) =>
      invoke<number>('plugin:updater|download', { ...downloadArgs(options), rid: this.rid, onEvent }),
    );
    // A second download replaces the first; its package is released rather than leaked.
    const previous = this.packageRid;
    this.packageRid = rid;
    if (previous !== undefined) await closeResource(previous);
  }

  /** Installs the package from {@link download}. The new version runs from the next launch. */
  async install(): Promise<void> {
    this.ensureOpen();
    const bytesRid = this.packageRid;
    if (bytesRid === undefined) {
      throw new Error('Nothing to install: download the update first');
    }
    await invoke<null>('plugin:updater|install', { updateRid: this.rid, bytesRid });
    // The application releases the package after a successful installation.
    this.packageRid = undefined;
  }

  /** Downloads, verifies and installs in one step. */
  async downloadAndInstall(
    onProgress?: (event: DownloadEvent) => void,
    options?: DownloadOptions,
  ): Promise<void> {
    this.ensureOpen();
    await this.withProgress(onProgress, (onEvent) =>
      invoke<null>('plugin:updater|download_and_install', {
        ...downloadArgs(options),
        rid: this.rid,
        onEvent,
      }),
    );
  }

  /** Releases the update and any downloaded package in the application. */
  async close(): Promise<void> {
    if (this.closed) return;
    this.closed = true;
    const rids = [this.rid, ...(this.packageRid === undefined ? [] : [this.packageRid])];
    this.packageRid = undefined;
    for (const rid of rids) await closeResource(rid);
  }

  private async withProgress<T>(
    onProgress: ((event: DownloadEvent) => void) | undefined,
    run: (channel: Channel<DownloadEvent>) => Promise<T>,
  ): Promise<T> {
    let finished = false;
    const channel = new Channel<DownloadEvent>((message) => {
      if (message.event === 'Finished') finished = true;
      onProgress?.(message);
    });
    try {
      return await run(channel);
    } finally {
      // Finished is the last message of a channel. Before it, messages may still be in flight
      // when the reply arrives, so the channel is then left open.
      if (finished) channel.close();
    }
  }
}

function closeResource(rid: number): Promise<void> {
  return invoke<null>('plugin:resources|close', { rid }).then(() => undefined);
}

/** Asks the update server for a newer version: null when there is none. */
export async function check(options: CheckOptions = {}): Promise<Update | null> {
  const args: Record<string, unknown> = {};
  if (options.headers !== undefined) args.headers = headerPairs(options.headers);
  if (options.timeout !== undefined) args.timeout = options.timeout;
  if (options.proxy !== undefined) args.proxy = options.proxy;
  if (options.target !== undefined) args.target = options.target;
  if (options.allowDowngrades !== undefined) args.allowDowngrades = options.allowDowngrades;
  const metadata = await invoke<UpdateMetadata | null>('plugin:updater|check', args);
  return metadata === null ? null : new Update(metadata);
}
