/* The web-view area's page part: window.__KABUK__.webview. The body of a function of `area`
 * (the core bridge's part for it), embedded at build time; it runs only where the bridge exists.
 * Each window holds one web view, labelled as its window. Physical pixels. */
/* global area */
"use strict";

const { bridge, invoke, ipc } = area;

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
