/* The URL opener's page part. This file is the body of a function of
 * `area` (the core bridge's part for it) and `openLinks` (whether to hand link clicks to the OS),
 * embedded at build time. It runs only where the bridge exists. */
/* global area, openLinks */
"use strict";

const { bridge, invoke } = area;
const openUrl = (url) => invoke("open_url", { url: String(url) });
// Shows a file or folder (an absolute path) selected in the file manager.
const revealItemInDir = (path) => invoke("reveal_item_in_dir", { path: String(path) });
bridge.opener = Object.freeze({ openUrl: openUrl, revealItemInDir: revealItemInDir });

const PROTOCOLS = ["http:", "https:", "mailto:", "tel:"];

if (openLinks) {
  // Bubble phase on window: runs after the page's own handlers, so a click the
  // page already handled (defaultPrevented) is left alone.
  window.addEventListener("click", (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.altKey || event.metaKey) {
      return;
    }
    const start = event.target instanceof Element ? event.target : null;
    const link = start && start.closest("a[href], area[href]");
    if (!link || !link.href) {
      return;
    }
    if (link.target !== "_blank" && !event.ctrlKey && !event.shiftKey) {
      return;
    }
    if (!PROTOCOLS.includes(link.protocol)) {
      return;
    }
    event.preventDefault();
    openUrl(link.href).catch((e) => console.error(e));
  });
}
