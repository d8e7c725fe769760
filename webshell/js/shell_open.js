// Links that ask for a new browsing context open in the user's default browser instead.
(function () {
  'use strict';
  var bridge = window.__webshell__;
  if (!bridge) return;
  document.addEventListener('click', function (e) {
    var target = e.target;
    var link = target && target.closest ? target.closest('a') : null;
    if (!link) return;
    var href = link.href;
    if (!href || link.target !== '_blank') return;
    if (!/^(https?:\/\/|mailto:|tel:)/.test(href)) return;
    e.preventDefault();
    bridge.invoke('plugin:shell|open', {path: href}).catch(function () {});
  }, true);
})();
