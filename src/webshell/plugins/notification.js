/* The notification plugin's page part: window.__KABUK__.notification. This file is
 * the body of a function of `area` (the core bridge's part for it), embedded at build time. It
 * runs only where the bridge exists. */
/* global area */
"use strict";

const { bridge, invoke, ipc } = area;

// A notification record: {title, body?, icon?, id?, channelId?, actionTypeId?}.
function record(options) {
  const given = typeof options === "string" ? { title: options } : Object(options);
  const args = { title: given.title };
  for (const key of ["body", "icon", "id", "channelId", "actionTypeId"]) {
    if (given[key] !== undefined && given[key] !== null) {
      args[key] = given[key];
    }
  }
  return args;
}

// sendNotification("Title") or sendNotification({title, body, icon, ...}).
const sendNotification = (options) => invoke("notify", record(options));
const ids = (list) => [].concat(list).map((n) => (typeof n === "object" && n !== null ? n.id : n));

// onAction(handler): handler({actionId, notification}) when a notification's button is pressed.
async function registerListener(event, handler) {
  const id = await invoke("register_listener", { event: event });
  ipc.attach(id, (message) => handler(message.payload));
  return id;
}

bridge.notification = Object.freeze({
  isPermissionGranted: () => invoke("is_permission_granted"),
  requestPermission: () => invoke("request_permission"),
  permissionState: () => invoke("permission_state"),
  checkPermissions: () => invoke("check_permissions"),
  sendNotification: sendNotification,
  show: (options) => invoke("show", record(options)),
  batch: (list) => invoke("batch", { notifications: list.map(record) }),
  pending: () => invoke("get_pending"),
  cancel: (list) => invoke("cancel", { notifications: ids(list) }),
  active: () => invoke("get_active"),
  removeActive: (list) => invoke("remove_active", { notifications: ids(list) }),
  createChannel: (channel) => invoke("create_channel", channel),
  removeChannel: (id) => invoke("delete_channel", { id: id }),
  channels: () => invoke("list_channels"),
  registerActionTypes: (types) => invoke("register_action_types", { types: types }),
  registerListener: registerListener,
  onAction: (handler) => registerListener("actionPerformed", handler),
});
