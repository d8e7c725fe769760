import assert from 'node:assert/strict';
import { afterEach, describe, test } from 'node:test';

import { deepLink } from '../dist/index.js';
import { FakeDesktop } from './support/fake-desktop.mjs';

afterEach(() => FakeDesktop.uninstall());

describe('getCurrent', () => {
  const cases = [
    [null, null],
    [['tamlo://open/a', 'tamlo:b'], ['tamlo://open/a', 'tamlo:b']],
  ];
  for (const [reply, expected] of cases) {
    test(`reply ${JSON.stringify(reply)}`, async () => {
      const desktop = new FakeDesktop({ 'plugin:deep-link|get_current': () => reply }).install();
      assert.deepEqual(await deepLink.getCurrent(), expected);
      assert.deepEqual(desktop.callsOf('plugin:deep-link|get_current'), [{}]);
    });
  }

  test('a reply of another form is an error, not a wrong value', async () => {
    new FakeDesktop({ 'plugin:deep-link|get_current': () => [1] }).install();
    await assert.rejects(deepLink.getCurrent(), /other than URL strings/);
  });
});

describe('onDeepLink and onOpenUrl', () => {
  test('hand over the decoded payloads', async () => {
    const desktop = new FakeDesktop().install();
    const links = [];
    const urls = [];
    await deepLink.onDeepLink((link) => links.push(link));
    await deepLink.onOpenUrl((list) => urls.push(list));
    desktop.emit('deep-link://new-url', ['tamlo://open/search?q=x']);
    desktop.emit('tamlo://deeplink', '{"path":"/search","query":"q=x"}');
    assert.deepEqual(links, [{ path: '/search', query: 'q=x' }]);
    assert.deepEqual(urls, [['tamlo://open/search?q=x']]);
  });
});

describe('toDeepLink derives what the application sends', () => {
  const cases = [
    ['tamlo://open/search?q=maps', { path: '/search', query: 'q=maps' }],
    ['tamlo://search?q=maps', { path: '', query: 'q=maps' }],
    ['tamlo://open/settings', { path: '/settings' }],
    ['tamlo://open/settings?', { path: '/settings' }],
    ['tamlo://open/place#details', { path: '/place' }],
    ['tamlo:settings', { path: 'settings' }],
    ['tamlo://open/a b', { path: '/a%20b' }],
    ['not a url', undefined],
  ];
  for (const [url, expected] of cases) {
    test(url, () => assert.deepEqual(deepLink.toDeepLink(url), expected));
  }
});
