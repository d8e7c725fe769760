// The page side of the shell's command channel: invoke(), callbacks for events and channels, and
// the Channel type. It is the only object the shell puts into pages; no facility API is exposed.
(function () {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__webshell__')) return;
  var ipc = window.__webshell_ipc__;
  var pending = new Map();
  var callbacks = new Map();
  var nextRequest = 1;
  var nextCallback = 1;

  function transformCallback(fn, once) {
    var id = nextCallback++;
    callbacks.set(id, function (data) {
      if (once) callbacks.delete(id);
      if (typeof fn === 'function') fn(data);
    });
    return id;
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  function runCallback(id, data) {
    var cb = callbacks.get(id);
    if (cb) cb(data);
  }

  // Messages of a channel arrive in order; each carries its index so that none is applied twice.
  function Channel(onmessage) {
    var self = this;
    var next = 0;
    this.onmessage = typeof onmessage === 'function' ? onmessage : function () {};
    this.id = transformCallback(function (envelope) {
      if (envelope && envelope.index === next) {
        next++;
        self.onmessage(envelope.message);
      }
    });
  }
  Channel.prototype.toJSON = function () {
    return '__CHANNEL__:' + this.id;
  };

  function toBase64(bytes) {
    var binary = '';
    for (var i = 0; i < bytes.length; i += 0x8000) {
      binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(binary);
  }

  function invoke(cmd, args, options) {
    return new Promise(function (resolve, reject) {
      if (!ipc || typeof ipc.post !== 'function') {
        reject('the command channel is not available in this page');
        return;
      }
      var id = nextRequest++;
      var message = {id: id, cmd: String(cmd)};
      if (args instanceof ArrayBuffer) {
        message.bytes = toBase64(new Uint8Array(args));
      } else if (ArrayBuffer.isView(args)) {
        message.bytes = toBase64(new Uint8Array(args.buffer, args.byteOffset, args.byteLength));
      } else {
        message.payload = args === undefined ? {} : args;
      }
      var text;
      try {
        text = JSON.stringify(message);
      } catch (e) {
        reject(String(e));
        return;
      }
      pending.set(id, {resolve: resolve, reject: reject});
      ipc.post(text);
    });
  }

  function onReply(text) {
    var reply = JSON.parse(text);
    var p = pending.get(reply.id);
    if (!p) return;
    pending.delete(reply.id);
    if (reply.ok) {
      p.resolve(reply.value);
    } else {
      p.reject(reply.value);
    }
  }

  function deliverEvent(event, payload, subscriptions) {
    for (var i = 0; i < subscriptions.length; i++) {
      runCallback(subscriptions[i][1], {event: event, id: subscriptions[i][0], payload: payload});
    }
  }

  Object.defineProperty(window, '__webshell__', {
    value: Object.freeze({
      invoke: invoke,
      transformCallback: transformCallback,
      unregisterCallback: unregisterCallback,
      runCallback: runCallback,
      Channel: Channel,
      onReply: onReply,
      deliverEvent: deliverEvent,
    }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
