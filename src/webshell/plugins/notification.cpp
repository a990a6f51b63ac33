#include "webshell/plugins/notification.h"

#include <gio/gio.h>

#include <map>
#include <optional>
#include <string_view>

#include "webshell/app_state.h"
#include "webshell/bridge/request.h"
#include "webshell/config.h"
#include "webshell/plugins/args.h"

namespace webshell {

namespace embedded {
extern const std::string_view notification_js;
}

namespace {

constexpr const char* kObjectPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
// Bounded: a service that never answers fails the call instead of leaving the page waiting.
constexpr int kCallTimeoutMs = 10000;

// D-Bus strings must be UTF-8; a page's text that is not is mended rather than refused.
std::string valid_utf8(const std::string& text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
  gchar* mended = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string result = mended;
  g_free(mended);
  return result;
}

std::string take_message(GError* error, std::string_view fallback) {
  std::string text = error && error->message ? error->message : std::string(fallback);
  g_clear_error(&error);
  return text;
}

// One notification as a page describes it.
struct Notice {
  std::int64_t id = 0;  // the page's id; one is given when the page names none
  std::string title, body, icon;
  std::string channel_id, action_type_id;
};

struct Channel {
  std::string id, name;
  int importance = 3;                  // 0 none .. 4 high, as the mobile platforms count
  nlohmann::ordered_json description;  // the page's record, answered by list_channels
};

struct ActionType {
  std::string id;
  std::vector<std::pair<std::string, std::string>> actions;  // id, title
};

// What the plugin keeps between calls. Main thread; the bus callbacks run there too.
struct Desk {
  std::string bus_name;
  std::string app_name;
  std::weak_ptr<AppState> app;
  std::map<std::string, Channel> channels;
  std::map<std::string, ActionType> action_types;
  std::map<std::uint32_t, Notice> active;  // by the service's id, until it is closed
  std::int64_t next_id = 1;
  GDBusConnection* bus = nullptr;  // once the signals are watched
  guint closed_watch = 0, action_watch = 0;

