import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { compareVersions, parseVersion } from '../semver.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));

describe('version order', () => {
  // [a, b, sign of compare(a, b)]
  const cases = [
    ['0.2.0', '0.1.0', 1],
    ['v1.2.0', '1.1.9', 1],
    ['0.1.0', '0.1.0', 0],
    ['0.1.0-beta', '0.1.0', -1],
    ['0.1.0-alpha.2', '0.1.0-alpha.10', -1],
    ['0.1.0-alpha', '0.1.0-alpha.1', -1],
    ['0.1.0-1', '0.1.0-alpha', -1],
    ['0.1.0+2', '0.1.0+1', 1],
    ['0.1.0+1', '0.1.0', 1],
    ['10.0.0', '9.99.99', 1],
  ];
  for (const [a, b, sign] of cases) {
    test(`${a} vs ${b}`, () => assert.equal(compareVersions(parseVersion(a), parseVersion(b)), sign));
  }
  test('invalid versions', () => {
    for (const text of ['1.2', '01.2.3', '1.2.3-', 'x']) assert.equal(parseVersion(text), undefined, text);
  });
});

describe('server', () => {
  let dir;
  let server;
  let origin;

  before(async () => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'standin-test-'));
    fs.writeFileSync(
      path.join(dir, 'manifest.json'),
      JSON.stringify({ version: '0.2.0', platforms: { 'linux-x86_64-app': { url: 'u', signature: 's' } } }),
    );
    fs.writeFileSync(path.join(dir, 'tamlo-0.2.0.tar.gz'), 'package');
    server = spawn(process.execPath, [path.join(here, '../server.mjs'), '--port', '0', '--releases', dir, '--verbose'], {
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    origin = await new Promise((resolve, reject) => {
      server.stdout.once('data', (chunk) => {
        const m = /(http:\/\/127\.0\.0\.1:\d+)/.exec(String(chunk));
        if (m) resolve(m[1]);
        else reject(new Error(`unexpected output: ${chunk}`));
      });
      server.once('exit', (code) => reject(new Error(`server exited with ${code}`)));
    });
  });

  after(() => {
    server.kill();
    fs.rmSync(dir, { recursive: true, force: true });
  });

  // [request path, status, body or content type check]
  const cases = [
    ['/app', 200, /Demo web application/],
    ['/app/', 200, /Demo web application/],
    ['/privacy', 200, /Privacy/],
    ['/api/updates/linux/0.1.0', 200, /"version":"0.2.0"/],
    ['/api/updates/linux/0.1.0%2B7', 200, /"version":"0.2.0"/],
    ['/api/updates/linux/0.2.0', 204, /^$/],
    ['/api/updates/linux/0.3.0-beta', 204, /^$/],
    ['/api/updates/darwin/0.1.0', 204, /^$/],
    ['/api/updates/linux/latest', 400, /not a version/],
    ['/releases/tamlo-0.2.0.tar.gz', 200, /^package$/],
    ['/releases/%2e%2e/%2e%2e/etc/passwd', 404, /not found/],
    ['/app/..%2f..%2fserver.mjs', 404, /not found/],
    ['/app/%00', 400, /bad path/],
    ['/web-api/tamlo-web-api.js', 200, /isDesktop/],
    ['/nothing', 404, /not found/],
  ];
  for (const [route, status, body] of cases) {
    test(`GET ${route}`, async () => {
      const response = await fetch(origin + route, { redirect: 'manual' });
      assert.equal(response.status, status);
      assert.match(await response.text(), body);
    });
  }

  test('/ leads to the application', async () => {
    const response = await fetch(`${origin}/`, { redirect: 'manual' });
    assert.equal(response.status, 302);
    assert.equal(response.headers.get('location'), '/app');
  });
});
