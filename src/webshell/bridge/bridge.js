/* The page bridge: window.__KABUK__. This file is the body of a function of
 * `boot` ({label, scheme, token, handler}), wrapped and embedded at build time.
 * Everything the page asks of the shell travels as one invoke, so that the
 * shell checks every call in one place. */
/* global boot */
"use strict";

// Only pages of the app's own origin get a bridge; the shell checks again.
if (window.location.protocol !== boot.scheme + ":" || window.__KABUK__) {
  return;
}
const channel = window.webkit && window.webkit.messageHandlers &&
    window.webkit.messageHandlers[boot.handler];
if (!channel) {
  return;
}

function answerOf(reply) {
  const answer = JSON.parse(reply);
  if (answer.ok) {
    return answer.value;
  }
  throw answer.value;
}

function toBase64(bytes) {
  let text = "";
  const chunk = 0x8000;
  for (let i = 0; i < bytes.length; i += chunk) {
    text += String.fromCharCode.apply(null, bytes.subarray(i, i + chunk));
  }
  return btoa(text);
}

// A call with JSON arguments travels as the text {token, cmd, args}. A call with a byte body
// travels as the text {token, cmd, headers}, a line break, and the bytes in base64: the shell
// reads the short first line and decodes the rest straight into the body.
function invoke(cmd, args, options) {
  let text;
  if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
    const bytes = args instanceof ArrayBuffer
      ? new Uint8Array(args)
      : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
    const headers = {};
    const given = (options && options.headers) || {};
    const entries = given instanceof Headers ? given.entries() : Object.entries(given);
    for (const [name, value] of entries) {
      headers[name] = String(value);
    }
    text = JSON.stringify({ token: boot.token, cmd: String(cmd), headers: headers }) + "\n" +
        toBase64(bytes);
  } else {
    const message = { token: boot.token, cmd: String(cmd) };
    message.args = args === undefined || args === null ? {} : args;
    try {
      text = JSON.stringify(message);
    } catch (e) {
      return Promise.reject(String(e));
    }
  }
  return channel.postMessage(text).then(answerOf);
}

// Event listeners by the id the shell gave them.
const handlers = new Map();

async function listen(event, handler) {
  const id = await invoke("plugin:event|listen", { event: event });
  handlers.set(id, handler);
  return async function unlisten() {
    if (!handlers.delete(id)) {
      return;
    }
    await invoke("plugin:event|unlisten", { event: event, eventId: id });
  };
}

function emit(event, payload) {
  return invoke("plugin:event|emit", { event: event, payload: payload === undefined ? null : payload });
}

// To the listeners of one window only.
function emitTo(target, event, payload) {
  return invoke("plugin:event|emit_to",
    { target: target, event: event, payload: payload === undefined ? null : payload });
}

// Called by the shell: {event, payload, ids}.
function deliver(message) {
  for (const id of message.ids) {
    const handler = handlers.get(id);
    if (handler) {
      try {
        handler({ event: message.event, id: id, payload: message.payload });
      } catch (e) {
        console.error(e);
      }
    }
  }
}
// For the area scripts (app, window, menu, tray, ...): the page's own window label, and the
// handlers of their own listeners.
function attach(id, handler) {
  handlers.set(id, handler);
}
function detach(id) {
  return handlers.delete(id);
}
// The opening of every area script: what the area `name` needs of the bridge (the bridge,
// `invoke` of the commands of the plugin, by default the area's namesake, and this object), or
// null where there is no bridge or the area is attached already.
function area(name, plugin) {
  const bridge = window.__KABUK__;
  if (!bridge || bridge[name]) {
    return null;
  }
  const prefix = "plugin:" + (plugin || name) + "|";
  return {
    bridge: bridge,
    invoke: (command, args) => bridge.core.invoke(prefix + command, args),
    ipc: ipc,
  };
}
const ipc = Object.freeze({
  deliver: deliver,
  attach: attach,
  detach: detach,
  area: area,
  label: boot.label,
});
Object.defineProperty(window, "__KABUK_IPC__", {
  value: ipc,
  enumerable: false,
  configurable: false,
  writable: false,
});

// The areas (app, window, webview, path, image, menu, tray, ...) attach their parts from their
// own scripts, which run after this one.
window.__KABUK__ = {
  core: Object.freeze({ invoke: invoke }),
  event: Object.freeze({ listen: listen, emit: emit, emitTo: emitTo }),
};
