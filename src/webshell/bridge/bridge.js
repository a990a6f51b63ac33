/* The page bridge: window.__KABUK__. This file is the body of a function of
 * `boot` ({label, scheme, token, handler, pressReport, maxMessage}), wrapped and
 * embedded at build time. Everything the page asks of the shell travels as one
 * invoke, so that the shell checks every call in one place. */
/* global boot */
"use strict";

// Only frames of the app's own origin get a bridge (the shell injects it into no other);
// the token stays in this function. The shell checks again.
if (window.location.protocol !== boot.scheme + ":" || window.location.host !== "localhost" ||
    window.__KABUK__) {
  return;
}
const channel = window.webkit && window.webkit.messageHandlers &&
    window.webkit.messageHandlers[boot.handler];
if (!channel) {
  return;
}

// Every message begins with it. Only the functions taken here, before any script of the page
// runs, ever see it: a page that replaces JSON.stringify or the handler's postMessage learns
// nothing.
const tokenLine = boot.token + "\n";
const apply = Reflect.apply;
const post = channel.postMessage;
function send(text) {
  return apply(post, channel, [text]);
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

function tooLarge(length) {
  return Promise.reject("message too large: " + length + " characters, at most " +
      boot.maxMessage);
}

// A call travels as the token, a line break, and then either {cmd, args} as JSON, or
// {cmd, headers}, a line break and a byte body in base64: the shell reads the short first
// line and decodes the rest straight into the body. A message longer than the shell takes is
// refused here, before a byte of it is encoded or sent.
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
    const head = tokenLine + JSON.stringify({ cmd: String(cmd), headers: headers }) + "\n";
    const length = head.length + Math.ceil(bytes.length / 3) * 4;
    if (length > boot.maxMessage) {
      return tooLarge(length);
    }
    text = head + toBase64(bytes);
  } else {
    const message = { cmd: String(cmd) };
    message.args = args === undefined || args === null ? {} : args;
    try {
      text = tokenLine + JSON.stringify(message);
    } catch (e) {
      return Promise.reject(String(e));
    }
    if (text.length > boot.maxMessage) {
      return tooLarge(text.length);
    }
  }
  return send(text).then(answerOf);
}

// The player pressed a button, a key or the screen in this frame: the shell lets a press hand
// a mail or phone address to the desktop only when a frame of the app's origin saw it. Posted
// before the press has any effect, so the report reaches the shell before a navigation it causes.
const pressMessage = tokenLine + JSON.stringify({ cmd: boot.pressReport });
function reportPress(event) {
  if (event.isTrusted) {
    send(pressMessage).catch(() => {});
  }
}
for (const type of ["pointerdown", "mousedown", "touchstart", "keydown"]) {
  window.addEventListener(type, reportPress, { capture: true, passive: true });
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
