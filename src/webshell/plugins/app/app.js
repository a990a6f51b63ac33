/* The app area's page part: window.__KABUK__.app. The body of a function of `area` (the core
 * bridge's part for it), embedded at build time; it runs only where the bridge exists. */
/* global area */
"use strict";

const { bridge, invoke, ipc } = area;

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
