// The web Notification constructor, backed by native notifications.
(function () {
  'use strict';
  var bridge = window.__webshell__;
  if (!bridge) return;
  var permission = 'default';

  function Notification(title, options) {
    var opts = Object.assign({}, options || {});
    opts.title = String(title);
    Object.freeze(opts);
    bridge.invoke('plugin:notification|notify', {options: opts}).catch(function () {});
  }
  Object.defineProperty(Notification, 'permission', {
    enumerable: true,
    get: function () { return permission; },
    set: function () { throw new Error('Readonly property'); },
  });
  Notification.requestPermission = function () {
    return bridge.invoke('plugin:notification|request_permission').then(function (state) {
      permission = state === 'prompt' || state === 'prompt-with-rationale' ? 'default' : state;
      return permission;
    });
  };
  window.Notification = Notification;
  bridge.invoke('plugin:notification|is_permission_granted').then(function (granted) {
    if (granted === true) permission = 'granted';
    else if (granted === false) permission = 'denied';
    else permission = 'default';
  }, function () {});
})();
