import assert from 'node:assert/strict';
import { afterEach, describe, test } from 'node:test';

import { updater } from '../dist/index.js';
import { Failure, FakeDesktop } from './support/fake-desktop.mjs';

afterEach(() => FakeDesktop.uninstall());

const manifest = { version: '0.2.0', notes: 'Faster search', platforms: {} };
const PACKAGE = 'package bytes';

// The updater's commands over a resource table, as the application answers them.
function updaterDesktop({ packageBody = ['abc', 'de'], downloadFailure, installFailure } = {}) {
  const desktop = new FakeDesktop({
    'plugin:updater|check': () => ({
      rid: desktop.addResource('update'),
      currentVersion: '0.1.0',
      version: '0.2.0',
      date: '2025-01-02T03:04:05Z',
      body: 'Faster search',
      rawJson: manifest,
    }),
    'plugin:updater|download': ({ rid, onEvent }) => download(rid, onEvent),
    'plugin:updater|install': ({ updateRid, bytesRid }) => {
      install(updateRid, bytesRid);
      desktop.resources.delete(bytesRid);
      return null;
    },
    'plugin:updater|download_and_install': ({ rid, onEvent }) => {
      install(rid, download(rid, onEvent));
      return null;
    },
  });
  function valid(rid, kind) {
    if (desktop.resources.get(rid) !== kind) throw new Failure(`The resource id ${rid} is invalid.`);
  }
  function download(rid, onEvent) {
    valid(rid, 'update');
    const length = packageBody.reduce((n, piece) => n + piece.length, 0);
    desktop.send(onEvent, { event: 'Started', data: { contentLength: length } });
    for (const piece of packageBody) {
      desktop.send(onEvent, { event: 'Progress', data: { chunkLength: piece.length } });
    }
    desktop.send(onEvent, { event: 'Finished' });
    if (downloadFailure) throw new Failure(downloadFailure);
    return desktop.addResource(PACKAGE);
  }
  function install(updateRid, bytesRid) {
    valid(updateRid, 'update');
    valid(bytesRid, PACKAGE);
    if (installFailure) throw new Failure(installFailure);
    desktop.installed = (desktop.installed ?? 0) + 1;
  }
  return desktop.install();
}

describe('check', () => {
  test('no update gives null', async () => {
    new FakeDesktop({ 'plugin:updater|check': () => null }).install();
    assert.equal(await updater.check(), null);
  });

  test('an update carries the description', async () => {
    updaterDesktop();
    const update = await updater.check();
    assert.equal(update.available, true);
    assert.equal(update.currentVersion, '0.1.0');
    assert.equal(update.version, '0.2.0');
    assert.equal(update.date, '2025-01-02T03:04:05Z');
    assert.equal(update.body, 'Faster search');
    assert.deepEqual(update.rawJson, manifest);
  });

  // Options as the page gives them -> arguments the application receives.
  const cases = [
    [undefined, {}],
    [{ allowDowngrades: false, target: 'linux' }, { allowDowngrades: false, target: 'linux' }],
    [{ timeout: 3000, proxy: 'http://127.0.0.1:3128' }, { timeout: 3000, proxy: 'http://127.0.0.1:3128' }],
    [{ headers: { 'X-Channel': 'beta', Accept: 'a/b' } }, { headers: [['X-Channel', 'beta'], ['Accept', 'a/b']] }],
    [{ headers: [['X-A', '1'], ['X-A', '2']] }, { headers: [['X-A', '1'], ['X-A', '2']] }],
    [{ headers: new Headers({ 'X-Token': 't' }) }, { headers: [['x-token', 't']] }],
  ];
  for (const [options, args] of cases) {
    test(`options ${JSON.stringify(options)}`, async () => {
      const desktop = new FakeDesktop({ 'plugin:updater|check': () => null }).install();
      await updater.check(options);
      assert.deepEqual(desktop.callsOf('plugin:updater|check'), [args]);
    });
  }

  test('a failure text reaches the page unchanged', async () => {
    new FakeDesktop({
      'plugin:updater|check': () => {
        throw new Failure('Could not fetch a valid release JSON from the remote');
      },
    }).install();
    await assert.rejects(updater.check(), (e) => e === 'Could not fetch a valid release JSON from the remote');
  });
});

