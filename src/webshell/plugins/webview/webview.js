/* The web-view area's page part: window.__KABUK__.webview. The body of a function, embedded at
 * build time; it attaches only where the core bridge exists. Each window holds one web view,
 * labelled as its window. Physical pixels. */
"use strict";

const bridge = window.__KABUK__;
if (!bridge || bridge.webview) {
  return;
}
const invoke = (command, args) => bridge.core.invoke("plugin:webview|" + command, args);
const ipc = window.__KABUK_IPC__;

function webviewOf(label) {
  return Object.freeze({
    label: label,
    position: () => invoke("webview_position", { label: label }),
    size: () => invoke("webview_size", { label: label }),
    // Opens or closes the web inspector, where the window allows it.
    toggleDevtools: () => invoke("internal_toggle_devtools", { label: label }),
  });
}

bridge.webview = Object.freeze({
  getCurrentWebview: () => webviewOf(ipc.label),
  getAllWebviews: async () => (await invoke("get_all_webviews")).map((w) => webviewOf(w.label)),
});