  ~Desk() {
    if (bus) {
      if (closed_watch) g_dbus_connection_signal_unsubscribe(bus, closed_watch);
      if (action_watch) g_dbus_connection_signal_unsubscribe(bus, action_watch);
      g_object_unref(bus);
    }
  }
};

nlohmann::ordered_json describe(const Notice& notice) {
  nlohmann::ordered_json json;
  json["id"] = notice.id;
  json["title"] = notice.title;
  json["body"] = notice.body;
  return json;
}

// Events of the notifications, for the listeners of "register_listener".
void tell_listeners(Desk& desk, const std::string& event, const nlohmann::ordered_json& payload) {
  if (auto app = desk.app.lock()) emit_event(app, "notification://" + event, payload, std::nullopt);
}

void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
               GVariant* parameters, gpointer data) {
  auto& desk = *static_cast<Desk*>(data);
  guint32 id = 0;
  if (std::string_view(signal) == "NotificationClosed") {
    guint32 reason = 0;
    g_variant_get(parameters, "(uu)", &id, &reason);
    desk.active.erase(id);
    return;
  }
  const gchar* action = nullptr;
  g_variant_get(parameters, "(u&s)", &id, &action);
  const auto found = desk.active.find(id);
  if (found == desk.active.end()) return;
  nlohmann::ordered_json payload;
  payload["actionId"] = action;
  payload["notification"] = describe(found->second);
  tell_listeners(desk, "actionPerformed", payload);
}

// Watches the service's signals once, on the connection the calls go out on.
void watch_signals(Desk& desk, GDBusConnection* bus) {
  if (desk.bus) return;
  desk.bus = G_DBUS_CONNECTION(g_object_ref(bus));
  const auto subscribe = [&](const char* member) {
    return g_dbus_connection_signal_subscribe(bus, desk.bus_name.c_str(), kInterface, member,
                                              kObjectPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                              on_signal, &desk, nullptr);
  };
  desk.closed_watch = subscribe("NotificationClosed");
  desk.action_watch = subscribe("ActionInvoked");
}

// One Notify call while it waits for the bus and the service.
struct PendingNotify {
  std::shared_ptr<Desk> desk;
  Notice notice;
  std::function<void(base::Result<void>)> done;
};

GVariant* notify_parameters(const Desk& desk, const Notice& notice) {
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  if (const auto type = desk.action_types.find(notice.action_type_id);
      type != desk.action_types.end()) {
    for (const auto& [id, title] : type->second.actions) {
      g_variant_builder_add(&actions, "s", valid_utf8(id).c_str());
      g_variant_builder_add(&actions, "s", valid_utf8(title).c_str());
    }
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  if (const auto channel = desk.channels.find(notice.channel_id); channel != desk.channels.end()) {
    // The channel's importance as the desktop's urgency: low, normal, critical.
    const int importance = channel->second.importance;
    const guchar urgency = importance <= 2 ? 0 : importance == 3 ? 1 : 2;
    g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(urgency));
  }
  // Notify(app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout)
  return g_variant_new("(susss@as@a{sv}i)", valid_utf8(desk.app_name).c_str(), 0u,
                       valid_utf8(notice.icon).c_str(), valid_utf8(notice.title).c_str(),
                       valid_utf8(notice.body).c_str(), g_variant_builder_end(&actions),
                       g_variant_builder_end(&hints), -1);
}

void on_notify_reply(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingNotify> pending(static_cast<PendingNotify*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (!reply) {
    return pending->done(base::err(take_message(error, "the notification service did not answer")));
  }
  guint32 id = 0;
  g_variant_get(reply, "(u)", &id);
  g_variant_unref(reply);
  pending->desk->active[id] = pending->notice;
  pending->done({});
}

void on_session_bus(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingNotify> pending(static_cast<PendingNotify*>(data));
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  if (!bus) return pending->done(base::err(take_message(error, "no session bus")));
  watch_signals(*pending->desk, bus);
  GVariant* parameters = notify_parameters(*pending->desk, pending->notice);
  // The name is read before the call owns `pending`.
  const std::string name = pending->desk->bus_name;
  g_dbus_connection_call(bus, name.c_str(), kObjectPath, kInterface, "Notify", parameters,
                         G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
                         on_notify_reply, pending.release());
  g_object_unref(bus);
}

void send(const std::shared_ptr<Desk>& desk, Notice notice,
          std::function<void(base::Result<void>)> done) {
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_session_bus,
            new PendingNotify{desk, std::move(notice), std::move(done)});
}

// The notices from `at` on, each once the one before was taken.
void send_all(std::shared_ptr<Desk> desk, std::shared_ptr<std::vector<Notice>> notices,
              std::size_t at, Responder responder) {
  if (at == notices->size()) return responder.resolve(nullptr);
  send(desk, (*notices)[at], [desk, notices, at, responder](base::Result<void> sent) {
    if (!sent) return responder.reject(sent.error());
    send_all(desk, notices, at + 1, responder);
  });
}

// A notice from a JSON record {title, body?, icon?, id?, channelId?, actionTypeId?}; `key` and
// the request word the errors. The request's own arguments are one such record.
base::Result<Notice> notice_from(const Request& request, std::string_view key,
                                 const nlohmann::json& record, Desk& desk) {
  if (!record.is_object()) return invalid_type(request, key, record, "a notification");
  Notice notice;
  const auto text = [&](const char* member, bool required, std::string& out) -> base::Result<void> {
    const auto found = record.find(member);
    if (found == record.end() || found->is_null()) {
      if (!required) return {};
      return base::err(invalid_args(member, request.name,
                                    "command " + request.name + " missing required key " + member));
    }
    if (!found->is_string()) return invalid_type(request, member, *found, "a string");
    out = found->get<std::string>();
    return {};
  };
  for (auto [member, required, out] :
       {std::tuple{"title", true, &notice.title}, std::tuple{"body", false, &notice.body},
        std::tuple{"icon", false, &notice.icon}, std::tuple{"channelId", false, &notice.channel_id},
        std::tuple{"actionTypeId", false, &notice.action_type_id}}) {
    if (auto taken = text(member, required, *out); !taken) return std::move(taken).take_error();
  }
  if (const auto id = record.find("id"); id != record.end() && !id->is_null()) {
    if (!id->is_number_integer()) return invalid_type(request, "id", *id, "i32");
    notice.id = id->get<std::int64_t>();
  } else {
    notice.id = desk.next_id++;
  }
  return notice;
}

const nlohmann::json& arguments(const Request& request) {
  static const nlohmann::json none = nlohmann::json::object();
  const auto* args = std::get_if<nlohmann::json>(&request.payload);
  return args && args->is_object() ? *args : none;
}

// The page's ids in {notifications: [id, ...]} or [{id}, ...].
base::Result<std::vector<std::int64_t>> ids_of(const Request& request) {
  auto value = take_value(request, "notifications");
  if (!value) return std::move(value).take_error();
  std::vector<std::int64_t> ids;
  if (value->is_array()) {
    for (const auto& entry : *value) {
      const auto& id = entry.is_object() && entry.contains("id") ? entry["id"] : entry;
      if (!id.is_number_integer()) break;
      ids.push_back(id.get<std::int64_t>());
    }
    if (ids.size() == value->size()) return ids;
  }
  return invalid_type(request, "notifications", *value, "a sequence of notification ids");
}

class NotificationPlugin final : public Plugin {
 public:
  explicit NotificationPlugin(NotificationOptions options) : desk_(std::make_shared<Desk>()) {
    desk_->bus_name = std::move(options.bus_name);
  }

