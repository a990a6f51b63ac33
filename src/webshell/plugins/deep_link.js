/* The deep-link facility's page part: window.__KABUK__.deepLink. The body of a function of
 * `area` (the core bridge's part for it), embedded at build time; it runs only where the bridge
 * exists. */
/* global area */
"use strict";

const { bridge, invoke } = area;
bridge.deepLink = Object.freeze({
  getCurrent: () => invoke("get_current"),
  isRegistered: (protocol) => invoke("is_registered", { protocol: String(protocol) }),
  register: (protocol) => invoke("register", { protocol: String(protocol) }),
  unregister: (protocol) => invoke("unregister", { protocol: String(protocol) }),
  // The handler gets the list of links of each later launch.
  onOpenUrl: (handler) =>
    bridge.event.listen("deep-link://new-url", (event) => handler(event.payload)),
});
