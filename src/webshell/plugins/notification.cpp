#include "webshell/plugins/notification.h"

#include <gio/gio.h>

#include <map>
#include <optional>
#include <string_view>

#include "webshell/app_state.h"
#include "webshell/bridge/request.h"
#include "webshell/config.h"
#include "webshell/plugins/args.h"
#include "webshell/plugins/plugin_command.h"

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

// A notification's title: required, and null counts as absent (as the page sends an unset one).
struct NoticeTitle {
  std::string text;
};

// A notification's own id: a whole number.
struct NoticeId {
  std::int64_t value;
};

// A channel's importance, 0 (none) .. 5.
struct Importance {
  int level;
};

// A notification as a page sends it: {title, body?, icon?, id?, channelId?, actionTypeId?}.
struct NoticeRecord {
  NoticeTitle title;
  std::optional<std::string> body, icon;
  std::optional<NoticeId> id;
  std::optional<std::string> channel_id, action_type_id;
};

// The notices of "batch": a list of notification records.
struct NoticeList {
  std::vector<NoticeRecord> notices;
};

// The page's ids in [id, ...] or [{id}, ...].
struct NoticeIds {
  std::vector<std::int64_t> ids;
};

// Kinds of action buttons: [{id, actions: [{id, title}]}].
struct ActionTypes {
  std::vector<ActionType> types;
};

// A page's notification id, an i32: both bounds are checked before the value is taken, so that
// no larger number wraps onto another id.
std::optional<std::int64_t> page_notice_id(const nlohmann::json& value) {
  if (value.is_number_unsigned()) {
    if (value.get<std::uint64_t>() > INT32_MAX) return std::nullopt;
    return static_cast<std::int64_t>(value.get<std::uint64_t>());
  }
  if (!value.is_number_integer()) return std::nullopt;
  const auto id = value.get<std::int64_t>();
  if (id < INT32_MIN || id > INT32_MAX) return std::nullopt;
  return id;
}

}  // namespace

template <>
struct ArgKind<NoticeTitle> {
  static base::Result<NoticeTitle> read(const Request& request, std::string_view key,
                                        const nlohmann::json& value) {
    if (value.is_null()) return args_detail::missing(request, key);
    auto text = ArgKind<std::string>::read(request, key, value);
    if (!text) return std::move(text).take_error();
    return NoticeTitle{std::move(*text)};
  }
};

template <>
struct ArgKind<NoticeId> {
  static base::Result<NoticeId> read(const Request& request, std::string_view key,
                                     const nlohmann::json& value) {
    const auto id = page_notice_id(value);
    if (!id) return invalid_type(request, key, value, "i32");
    return NoticeId{*id};
  }
};

template <>
struct ArgKind<Importance> {
  static base::Result<Importance> read(const Request& request, std::string_view key,
                                       const nlohmann::json& value) {
    if (!value.is_number_integer() || value.get<std::int64_t>() < 0 ||
        value.get<std::int64_t>() > 5) {
      return invalid_type(request, key, value, "an importance 0..5");
    }
    return Importance{value.get<int>()};
  }
};

template <>
struct ArgRecord<NoticeRecord> {
  static constexpr std::string_view expected = "a notification";
  static constexpr auto fields = std::tuple{
      arg_field("title", &NoticeRecord::title),
      arg_field("body", &NoticeRecord::body),
      arg_field("icon", &NoticeRecord::icon),
      arg_field("channelId", &NoticeRecord::channel_id),
      arg_field("actionTypeId", &NoticeRecord::action_type_id),
      arg_field("id", &NoticeRecord::id),
  };
};

template <>
struct ArgKind<NoticeList> {
  static base::Result<NoticeList> read(const Request& request, std::string_view key,
                                       const nlohmann::json& value) {
    if (!value.is_array()) return invalid_type(request, key, value, "a sequence of notifications");
    NoticeList list;
    for (const auto& record : value) {
      auto notice = ArgKind<NoticeRecord>::read(request, key, record);
      if (!notice) return std::move(notice).take_error();
      list.notices.push_back(std::move(*notice));
    }
    return list;
  }
};

template <>
struct ArgKind<NoticeIds> {
  static base::Result<NoticeIds> read(const Request& request, std::string_view key,
                                      const nlohmann::json& value) {
    NoticeIds ids;
    if (value.is_array()) {
      for (const auto& entry : value) {
        const auto id =
            page_notice_id(entry.is_object() && entry.contains("id") ? entry["id"] : entry);
        if (!id) break;
        ids.ids.push_back(*id);
      }
      if (ids.ids.size() == value.size()) return ids;
    }
    return invalid_type(request, key, value, "a sequence of notification ids");
  }
};

template <>
struct ArgKind<ActionTypes> {
  static base::Result<ActionTypes> read(const Request& request, std::string_view key,
                                        const nlohmann::json& value) {
    ActionTypes read;
    const auto bad = [&] {
      return invalid_type(request, key, value, "a sequence of {id, actions: [{id, title}]}");
    };
    if (!value.is_array()) return bad();
    for (const auto& type : value) {
      if (!type.is_object() || !type.contains("id") || !type["id"].is_string()) return bad();
      ActionType entry{type["id"].get<std::string>(), {}};
      const auto actions = type.value("actions", nlohmann::json::array());
      if (!actions.is_array()) return bad();
      for (const auto& action : actions) {
        if (!action.is_object() || !action.contains("id") || !action["id"].is_string()) {
          return bad();
        }
        // The button's text; without one (absent or null) its id.
        const auto title = action.find("title");
        const bool untitled = title == action.end() || title->is_null();
        if (!untitled && !title->is_string()) return bad();
        entry.actions.emplace_back(action["id"].get<std::string>(),
                                   (untitled ? action["id"] : *title).get<std::string>());
      }
      read.types.push_back(std::move(entry));
    }
    return read;
  }
};

