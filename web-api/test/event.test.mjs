import assert from 'node:assert/strict';
import { afterEach, describe, test } from 'node:test';

import { listen, once, unlisten } from '../dist/index.js';
import { Failure, FakeDesktop, settle } from './support/fake-desktop.mjs';

afterEach(() => FakeDesktop.uninstall());

async function collect(desktop, event) {
  const received = [];
  const stop = await listen(event, (e) => received.push(e));
  return { received, stop };
}

describe('typed payloads', () => {
  // [event, payload as the application sends it, what the handler gets (undefined: not called)]
  const cases = [
    ['tamlo://menu', 'new_search', 'new_search'],
    ['tamlo://menu', 'command_palette', 'command_palette'],
    ['tamlo://menu', 'settings', 'settings'],
    ['tamlo://menu', 'Settings', undefined],
    ['tamlo://menu', { word: 'settings' }, undefined],
    ['tamlo://deeplink', '{"path":"/search","query":"q=maps"}', { path: '/search', query: 'q=maps' }],
    ['tamlo://deeplink', '{"path":"/settings"}', { path: '/settings' }],
    ['tamlo://deeplink', '{"path":"","query":"q=maps"}', { path: '', query: 'q=maps' }],
    ['tamlo://deeplink', '{"path":"/a\\\\b"}', { path: '/a\\b' }],
    ['tamlo://deeplink', '{"path":"/x","query":""}', { path: '/x' }],
    ['tamlo://deeplink', { path: '/search' }, undefined],
    ['tamlo://deeplink', '{"path":', undefined],
    ['tamlo://deeplink', '{"query":"q"}', undefined],
    ['tamlo://deeplink', '{"path":"/x","query":7}', undefined],
    ['deep-link://new-url', ['tamlo://open/a', 'tamlo:b'], ['tamlo://open/a', 'tamlo:b']],
    ['deep-link://new-url', 'tamlo://open/a', undefined],
    ['someone://else', { any: ['thing'] }, { any: ['thing'] }],
  ];
  for (const [event, sent, expected] of cases) {
    test(`${event} ${JSON.stringify(sent)}`, async (t) => {
      t.mock.method(console, 'warn', () => {});
      const desktop = new FakeDesktop().install();
      const { received } = await collect(desktop, event);
      desktop.emit(event, sent);
      if (expected === undefined) {
        assert.deepEqual(received, []);
      } else {
        assert.deepEqual(received, [{ event, id: 1, payload: expected }]);
      }
    });
  }
});

describe('subscriptions', () => {
  test('listen registers a handler that the application addresses', async () => {
    const desktop = new FakeDesktop().install();
    await collect(desktop, 'tamlo://menu');
    const [args] = desktop.callsOf('plugin:event|listen');
    assert.equal(args.event, 'tamlo://menu');
    assert.equal(typeof args.handler, 'number');
  });

  test('the returned function unsubscribes once and stops delivery at once', async () => {
    const desktop = new FakeDesktop().install();
    const { received, stop } = await collect(desktop, 'tamlo://menu');
    desktop.emit('tamlo://menu', 'settings');
    const pending = stop();
    // Until the application has removed the subscription it may still deliver: the page drops it.
    desktop.bridge.deliverEvent('tamlo://menu', 'new_search', [[1, desktop.subscriptions[0].handler]]);
    await pending;
    await stop();
    assert.deepEqual(received.map((e) => e.payload), ['settings']);
    assert.deepEqual(desktop.callsOf('plugin:event|unlisten'), [{ event: 'tamlo://menu', eventId: 1 }]);
  });

  test('unlisten by event id releases the page-side handler too', async () => {
    const desktop = new FakeDesktop().install();
    const { received } = await collect(desktop, 'tamlo://deeplink');
    const handler = desktop.subscriptions[0].handler;
    await unlisten('tamlo://deeplink', 1);
    desktop.bridge.deliverEvent('tamlo://deeplink', '{"path":"/x"}', [[1, handler]]);
    assert.deepEqual(received, []);
    assert.deepEqual(desktop.subscriptions, []);
  });

  test('a refused subscription rejects with the refusal and leaves no handler behind', async () => {
    const desktop = new FakeDesktop({
      'plugin:event|listen': ({ handler }) => {
        desktop.refusedHandler = handler;
        throw new Failure('Command plugin:event|listen not allowed by ACL');
      },
    }).install();
    let calls = 0;
    await assert.rejects(
      listen('tamlo://menu', () => calls++),
      (e) => e === 'Command plugin:event|listen not allowed by ACL',
    );
    desktop.bridge.runCallback(desktop.refusedHandler, { event: 'tamlo://menu', id: 1, payload: 'settings' });
    assert.equal(calls, 0);
  });

  test('once runs its handler for the first event only and unsubscribes', async () => {
    const desktop = new FakeDesktop().install();
    const received = [];
    await once('tamlo://menu', (e) => received.push(e.payload));
    const handler = desktop.subscriptions[0].handler;
    desktop.emit('tamlo://menu', 'settings');
    desktop.bridge.deliverEvent('tamlo://menu', 'new_search', [[1, handler]]);
    await settle();
    assert.deepEqual(received, ['settings']);
    assert.deepEqual(desktop.subscriptions, []);
  });

  test('a throwing handler does not keep the event from the other subscriptions', async () => {
    const desktop = new FakeDesktop().install();
    const boom = new Error('page bug');
    await listen('tamlo://menu', () => {
      throw boom;
    });
    const second = await collect(desktop, 'tamlo://menu');
    desktop.emit('tamlo://menu', 'command_palette');
    assert.deepEqual(second.received.map((e) => e.payload), ['command_palette']);
    assert.deepEqual(desktop.reportedErrors, [boom]);
  });
});
