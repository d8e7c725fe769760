// alert() and confirm() become native dialogs through the command channel.
(function () {
  'use strict';
  var bridge = window.__webshell__;
  if (!bridge) return;
  window.alert = function (message) {
    bridge.invoke('plugin:dialog|message', {message: String(message === undefined ? '' : message)}).catch(function () {});
  };
  window.confirm = function (message) {
    return bridge.invoke('plugin:dialog|confirm', {message: String(message === undefined ? '' : message)});
  };
})();