  std::string_view name() const override { return "notification"; }

  std::string page_script() const override { return page_part(embedded::notification_js); }

  base::Result<void> on_build(AppHandle app) override {
    desk_->app_name = app.config().product_name;
    desk_->app = app.state();
    return {};
  }

  bool handle(Request& request, std::string_view command) override {
    struct Entry {
      std::string_view name;
      void (NotificationPlugin::*run)(Request&);
    };
    static constexpr Entry kCommands[] = {
        {"notify", &NotificationPlugin::notify},
        {"show", &NotificationPlugin::notify},
        {"batch", &NotificationPlugin::batch},
        {"is_permission_granted", &NotificationPlugin::granted},
        {"request_permission", &NotificationPlugin::granted_state},
        {"permission_state", &NotificationPlugin::granted_state},
        {"check_permissions", &NotificationPlugin::check_permissions},
        {"get_pending", &NotificationPlugin::get_pending},
        {"cancel", &NotificationPlugin::cancel},
        {"get_active", &NotificationPlugin::get_active},
        {"remove_active", &NotificationPlugin::remove_active},
        {"create_channel", &NotificationPlugin::create_channel},
        {"delete_channel", &NotificationPlugin::delete_channel},
        {"list_channels", &NotificationPlugin::list_channels},
        {"register_action_types", &NotificationPlugin::register_action_types},
        {"register_listener", &NotificationPlugin::register_listener},
    };
    const auto* entry = find_command(kCommands, command);
    if (entry) (this->*entry->run)(request);
    return entry != nullptr;
  }

 private:
  void notify(Request& request) {
    auto notice = notice_from(request, "options", arguments(request), *desk_);
    if (!notice) return request.responder.reject(notice.error());
    send(desk_, std::move(*notice), [responder = request.responder](base::Result<void> sent) {
      if (sent) {
        responder.resolve(nullptr);
      } else {
        responder.reject(sent.error());
      }
    });
  }

  // Each in turn; the first failure answers the call and stops the rest.
  void batch(Request& request) {
    auto list = take_value(request, "notifications");
    if (!list) return request.responder.reject(list.error());
    if (!list->is_array()) {
      return request.responder.reject(
          invalid_type(request, "notifications", *list, "a sequence of notifications").message);
    }
    auto notices = std::make_shared<std::vector<Notice>>();
    for (const auto& record : *list) {
      auto notice = notice_from(request, "notifications", record, *desk_);
      if (!notice) return request.responder.reject(notice.error());
      notices->push_back(std::move(*notice));
    }
    send_all(desk_, notices, 0, request.responder);
  }

  // The desktop asks no permission of an application: it may always show notifications.
  void granted(Request& request) { request.responder.resolve(true); }
  void granted_state(Request& request) { request.responder.resolve("granted"); }
  void check_permissions(Request& request) {
    nlohmann::ordered_json state;
    state["display"] = "granted";
    request.responder.resolve(std::move(state));
  }

  // The desktop shows a notification when it is sent; none is ever scheduled for later.
  void get_pending(Request& request) { request.responder.resolve(nlohmann::ordered_json::array()); }
  void cancel(Request& request) {
    auto ids = ids_of(request);
    if (!ids) return request.responder.reject(ids.error());
    request.responder.resolve(nullptr);
  }

