#include "webshell/plugins/notification.h"

#include <gio/gio.h>

#include <optional>
#include <string_view>

#include "webshell/config.h"
#include "webshell/bridge/request.h"

namespace webshell {

namespace embedded {
extern const std::string_view notification_js;
}

namespace {

constexpr const char* kObjectPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

// D-Bus strings must be UTF-8; a page's text that is not is mended rather than refused.
std::string valid_utf8(const std::string& text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
  gchar* mended = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string result = mended;
  g_free(mended);
  return result;
}

// An optional text argument: none when absent or null, the framework's error when not a text.
base::Result<std::optional<std::string>> optional_string(const Request& request,
                                                         std::string_view key) {
  const auto* args = std::get_if<nlohmann::json>(&request.payload);
  if (!args || !args->is_object()) return std::optional<std::string>();
  const auto found = args->find(key);
  if (found == args->end() || found->is_null()) return std::optional<std::string>();
  auto text = take_string(request, key);
  if (!text) return std::move(text).take_error();
  return std::optional<std::string>(std::move(*text));
}

// One "notify" call while it waits for the bus and the service.
struct PendingNotify {
  Responder responder;
  std::string bus_name;
  GVariant* parameters;  // floating until the call sinks it
};

std::string take_message(GError* error, std::string_view fallback) {
  std::string text = error && error->message ? error->message : std::string(fallback);
  g_clear_error(&error);
  return text;
}

void on_notify_reply(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingNotify> pending(static_cast<PendingNotify*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (!reply) {
    pending->responder.reject(take_message(error, "the notification service did not answer"));
    return;
  }
  g_variant_unref(reply);
  pending->responder.resolve(nullptr);
}

void on_session_bus(GObject*, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<PendingNotify*>(data);
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  if (!bus) {
    pending->responder.reject(take_message(error, "no session bus"));
    g_variant_unref(g_variant_ref_sink(pending->parameters));
    delete pending;
    return;
  }
  g_dbus_connection_call(bus, pending->bus_name.c_str(), kObjectPath, kInterface, "Notify",
                         pending->parameters, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1,
                         nullptr, on_notify_reply, pending);
  g_object_unref(bus);
}

class NotificationPlugin final : public Plugin {
 public:
  explicit NotificationPlugin(NotificationOptions options) : options_(std::move(options)) {}

  std::string_view name() const override { return "notification"; }

  std::string page_script() const override {
    std::string script = "(function () {\n";
    script += embedded::notification_js;
    script += "\n})();\n";
    return script;
  }

  base::Result<void> on_build(AppHandle app) override {
    app_name_ = app.config().product_name;
    return {};
  }

  bool handle(Request& request, std::string_view command) override {
    if (command == "is_permission_granted") {
      request.responder.resolve(true);
    } else if (command == "request_permission") {
      request.responder.resolve("granted");
    } else if (command == "notify") {
      notify(request);
    } else {
      return false;
    }
    return true;
  }

 private:
  void notify(Request& request) {
    auto title = take_string(request, "title");
    if (!title) return request.responder.reject(title.error());
    auto body = optional_string(request, "body");
    if (!body) return request.responder.reject(body.error());
    auto icon = optional_string(request, "icon");
    if (!icon) return request.responder.reject(icon.error());

    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    // Notify(app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout)
    GVariant* parameters = g_variant_new(
        "(susssas@a{sv}i)", valid_utf8(app_name_).c_str(), 0u,
        valid_utf8(icon->value_or("")).c_str(), valid_utf8(*title).c_str(),
        valid_utf8(body->value_or("")).c_str(), nullptr, g_variant_builder_end(&hints), -1);
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_session_bus,
              new PendingNotify{request.responder, options_.bus_name, parameters});
  }

  NotificationOptions options_;
  std::string app_name_;
};

}  // namespace

std::unique_ptr<Plugin> make_notification_plugin(NotificationOptions options) {
  return std::make_unique<NotificationPlugin>(std::move(options));
}

}  // namespace webshell
