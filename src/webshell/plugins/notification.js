/* The notification plugin's page part: window.__KABUK__.notification. This file is
 * the body of a function, embedded at build time. It attaches only where the core
 * bridge exists. */
"use strict";

const bridge = window.__KABUK__;
if (!bridge || bridge.notification) {
  return;
}
const invoke = (command, args) => bridge.core.invoke("plugin:notification|" + command, args);

// sendNotification("Title") or sendNotification({title, body, icon}).
function sendNotification(options) {
  const given = typeof options === "string" ? { title: options } : Object(options);
  const args = { title: given.title };
  for (const key of ["body", "icon"]) {
    if (given[key] !== undefined && given[key] !== null) {
      args[key] = given[key];
    }
  }
  return invoke("notify", args);
}

bridge.notification = Object.freeze({
  isPermissionGranted: () => invoke("is_permission_granted"),
  requestPermission: () => invoke("request_permission"),
  sendNotification: sendNotification,
});
