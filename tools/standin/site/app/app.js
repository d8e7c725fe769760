// The demo web application: what the product's web application does with the desktop client.
// It listens to the application's events, calls its two commands and drives a self-update.

import {
  deepLink,
  errorMessage,
  isDesktop,
  listen,
  notify,
  openUrl,
  updater,
} from '/web-api/tamlo-web-api.js';

const $ = (id) => document.getElementById(id);
document.getElementById('not-built').remove();

// ---- event log ----------------------------------------------------------------------------

function log(kind, detail, tone = kind) {
  const item = document.createElement('li');
  const time = document.createElement('time');
  time.textContent = new Date().toLocaleTimeString([], { hour12: false });
  const badge = document.createElement('span');
  badge.className = `kind ${tone}`;
  badge.textContent = kind;
  const text = document.createElement('span');
  text.className = 'detail';
  text.textContent = detail;
  item.append(time, badge, text);
  $('log').prepend(item);
  $('log-empty').hidden = true;
}

$('log-clear').addEventListener('click', () => {
  $('log').replaceChildren();
  $('log-empty').hidden = false;
});

// ---- what the command words do ------------------------------------------------------------

const PALETTE = ['New search', 'Saved routes', 'Recent deals', 'Open settings', 'Send feedback'];

function showOverlay(title, body) {
  $('overlay-title').textContent = title;
  $('overlay-body').replaceChildren(body);
  $('overlay').hidden = false;
}

function hideOverlay() {
  $('overlay').hidden = true;
}

document.addEventListener('keydown', (e) => {
  if (e.key === 'Escape') hideOverlay();
});
$('overlay').addEventListener('click', (e) => {
  if (e.target === $('overlay')) hideOverlay();
});

const COMMANDS = {
  new_search: () => {
    hideOverlay();
    $('search').value = '';
    $('search').focus();
  },
  command_palette: () => {
    const list = document.createElement('ul');
    for (const entry of PALETTE) {
      const li = document.createElement('li');
      li.textContent = entry;
      list.append(li);
    }
    showOverlay('Command palette', list);
  },
  settings: () => {
    const p = document.createElement('p');
    p.className = 'muted';
    p.textContent = 'Units, home city and notification preferences would be edited here.';
    showOverlay('Settings', p);
  },
};

const LABELS = { new_search: 'New Search', command_palette: 'Command Palette', settings: 'Settings' };

// ---- deep links ---------------------------------------------------------------------------

function showLink(link) {
  $('link-path').textContent = link.path === '' ? '(empty)' : link.path;
  $('link-query').textContent = link.query ?? '—';
}

// ---- desktop actions ----------------------------------------------------------------------

$('open-url').value = `${location.origin}/privacy`;

$('open-form').addEventListener('submit', async (e) => {
  e.preventDefault();
  const url = $('open-url').value;
  try {
    await openUrl(url);
    log('open_url', `opened ${url}`, 'reply');
  } catch (error) {
    log('open_url', errorMessage(error), 'error');
  }
});

$('notify-form').addEventListener('submit', async (e) => {
  e.preventDefault();
  try {
    await notify($('notify-title').value, $('notify-body').value);
    log('notify', `posted "${$('notify-title').value}"`, 'reply');
  } catch (error) {
    log('notify', errorMessage(error), 'error');
  }
});

// ---- updates ------------------------------------------------------------------------------

let update = null;

function setUpdateState(state, status) {
  $('update-panel').dataset.state = state;
  $('update-status').textContent = status;
  const busy = state === 'checking' || state === 'downloading' || state === 'installing';
  $('update-check').disabled = busy;
  $('update-install').hidden = state !== 'available';
  $('update-progress').hidden = !(state === 'downloading' || state === 'installing' || state === 'installed');
  $('update-bytes').hidden = $('update-progress').hidden;
}

function formatBytes(n) {
  if (n < 1024) return `${n} B`;
  if (n < 1024 * 1024) return `${(n / 1024).toFixed(1)} KiB`;
  return `${(n / 1024 / 1024).toFixed(1)} MiB`;
}

$('update-check').addEventListener('click', async () => {
  setUpdateState('checking', 'Checking for updates…');
  $('update-details').hidden = true;
  try {
    if (update) await update.close();
    update = await updater.check();
  } catch (error) {
    update = null;
    setUpdateState('error', `The check failed: ${errorMessage(error)}`);
    return;
  }
  if (!update) {
    setUpdateState('none', 'Tamlo is up to date.');
    return;
  }
  $('update-version').textContent = `Version ${update.version}`;
  $('update-date').textContent = update.date ? new Date(update.date).toLocaleDateString() : '';
  $('update-notes').textContent = update.body ?? '';
  $('update-details').hidden = false;
  setUpdateState('available', `Version ${update.version} is available (you have ${update.currentVersion}).`);
});

$('update-install').addEventListener('click', async () => {
  const progress = $('update-progress');
  let total = null;
  let received = 0;
  progress.value = 0;
  progress.max = 1;
  setUpdateState('downloading', `Downloading ${update.version}…`);
  const onProgress = (event) => {
    if (event.event === 'Started') {
      total = event.data.contentLength;
      if (total) progress.max = total;
      else progress.removeAttribute('value');
    } else if (event.event === 'Progress') {
      received += event.data.chunkLength;
      if (total) progress.value = Math.min(received, total);
      $('update-bytes').textContent = total
        ? `${formatBytes(received)} of ${formatBytes(total)}`
        : formatBytes(received);
    } else if (event.event === 'Finished') {
      progress.max = 1;
      progress.value = 1;
      setUpdateState('installing', 'Verifying the signature and installing…');
    }
  };
  try {
    await update.download(onProgress);
    setUpdateState('installing', 'Installing…');
    await update.install();
  } catch (error) {
    setUpdateState('error', `The update failed: ${errorMessage(error)}`);
    $('update-install').hidden = false;
    return;
  }
  setUpdateState('installed', `Version ${update.version} is installed. Restart Tamlo to use it.`);
  log('update', `installed ${update.version}`, 'reply');
});

// ---- start --------------------------------------------------------------------------------

async function start() {
  if (!isDesktop()) {
    $('status').textContent = 'In a browser: desktop features are off';
    $('status').className = 'pill pill-bad';
    for (const button of document.querySelectorAll('button[type=submit], #update-check')) {
      button.disabled = true;
    }
    return;
  }
  try {
    await listen('tamlo://menu', (e) => {
      log('menu', `${LABELS[e.payload]} (${e.payload})`);
      COMMANDS[e.payload]();
    });
    await listen('tamlo://deeplink', (e) => {
      const { path, query } = e.payload;
      log('deep link', query === undefined ? path : `${path} ? ${query}`, 'link');
      showLink(e.payload);
    });
    $('status').textContent = 'Connected to Tamlo desktop';
    $('status').className = 'pill pill-ok';
  } catch (error) {
    $('status').textContent = 'Desktop events refused';
    $('status').className = 'pill pill-bad';
    log('listen', errorMessage(error), 'error');
  }
  // The link that launched the application arrived before this page subscribed.
  try {
    const urls = await deepLink.getCurrent();
    const last = urls && deepLink.toDeepLink(urls[urls.length - 1]);
    if (last) {
      showLink(last);
      log('deep link', `opened with ${urls[urls.length - 1]}`, 'link');
    }
  } catch (error) {
    log('deep link', errorMessage(error), 'error');
  }
}

start();
