// The desktop notification plugin ("notification"): shows a page's notifications through the
// desktop's notification service (org.freedesktop.Notifications on the session bus).
//
// Commands: "notify" ({title, body?, icon?}; answers null once the service took it, or the
// service's error), "is_permission_granted" (true) and "request_permission" ("granted"): the
// desktop asks no per-application permission. The other notification commands of mobile
// platforms (channels, pending and active lists, action types) are not handled here.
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
