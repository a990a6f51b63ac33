// A D-Bus message bus of the test's own (a dbus-daemon it starts and stops), so that a
// stand-in service can own a well-known name without meeting the services of other tests
// that share the run's session bus.
#pragma once

#include <gio/gio.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#include <cstring>
#include <string>

#include "patience.h"

namespace qm_test {

class PrivateBus {
 public:
  PrivateBus() {
    FILE* daemon = popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
    if (!daemon) return;
    char address[512] = {}, pid[32] = {};
    const bool read = fgets(address, sizeof address, daemon) && fgets(pid, sizeof pid, daemon);
    pclose(daemon);
    if (!read) return;
    address[std::strcspn(address, "\n")] = '\0';
    address_ = address;
    pid_ = atoi(pid);
  }
  ~PrivateBus() {
    if (pid_ > 0) kill(pid_, SIGTERM);
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  // Empty when dbus-daemon did not start.
  const std::string& address() const { return address_; }

  // A new connection to the bus that owns `name`; null (with `why` set) on failure. The
  // caller unrefs it.
  GDBusConnection* connect_owning(const char* name, std::string& why) const {
    GError* error = nullptr;
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!connection) {
      why = error->message;
      g_error_free(error);
      return nullptr;
    }
    GVariant* reply = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", name, 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, qm_test::patience_ms(), nullptr, &error);
    guint32 result = 0;
    if (reply) {
      g_variant_get(reply, "(u)", &result);
      g_variant_unref(reply);
    } else {
      why = error->message;
      g_error_free(error);
    }
    if (result != 1) {  // not the primary owner
      if (why.empty()) why = std::string("the name ") + name + " is taken";
      g_object_unref(connection);
      return nullptr;
    }
    return connection;
  }

 private:
  std::string address_;
  pid_t pid_ = 0;
};

}  // namespace qm_test
