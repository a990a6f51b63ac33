// The desktop notification plugin ("notification"): shows a page's notifications through the
// desktop's notification service (org.freedesktop.Notifications on the session bus).
//
// Commands ("show" is "notify", "batch" sends several in turn):
//   notify {title, body?, icon?, id?, channelId?, actionTypeId?}: null once the service took it,
//     or the service's error
//   is_permission_granted (true), request_permission, permission_state ("granted"),
//   check_permissions ({display: "granted"}): the desktop asks no per-application permission
//   get_pending ([]), cancel {notifications}: the desktop schedules nothing for later
//   get_active, remove_active {notifications: [id]}: the shown notifications the service has not
//     closed yet, by the page's ids
//   create_channel {id, name, importance?}, delete_channel {id}, list_channels: kept in memory;
//     a channel's importance (0..5) becomes its notifications' urgency hint
//   register_action_types {types: [{id, actions: [{id, title}]}]}: a notification naming a type
//     gets its buttons; register_listener {event} -> id, "actionPerformed" when one is pressed
#pragma once

#include <memory>
#include <string>

#include "webshell/plugin.h"

namespace webshell {

struct NotificationOptions {
  // The bus name of the notification service. Tests point it at a service of their own.
  std::string bus_name = "org.freedesktop.Notifications";
};

std::unique_ptr<Plugin> make_notification_plugin(NotificationOptions options = {});

}  // namespace webshell
