// A Secret Service for tests that store credentials. Test runs get a private session bus
// (scripts/test, tools' ctest-iso); on it, the first caller starts an unlocked GNOME keyring
// holding only the secrets component, and every later caller (other test processes of the
// same run) finds it there. A service already on the bus is used as it is.
#pragma once

#include <fcntl.h>
#include <gio/gio.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "patience.h"

namespace qm_test {

namespace detail {

inline bool secrets_name_owned(GDBusConnection* bus) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, qm_test::patience_ms(), nullptr, nullptr);
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

}  // namespace detail

// Empty when a Secret Service answers on the session bus; otherwise why there is none.
inline std::string ensure_secret_service() {
  const char* address = getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address || !*address) return "no session bus";
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::string why = std::string("no session bus: ") + error->message;
    g_error_free(error);
    return why;
  }
  // Test processes of one run start together; one of them starts the keyring.
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  const std::string lock_path =
      std::string(runtime && *runtime ? runtime : "/tmp") + "/qm-test-secret-service.lock";
  const int lock = ::open(lock_path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  if (lock >= 0) ::flock(lock, LOCK_EX);
  std::string why;
  if (!detail::secrets_name_owned(bus)) {
    // The password only guards this run's throw-away keyring under the test's own home.
    if (FILE* daemon =
            popen("gnome-keyring-daemon --unlock --components=secrets >/dev/null", "w")) {
      fputs("qm-test", daemon);
      pclose(daemon);
    }
    const auto until = std::chrono::steady_clock::now() + patience();
    while (!detail::secrets_name_owned(bus) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!detail::secrets_name_owned(bus)) why = "gnome-keyring-daemon did not start";
  }
  if (lock >= 0) ::close(lock);
  g_object_unref(bus);
  return why;
}

}  // namespace qm_test
