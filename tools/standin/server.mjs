// The local stand-in for the product's web server, used by scripts/run: serves the demo web
// application at /app, the web client it is built on, and the update server's protocol, on
// loopback only, so that the desktop application works end to end without the internet.
//
//   node tools/standin/server.mjs [--port 47801] [--root <repo>] [--releases <dir>] [--verbose]
//
//   /app/...                      the demo web application (site/app/)
//   /web-api/...                  the compiled web client (<root>/web-api/dist/)
//   /api/updates/{target}/{ver}   <releases>/manifest.json when it offers a newer version for
//                                 that target, else 204 (no update)
//   /releases/...                 the files of <releases>/ (update packages, signatures)
//   anything else                 the files of site/

import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';

import { compareVersions, parseVersion } from './semver.mjs';

const usage =
  'usage: node tools/standin/server.mjs [--port N] [--root DIR] [--releases DIR] [--verbose]';

const here = path.dirname(fileURLToPath(import.meta.url));

let options;
try {
  ({ values: options } = parseArgs({
    options: {
      port: { type: 'string', default: '47801' },
      root: { type: 'string', default: path.resolve(here, '../..') },
      releases: { type: 'string' },
      verbose: { type: 'boolean', default: false },
      help: { type: 'boolean', default: false },
    },
  }));
} catch (error) {
  console.error(`standin: ${error.message}\n${usage}`);
  process.exit(2);
}
if (options.help) {
  console.log(usage);
  process.exit(0);
}
const port = Number(options.port);
if (!Number.isInteger(port) || port < 0 || port > 65535) {
  console.error(`standin: --port must be a port number, not "${options.port}"\n${usage}`);
  process.exit(2);
}

const site = path.join(here, 'site');
const webApi = path.resolve(options.root, 'web-api/dist');
const releases = options.releases ? path.resolve(options.releases) : undefined;

const types = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.map': 'application/json',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
  '.json': 'application/json',
  '.gz': 'application/gzip',
  '.sig': 'text/plain; charset=utf-8',
  '.txt': 'text/plain; charset=utf-8',
};

function send(res, status, headers, body) {
  res.writeHead(status, { 'Cache-Control': 'no-store', ...headers });
  res.end(res.req.method === 'HEAD' ? undefined : body);
}

const text = (res, status, body) =>
  send(res, status, { 'Content-Type': 'text/plain; charset=utf-8' }, `${body}\n`);

// Serves `rel` (already decoded) from `dir`, never outside it.
function serveFile(res, dir, rel) {
  if (rel.includes('\0')) return text(res, 400, 'bad path');
  const file = path.resolve(dir, `.${path.posix.normalize(`/${rel}`)}`);
  if (file !== dir && !file.startsWith(dir + path.sep)) return text(res, 403, 'forbidden');
  fs.stat(file, (err, stat) => {
    if (!err && stat.isDirectory()) return serveFile(res, dir, `${rel}/index.html`);
    if (err || !stat.isFile()) return text(res, 404, 'not found');
    const type = types[path.extname(file)] || 'application/octet-stream';
    res.writeHead(200, { 'Content-Type': type, 'Content-Length': stat.size, 'Cache-Control': 'no-store' });
    if (res.req.method === 'HEAD') return res.end();
    const stream = fs.createReadStream(file);
    stream.on('error', () => res.destroy());
    stream.pipe(res);
  });
}

// The update server's answer for one request: the release manifest, or 204 for no update.
function serveUpdate(res, target, currentText) {
  const current = parseVersion(currentText);
  if (!current) return text(res, 400, `not a version: ${currentText}`);
  if (!releases) return send(res, 204, {});
  const manifestFile = path.join(releases, 'manifest.json');
  fs.readFile(manifestFile, 'utf8', (err, body) => {
    if (err && err.code === 'ENOENT') return send(res, 204, {});
    if (err) return text(res, 500, `cannot read ${manifestFile}: ${err.message}`);
    let manifest;
    try {
      manifest = JSON.parse(body);
    } catch (error) {
      return text(res, 500, `${manifestFile} is not JSON: ${error.message}`);
    }
    const offered = parseVersion(manifest?.version ?? manifest?.name);
    if (!offered) return text(res, 500, `${manifestFile} has no valid version`);
    const platforms = manifest.platforms;
    const forTarget =
      platforms == null || Object.keys(platforms).some((key) => key.startsWith(`${target}-`));
    if (!forTarget || compareVersions(offered, current) <= 0) return send(res, 204, {});
    send(res, 200, { 'Content-Type': 'application/json' }, body);
  });
}

function handle(req, res) {
  if (req.method !== 'GET' && req.method !== 'HEAD') return text(res, 405, 'method not allowed');
  let pathname;
  try {
    pathname = decodeURIComponent(new URL(req.url, 'http://127.0.0.1').pathname);
  } catch {
    return text(res, 400, 'bad request');
  }
  if (pathname === '/') return send(res, 302, { Location: '/app' }, '');
  if (pathname === '/app') return serveFile(res, site, 'app/index.html');
  const update = /^\/api\/updates\/([^/]+)\/([^/]+)$/.exec(pathname);
  if (update) return serveUpdate(res, update[1], update[2]);
  if (pathname.startsWith('/web-api/')) return serveFile(res, webApi, pathname.slice(9));
  if (pathname.startsWith('/releases/')) {
    if (!releases) return text(res, 404, 'not found');
    return serveFile(res, releases, pathname.slice(10));
  }
  const rel = pathname.endsWith('/') ? `${pathname}index.html` : pathname;
  return serveFile(res, site, rel);
}

const server = http.createServer((req, res) => {
  if (options.verbose) res.on('finish', () => console.log(`${req.method} ${req.url} ${res.statusCode}`));
  handle(req, res);
});
server.on('error', (error) => {
  console.error(`standin: cannot listen on 127.0.0.1:${port}: ${error.message}`);
  process.exit(1);
});
server.listen(port, '127.0.0.1', () => {
  if (options.verbose) console.log(`standin: http://127.0.0.1:${server.address().port}/app`);
});
// close() alone waits for kept-alive connections (a web view's) to time out on Node.js 18.
for (const sig of ['SIGINT', 'SIGTERM']) {
  process.on(sig, () => {
    server.close(() => process.exit(0));
    server.closeIdleConnections();
  });
}