  void get_active(Request& request) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& [id, notice] : desk_->active) list.push_back(describe(notice));
    request.responder.resolve(std::move(list));
  }

  // Closes the shown notifications with these page ids.
  void remove_active(Request& request) {
    auto ids = ids_of(request);
    if (!ids) return request.responder.reject(ids.error());
    for (auto it = desk_->active.begin(); it != desk_->active.end();) {
      if (std::find(ids->begin(), ids->end(), it->second.id) == ids->end()) {
        ++it;
        continue;
      }
      if (desk_->bus) {
        g_dbus_connection_call(desk_->bus, desk_->bus_name.c_str(), kObjectPath, kInterface,
                               "CloseNotification", g_variant_new("(u)", it->first), nullptr,
                               G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr, nullptr);
      }
      it = desk_->active.erase(it);
    }
    request.responder.resolve(nullptr);
  }

  // {id, name, importance?, ...}: kept for the notifications that name it; its importance
  // becomes their urgency.
  void create_channel(Request& request) {
    auto id = take_string(request, "id");
    if (!id) return request.responder.reject(id.error());
    auto name = take_string(request, "name");
    if (!name) return request.responder.reject(name.error());
    Channel channel{*id, *name, 3, nlohmann::ordered_json(arguments(request))};
    if (auto importance = find_arg(request, "importance")) {
      if (!importance->is_number_integer() || importance->get<std::int64_t>() < 0 ||
          importance->get<std::int64_t>() > 5) {
        return request.responder.reject(
            invalid_type(request, "importance", *importance, "an importance 0..5").message);
      }
      channel.importance = importance->get<int>();
    }
    desk_->channels[*id] = std::move(channel);
    request.responder.resolve(nullptr);
  }

  void delete_channel(Request& request) {
    auto id = take_string(request, "id");
    if (!id) return request.responder.reject(id.error());
    desk_->channels.erase(*id);
    request.responder.resolve(nullptr);
  }

  void list_channels(Request& request) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& [id, channel] : desk_->channels) list.push_back(channel.description);
    request.responder.resolve(std::move(list));
  }

  // {types: [{id, actions: [{id, title}]}]}: the buttons of notifications that name the type.
  void register_action_types(Request& request) {
    auto types = take_value(request, "types");
    if (!types) return request.responder.reject(types.error());
    std::vector<ActionType> read;
    const auto bad = [&] {
      request.responder.reject(
          invalid_type(request, "types", *types, "a sequence of {id, actions: [{id, title}]}")
              .message);
    };
    if (!types->is_array()) return bad();
    for (const auto& type : *types) {
      if (!type.is_object() || !type.contains("id") || !type["id"].is_string()) return bad();
      ActionType entry{type["id"].get<std::string>(), {}};
      const auto actions = type.value("actions", nlohmann::json::array());
      if (!actions.is_array()) return bad();
      for (const auto& action : actions) {
        if (!action.is_object() || !action.contains("id") || !action["id"].is_string()) {
          return bad();
        }
        const auto title = action.value("title", action["id"].get<std::string>());
        entry.actions.emplace_back(action["id"].get<std::string>(), title);
      }
      read.push_back(std::move(entry));
    }
    for (auto& type : read) desk_->action_types[type.id] = std::move(type);
    request.responder.resolve(nullptr);
  }

  // {event} -> id: a page listener of the notifications' events; "actionPerformed" comes with
  // {actionId, notification} when the user presses one of a notification's buttons.
  void register_listener(Request& request) {
    auto event = take_string(request, "event");
    if (!event) return request.responder.reject(event.error());
    auto label = take_window(request);
    if (!label) return request.responder.reject(label.error());
    auto& state = *request.app.state();
    const auto id = state.next_listener_id++;
    state.page_listeners[*label]["notification://" + *event].insert(id);
    request.responder.resolve(id);
  }

  std::shared_ptr<Desk> desk_;
};

}  // namespace

std::unique_ptr<Plugin> make_notification_plugin(NotificationOptions options) {
  return std::make_unique<NotificationPlugin>(std::move(options));
}

}  // namespace webshell
