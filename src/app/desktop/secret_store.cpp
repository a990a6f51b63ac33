#include "app/desktop/secret_store.h"

#include <libsecret/secret.h>

#include <memory>

#include "base/c_handle.h"
#include "base/utf8.h"

namespace app {

namespace {

// The item layout. Other programs (and later versions of this one) read the same items, so
// the schema name and the attribute names must not change.
const SecretSchema* vault_schema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "com.quillmarrow.game.Kasa";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"key", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

using ErrorPtr = base::CHandle<GError, g_error_free>;
using ValuePtr = base::CHandle<SecretValue, secret_value_unref>;

// No bus, no Secret Service on it, or a keyring nobody can unlock here: the store cannot be
// reached at all. Everything else is a failure of the store itself.
bool unreachable(const GError& error) {
  if (error.domain == G_DBUS_ERROR) {
    switch (error.code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_SERVER:
      case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
      case G_DBUS_ERROR_SPAWN_FAILED:
      case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
      case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
      case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
        return true;
      default:
        return false;
    }
  }
  if (error.domain == SECRET_ERROR) return error.code == SECRET_ERROR_IS_LOCKED;
  // g_bus_get fails with an I/O error when the session bus address leads nowhere.
  return error.domain == G_IO_ERROR;
}

base::Error store_error(const GError& error) {
  return base::err((unreachable(error) ? "Couldn't access platform secure storage: "
                                       : "Platform secure storage failure: ") +
                   std::string(error.message));
}

}  // namespace

base::Result<std::optional<std::string>> secret_lookup(std::string_view service,
                                                       std::string_view key, GCancellable* cancel) {
  const std::string service_text(service), key_text(key);
  GError* raw_error = nullptr;
  ValuePtr value(secret_password_lookup_binary_sync(vault_schema(), cancel, &raw_error, "service",
                                                    service_text.c_str(), "key", key_text.c_str(),
                                                    nullptr));
  ErrorPtr error(raw_error);
  if (error) return store_error(*error);
  if (!value) return std::optional<std::string>{};
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  const std::string_view stored(bytes, length);
  // Another program may have put any bytes there; the page only ever gets text.
  if (!base::valid_utf8(stored)) return base::err("Data is not UTF-8 encoded");
  return std::optional<std::string>(std::string(stored));
}

base::Result<void> secret_store(std::string_view service, std::string_view key,
                                std::string_view label, std::string_view secret,
                                GCancellable* cancel) {
  const std::string service_text(service), key_text(key), label_text(label);
  // Handed over with its length: an empty secret stays empty, a zero byte inside it stays,
  // and libsecret keeps its copy in memory that it wipes on release.
  ValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
  GError* raw_error = nullptr;
  secret_password_store_binary_sync(vault_schema(), SECRET_COLLECTION_DEFAULT, label_text.c_str(),
                                    value.get(), cancel, &raw_error, "service",
                                    service_text.c_str(), "key", key_text.c_str(), nullptr);
  ErrorPtr error(raw_error);
  if (error) return store_error(*error);
  return {};
}

base::Result<void> secret_clear(std::string_view service, std::string_view key,
                                GCancellable* cancel) {
  const std::string service_text(service), key_text(key);
  GError* raw_error = nullptr;
  // False without an error means that nothing matched, which is success here.
  secret_password_clear_sync(vault_schema(), cancel, &raw_error, "service", service_text.c_str(),
                             "key", key_text.c_str(), nullptr);
  ErrorPtr error(raw_error);
  if (error) return store_error(*error);
  return {};
}

}  // namespace app
