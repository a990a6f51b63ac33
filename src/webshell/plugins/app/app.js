/* The app area's page part: window.__KABUK__.app. The body of a function, embedded at build
 * time; it attaches only where the core bridge exists. */
"use strict";

const bridge = window.__KABUK__;
if (!bridge || bridge.app) {
  return;
}
const invoke = (command, args) => bridge.core.invoke("plugin:app|" + command, args);
const ipc = window.__KABUK_IPC__;

// registerListener("event", handler) -> a function that removes the listener again.
async function registerListener(event, handler) {
  const id = await invoke("register_listener", { event: event });
  ipc.attach(id, (message) => handler(message.payload));
  return async function remove() {
    if (ipc.detach(id)) {
      await invoke("remove_listener", { event: event, id: id });
    }
  };
}

bridge.app = Object.freeze({
  getVersion: () => invoke("version"),
  getName: () => invoke("name"),
  getIdentifier: () => invoke("identifier"),
  getWebshellVersion: () => invoke("webshell_version"),
  getBundleType: () => invoke("bundle_type"),
  supportsMultipleWindows: () => invoke("supports_multiple_windows"),
  registerListener: registerListener,
});
