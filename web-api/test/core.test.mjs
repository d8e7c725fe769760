import assert from 'node:assert/strict';
import { afterEach, describe, test } from 'node:test';

import {
  Channel,
  DesktopUnavailableError,
  errorMessage,
  invoke,
  isDesktop,
  listen,
  notify,
  openUrl,
  updater,
  deepLink,
} from '../dist/index.js';
import { Failure, FakeDesktop, settle } from './support/fake-desktop.mjs';

afterEach(() => FakeDesktop.uninstall());

describe('outside the desktop application', () => {
  const cases = [
    ['invoke', () => invoke('open_url', { url: 'https://tamlo.app' })],
    ['listen', () => listen('tamlo://menu', () => {})],
    ['openUrl', () => openUrl('https://tamlo.app')],
    ['notify', () => notify('t', 'b')],
    ['updater.check', () => updater.check()],
    ['deepLink.getCurrent', () => deepLink.getCurrent()],
  ];
  for (const [name, call] of cases) {
    test(`${name} rejects with DesktopUnavailableError`, async () => {
      await assert.rejects(call(), (error) => {
        assert.ok(error instanceof DesktopUnavailableError);
        assert.match(error.message, /not running inside/);
        return true;
      });
    });
  }

  test('isDesktop is false and a Channel cannot be made', () => {
    assert.equal(isDesktop(), false);
    assert.throws(() => new Channel(), DesktopUnavailableError);
  });

  test('an object that is not the bridge does not count', async () => {
    globalThis.window = { __webshell__: { invoke() {} } };
    assert.equal(isDesktop(), false);
    await assert.rejects(invoke('x'), DesktopUnavailableError);
  });
});

describe('commands', () => {
  test('invoke sends the name and arguments and resolves with the reply', async () => {
    const desktop = new FakeDesktop({ echo: (args) => ({ got: args }) }).install();
    assert.equal(isDesktop(), true);
    assert.deepEqual(await invoke('echo', { a: [1, 'x'] }), { got: { a: [1, 'x'] } });
    assert.deepEqual(desktop.calls, [{ cmd: 'echo', payload: { a: [1, 'x'] } }]);
  });

  test('a failure value reaches the page unchanged', async () => {
    new FakeDesktop({
      open_url: () => {
        throw new Failure('Command open_url not allowed by ACL');
      },
    }).install();
    await assert.rejects(openUrl('https://tamlo.app'), (e) => e === 'Command open_url not allowed by ACL');
  });

  test('openUrl and notify call the application commands with their argument names', async () => {
    const desktop = new FakeDesktop({ open_url: () => null, notify_native: () => null }).install();
    assert.equal(await openUrl('mailto:a@b.c'), undefined);
    assert.equal(await notify('Title', ''), undefined);
    assert.deepEqual(desktop.callsOf('open_url'), [{ url: 'mailto:a@b.c' }]);
    assert.deepEqual(desktop.callsOf('notify_native'), [{ title: 'Title', body: '' }]);
  });

  test('errorMessage shows failure texts and errors alike', () => {
    assert.equal(errorMessage('The signature verification failed'), 'The signature verification failed');
    assert.equal(errorMessage(new DesktopUnavailableError('X')).startsWith('X needs'), true);
    assert.equal(errorMessage({ code: 1 }), '{"code":1}');
  });
});

describe('Channel', () => {
  test('is sent as a channel reference and receives messages in order', async () => {
    const received = [];
    const desktop = new FakeDesktop({
      stream: ({ onEvent }) => {
        desktop.send(onEvent, 'a');
        desktop.send(onEvent, { b: 2 });
        return onEvent;
      },
    }).install();
    const channel = new Channel((m) => received.push(m));
    const ref = await invoke('stream', { onEvent: channel });
    assert.equal(ref, `__CHANNEL__:${channel.id}`);
    assert.deepEqual(received, ['a', { b: 2 }]);
  });

  test('close stops delivery', async () => {
    const received = [];
    const desktop = new FakeDesktop({ hold: ({ onEvent }) => onEvent }).install();
    const channel = new Channel((m) => received.push(m));
    const ref = await invoke('hold', { onEvent: channel });
    desktop.send(ref, 1);
    channel.close();
    desktop.send(ref, 2);
    await settle();
    assert.deepEqual(received, [1]);
  });
});
