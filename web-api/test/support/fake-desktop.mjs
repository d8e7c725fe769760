// A stand-in for the desktop application's native side, behind the real page bridge
// (webshell/js/bridge.js). The client under test talks to the bridge exactly as in the
// application; this file plays the part of the shell: it answers commands from a table, keeps
// event subscriptions and resources, and delivers events and channel messages the way the shell's
// scripts do.

import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const bridgeSource = fs.readFileSync(path.join(here, '../../../webshell/js/bridge.js'), 'utf8');

/** Thrown by a command handler to make the command fail with `value` as its failure value. */
export class Failure {
  constructor(value) {
    this.value = value;
  }
}

export class FakeDesktop {
  constructor(commands = {}) {
    this.calls = [];
    this.subscriptions = []; // {event, eventId, handler}
    this.resources = new Map(); // rid -> value
    this.nextEventId = 1;
    this.nextRid = 1;
    this.channelIndex = new Map();
    this.reportedErrors = [];
    this.commands = {
      'plugin:event|listen': ({ event, handler }) => {
        const eventId = this.nextEventId++;
        this.subscriptions.push({ event, eventId, handler });
        return eventId;
      },
      'plugin:event|unlisten': ({ event, eventId }) => {
        this.subscriptions = this.subscriptions.filter(
          (s) => !(s.event === event && s.eventId === eventId),
        );
        return null;
      },
      'plugin:resources|close': ({ rid }) => {
        if (!this.resources.delete(rid)) throw new Failure(`The resource id ${rid} is invalid.`);
        return null;
      },
      ...commands,
    };
    this.window = {
      __webshell_ipc__: { post: (text) => this.receive(text) },
    };
    new Function('window', 'btoa', bridgeSource)(this.window, btoa);
    this.bridge = this.window.__webshell__;
  }

  /** Makes this fake the page's desktop application. */
  install() {
    globalThis.window = this.window;
    globalThis.reportError = (error) => this.reportedErrors.push(error);
    return this;
  }

  static uninstall() {
    delete globalThis.window;
    delete globalThis.reportError;
  }

  addResource(value) {
    const rid = this.nextRid++;
    this.resources.set(rid, value);
    return rid;
  }

  callsOf(cmd) {
    return this.calls.filter((c) => c.cmd === cmd).map((c) => c.payload);
  }

  // Replies arrive in a later task, as script evaluations do in the web view.
  receive(text) {
    const message = JSON.parse(text);
    this.calls.push({ cmd: message.cmd, payload: message.payload });
    const handler = this.commands[message.cmd];
    const settle = (ok, value) =>
      setImmediate(() => this.bridge.onReply(JSON.stringify({ id: message.id, ok, value })));
    if (!handler) {
      settle(false, `Command ${message.cmd} not found`);
      return;
    }
    Promise.resolve()
      .then(() => handler(message.payload, this))
      .then(
        (value) => settle(true, value === undefined ? null : value),
        (error) => {
          if (error instanceof Failure) settle(false, error.value);
          else throw error;
        },
      );
  }

  /** Sends an event as the shell's emit-to-all does: one delivery for all its subscriptions. */
  emit(event, payload) {
    const pairs = this.subscriptions
      .filter((s) => s.event === event)
      .map((s) => [s.eventId, s.handler]);
    if (pairs.length === 0) return;
    this.bridge.deliverEvent(event, JSON.parse(JSON.stringify(payload)), pairs);
  }

  /** Sends one message on a channel that a page passed as an argument ("__CHANNEL__:<id>"). */
  send(channelRef, message) {
    const match = /^__CHANNEL__:(\d+)$/.exec(channelRef);
    if (!match) throw new Error(`not a channel: ${channelRef}`);
    const id = Number(match[1]);
    const index = this.channelIndex.get(id) ?? 0;
    this.channelIndex.set(id, index + 1);
    this.bridge.runCallback(id, { index, message: JSON.parse(JSON.stringify(message)) });
  }
}

/** Lets pending replies and deliveries run. */
export function settle() {
  return new Promise((resolve) => setImmediate(() => setImmediate(resolve)));
}