describe('Update', () => {
  test('download reports progress, install hands over both handles', async () => {
    const desktop = updaterDesktop();
    const update = await updater.check();
    const events = [];
    await update.download((e) => events.push(e));
    assert.deepEqual(events, [
      { event: 'Started', data: { contentLength: 5 } },
      { event: 'Progress', data: { chunkLength: 3 } },
      { event: 'Progress', data: { chunkLength: 2 } },
      { event: 'Finished' },
    ]);
    await update.install();
    assert.equal(desktop.installed, 1);
    const [download] = desktop.callsOf('plugin:updater|download');
    assert.match(download.onEvent, /^__CHANNEL__:\d+$/);
    assert.deepEqual(desktop.callsOf('plugin:updater|install'), [{ updateRid: 1, bytesRid: 2 }]);
    // The package was consumed; the update stays until the page closes it.
    await update.close();
    assert.deepEqual(desktop.callsOf('plugin:resources|close'), [{ rid: 1 }]);
    assert.equal(desktop.resources.size, 0);
  });

  test('install before download is refused without asking the application', async () => {
    const desktop = updaterDesktop();
    const update = await updater.check();
    await assert.rejects(update.install(), /download the update first/);
    assert.deepEqual(desktop.callsOf('plugin:updater|install'), []);
  });

  test('a failed verification rejects with its text after Finished and keeps no package', async () => {
    const text = 'The signature was created with a different key than the one provided';
    const desktop = updaterDesktop({ downloadFailure: text });
    const update = await updater.check();
    const events = [];
    await assert.rejects(update.download((e) => events.push(e.event)), (e) => e === text);
    assert.deepEqual(events, ['Started', 'Progress', 'Progress', 'Finished']);
    await assert.rejects(update.install(), /download the update first/);
    assert.deepEqual(desktop.callsOf('plugin:updater|install'), []);
  });

  test('a failed installation keeps the package for another try', async () => {
    const desktop = updaterDesktop({ installFailure: 'Failed to move the new app into place' });
    const update = await updater.check();
    await update.download();
    await assert.rejects(update.install(), (e) => e === 'Failed to move the new app into place');
    await assert.rejects(update.install(), (e) => e === 'Failed to move the new app into place');
    assert.deepEqual(desktop.callsOf('plugin:updater|install'), [
      { updateRid: 1, bytesRid: 2 },
      { updateRid: 1, bytesRid: 2 },
    ]);
    await update.close();
    assert.equal(desktop.resources.size, 0);
  });

  test('a second download releases the first package', async () => {
    const desktop = updaterDesktop();
    const update = await updater.check();
    await update.download();
    await update.download();
    assert.deepEqual(desktop.callsOf('plugin:resources|close'), [{ rid: 2 }]);
    await update.install();
    assert.deepEqual(desktop.callsOf('plugin:updater|install'), [{ updateRid: 1, bytesRid: 3 }]);
  });

  test('downloadAndInstall passes the download options', async () => {
    const desktop = updaterDesktop();
    const update = await updater.check();
    const events = [];
    await update.downloadAndInstall((e) => events.push(e.event), { headers: { 'X-A': '1' }, timeout: 500 });
    assert.deepEqual(events, ['Started', 'Progress', 'Progress', 'Finished']);
    const [args] = desktop.callsOf('plugin:updater|download_and_install');
    assert.deepEqual({ ...args, onEvent: undefined }, { rid: 1, headers: [['X-A', '1']], timeout: 500, onEvent: undefined });
    assert.equal(desktop.installed, 1);
  });

  test('a closed update refuses every operation', async () => {
    const desktop = updaterDesktop();
    const update = await updater.check();
    await update.download();
    await update.close();
    await update.close();
    assert.deepEqual(desktop.callsOf('plugin:resources|close'), [{ rid: 1 }, { rid: 2 }]);
    for (const call of [() => update.download(), () => update.install(), () => update.downloadAndInstall()]) {
      await assert.rejects(call(), /has been closed/);
    }
  });
});