namespace {

// The notice of a record; one the page gave no id gets the next of the desk's own.
Notice notice_of(NoticeRecord record, Desk& desk) {
  Notice notice;
  notice.id = record.id ? record.id->value : desk.next_id++;
  notice.title = std::move(record.title.text);
  notice.body = record.body.value_or("");
  notice.icon = record.icon.value_or("");
  notice.channel_id = record.channel_id.value_or("");
  notice.action_type_id = record.action_type_id.value_or("");
  return notice;
}

class NotificationPlugin final : public Plugin {
 public:
  explicit NotificationPlugin(NotificationOptions options) : desk_(std::make_shared<Desk>()) {
    desk_->bus_name = std::move(options.bus_name);
  }

  std::string_view name() const override { return "notification"; }

  std::string page_script() const override {
    return page_part("notification", embedded::notification_js);
  }

  base::Result<void> on_build(AppHandle app) override {
    desk_->app_name = app.config().product_name;
    desk_->app = app.state();
    return {};
  }

  bool handle(Request& request, std::string_view command) override {
    return run_command(kCommands, request, command, *this);
  }

 private:
  // The arguments themselves are the notification.
  void notify(Request& request, NoticeRecord record) {
    send(desk_, notice_of(std::move(record), *desk_),
         [responder = request.responder](base::Result<void> sent) {
           if (sent) {
             responder.resolve(nullptr);
           } else {
             responder.reject(sent.error());
           }
         });
  }

  // Each in turn; the first failure answers the call and stops the rest.
  void batch(Request& request, NoticeList list) {
    auto notices = std::make_shared<std::vector<Notice>>();
    for (auto& record : list.notices) notices->push_back(notice_of(std::move(record), *desk_));
    send_all(desk_, notices, 0, request.responder);
  }

  // The desktop asks no permission of an application: it may always show notifications.
  bool granted() { return true; }
  std::string_view granted_state() { return "granted"; }
  nlohmann::ordered_json check_permissions() {
    nlohmann::ordered_json state;
    state["display"] = "granted";
    return state;
  }

  // The desktop shows a notification when it is sent; none is ever scheduled for later.
  nlohmann::ordered_json get_pending() { return nlohmann::ordered_json::array(); }
  base::Result<void> cancel(const NoticeIds&) { return {}; }

  nlohmann::ordered_json get_active() {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& [id, notice] : desk_->active) list.push_back(describe(notice));
    return list;
  }

  // Closes the shown notifications with these page ids.
  base::Result<void> remove_active(const NoticeIds& given) {
    const auto& ids = given.ids;
    for (auto it = desk_->active.begin(); it != desk_->active.end();) {
      if (std::find(ids.begin(), ids.end(), it->second.id) == ids.end()) {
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
    return {};
  }

  // {id, name, importance?, ...}: kept for the notifications that name it; its importance
  // becomes their urgency. The whole record is what list_channels answers.
  base::Result<void> create_channel(const std::string& id, const std::string& name,
                                    const std::optional<Importance>& importance,
                                    const nlohmann::json& record) {
    desk_->channels[id] =
        Channel{id, name, importance ? importance->level : 3, nlohmann::ordered_json(record)};
    return {};
  }

  base::Result<void> delete_channel(const std::string& id) {
    desk_->channels.erase(id);
    return {};
  }

  nlohmann::ordered_json list_channels() {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& [id, channel] : desk_->channels) list.push_back(channel.description);
    return list;
  }

  // {types: [{id, actions: [{id, title}]}]}: the buttons of notifications that name the type.
  base::Result<void> register_action_types(ActionTypes read) {
    for (auto& type : read.types) desk_->action_types[type.id] = std::move(type);
    return {};
  }

  // {event} -> id: a page listener of the notifications' events; "actionPerformed" comes with
  // {actionId, notification} when the user presses one of a notification's buttons.
  std::uint64_t register_listener(const Request& request, const std::string& event,
                                  const std::string& window) {
    auto& state = *request.app.state();
    const auto id = state.next_listener_id++;
    state.page_listeners[window]["notification://" + event].insert(id);
    return id;
  }

  static constexpr PluginCommand<NotificationPlugin> kCommands[] = {
      command<&NotificationPlugin::notify>("notify", whole_arguments),
      command<&NotificationPlugin::notify>("show", whole_arguments),
      command<&NotificationPlugin::batch>("batch", "notifications"),
      command<&NotificationPlugin::granted>("is_permission_granted"),
      command<&NotificationPlugin::granted_state>("request_permission"),
      command<&NotificationPlugin::granted_state>("permission_state"),
      command<&NotificationPlugin::check_permissions>("check_permissions"),
      command<&NotificationPlugin::get_pending>("get_pending"),
      command<&NotificationPlugin::cancel>("cancel", "notifications"),
      command<&NotificationPlugin::get_active>("get_active"),
      command<&NotificationPlugin::remove_active>("remove_active", "notifications"),
      command<&NotificationPlugin::create_channel>("create_channel", "id", "name", "importance",
                                                   whole_arguments),
      command<&NotificationPlugin::delete_channel>("delete_channel", "id"),
      command<&NotificationPlugin::list_channels>("list_channels"),
      command<&NotificationPlugin::register_action_types>("register_action_types", "types"),
      command<&NotificationPlugin::register_listener>("register_listener", "event", caller_window),
  };

  std::shared_ptr<Desk> desk_;
};

}  // namespace

std::unique_ptr<Plugin> make_notification_plugin(NotificationOptions options) {
  return std::make_unique<NotificationPlugin>(std::move(options));
}

}  // namespace webshell
