/* The deep-link facility's page part, embedded at build time. It attaches only where the core
 * bridge exists. */
(function () {
  "use strict";
  const bridge = window.__KABUK__;
  if (!bridge || bridge.deepLink) {
    return;
  }
  const call = (command, args) => bridge.core.invoke("plugin:deep-link|" + command, args || {});
  bridge.deepLink = Object.freeze({
    getCurrent: () => call("get_current"),
    isRegistered: (protocol) => call("is_registered", { protocol: String(protocol) }),
    register: (protocol) => call("register", { protocol: String(protocol) }),
    unregister: (protocol) => call("unregister", { protocol: String(protocol) }),
    // The handler gets the list of links of each later launch.
    onOpenUrl: (handler) =>
      bridge.event.listen("deep-link://new-url", (event) => handler(event.payload)),
  });
})();
