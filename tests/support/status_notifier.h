// The desktop's side of the tray, for tests of tray icons: a StatusNotifierWatcher of the test's
// own on the session bus, with which items register, and a reader of a registered item's
// properties, menu and picture as the desktop's tray would read them.
//
// Only one watcher may own the bus name at a time: a test that makes one must not run beside
// another test that does (give them one RESOURCE_LOCK, or run them serially).
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "patience.h"

namespace qm_test {

inline std::string take_bus_error(GError* error) {
  std::string text = error ? error->message : "unknown error";
  g_clear_error(&error);
  return text;
}

// A connection of its own to the session bus, apart from the process's shared one.
inline GDBusConnection* new_bus_connection() {
  GError* error = nullptr;
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address) throw std::runtime_error("no session bus (run under dbus-run-session)");
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address,
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!bus) throw std::runtime_error(take_bus_error(error));
  return bus;
}

// This process's shared session connection, on which the application publishes its items,
// held for as long as the object lives.
class SharedBus {
 public:
  SharedBus() {
    GError* error = nullptr;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus_) throw std::runtime_error(take_bus_error(error));
  }
  ~SharedBus() { g_object_unref(bus_); }
  SharedBus(const SharedBus&) = delete;
  SharedBus& operator=(const SharedBus&) = delete;

  std::string name() const { return g_dbus_connection_get_unique_name(bus_); }

 private:
  GDBusConnection* bus_;
};

// Items register here. Served on the default main context.
class FakeWatcher {
 public:
  FakeWatcher() : bus_(new_bus_connection()) {
    GError* error = nullptr;
    node_ = g_dbus_node_info_new_for_xml(kIntrospection, &error);
    if (!node_) throw std::runtime_error(take_bus_error(error));
    static const GDBusInterfaceVTable vtable{
        &FakeWatcher::on_call, &FakeWatcher::on_get, nullptr, {}};
    registration_ = g_dbus_connection_register_object(
        bus_, "/StatusNotifierWatcher", node_->interfaces[0], &vtable, this, nullptr, &error);
    if (!registration_) throw std::runtime_error(take_bus_error(error));
    GVariant* owned = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, qm_test::patience_ms(), nullptr, &error);
    if (!owned) throw std::runtime_error(take_bus_error(error));
    guint32 reply = 0;
    g_variant_get(owned, "(u)", &reply);
    g_variant_unref(owned);
    if (reply != 1) throw std::runtime_error("another watcher runs on this bus");
  }
  ~FakeWatcher() {
    g_dbus_connection_unregister_object(bus_, registration_);
    g_dbus_node_info_unref(node_);
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }
  FakeWatcher(const FakeWatcher&) = delete;
  FakeWatcher& operator=(const FakeWatcher&) = delete;

  // The items registered from the bus connection `owner` as (bus name, object path), waited
  // for up to `limit`. Other tests of the same bus may register items too.
  std::vector<std::pair<std::string, std::string>> items(const std::string& owner,
                                                         std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      {
        std::lock_guard lock(mutex_);
        std::vector<std::pair<std::string, std::string>> own;
        for (const auto& item : items_) {
          if (item.first == owner) own.push_back(item);
        }
        if (!own.empty()) return own;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {};
  }

 private:
  static constexpr const char* kIntrospection =
      "<node><interface name='org.kde.StatusNotifierWatcher'>"
      "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
      "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
      "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
      "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
      "<property name='ProtocolVersion' type='i' access='read'/>"
      "</interface></node>";

  static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                      const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                      gpointer data) {
    auto* self = static_cast<FakeWatcher*>(data);
    if (std::string_view(method) == "RegisterStatusNotifierItem") {
      const gchar* item = nullptr;
      g_variant_get(parameters, "(&s)", &item);
      // An item names its object path, or its bus name (then at the usual path).
      std::string path = item[0] == '/' ? item : "/StatusNotifierItem";
      std::string name = item[0] == '/' ? sender : item;
      std::lock_guard lock(self->mutex_);
      self->items_.emplace_back(name, path);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                          const gchar* property, GError**, gpointer data) {
    auto* self = static_cast<FakeWatcher*>(data);
    const std::string_view name = property;
    if (name == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
    if (name == "ProtocolVersion") return g_variant_new_int32(0);
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
    std::lock_guard lock(self->mutex_);
    for (const auto& [bus, path] : self->items_) {
      g_variant_builder_add(&list, "s", (bus + path).c_str());
    }
    return g_variant_builder_end(&list);
  }

  GDBusConnection* bus_;
  GDBusNodeInfo* node_ = nullptr;
  guint registration_ = 0;
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> items_;
};

namespace status_notifier_detail {

inline nlohmann::json variant_json(GVariant* value) {
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ||
      g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)) {
    return g_variant_get_string(value, nullptr);
  }
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) return g_variant_get_boolean(value) != 0;
  return nullptr;
}

// The labels of a dbusmenu layout's children: (ia{sv}av).
inline nlohmann::json menu_labels(GVariant* layout) {
  nlohmann::json labels = nlohmann::json::array();
  GVariant* children = g_variant_get_child_value(layout, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    GVariant* properties = g_variant_get_child_value(child, 1);
    const gchar* label = nullptr;
    const gchar* type = nullptr;
    if (g_variant_lookup(properties, "type", "&s", &type) &&
        std::string_view(type) == "separator") {
      labels.push_back("---");
    } else if (g_variant_lookup(properties, "label", "&s", &label)) {
      labels.push_back(label);
    }
    g_variant_unref(properties);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  return labels;
}

}  // namespace status_notifier_detail

// What the desktop reads of a registered item: its properties (Id, Status, Title, IconName,
// IconThemePath, XAyatanaLabel, Menu), its menu's labels ("menu") and the pixels of its
// picture file ("pixels"). Makes blocking calls on a connection of its own: call it from a
// thread other than the one whose loop serves the item.
inline nlohmann::json read_item(const std::pair<std::string, std::string>& item) {
  using namespace status_notifier_detail;
  GDBusConnection* bus = new_bus_connection();
  GError* error = nullptr;
  nlohmann::json read = nlohmann::json::object();
  GVariant* all = g_dbus_connection_call_sync(
      bus, item.first.c_str(), item.second.c_str(), "org.freedesktop.DBus.Properties", "GetAll",
      g_variant_new("(s)", "org.kde.StatusNotifierItem"), G_VARIANT_TYPE("(a{sv})"),
      G_DBUS_CALL_FLAGS_NONE, qm_test::patience_ms(), nullptr, &error);
  if (!all) {
    read["error"] = take_bus_error(error);
  } else {
    GVariant* properties = g_variant_get_child_value(all, 0);
    for (const char* name :
         {"Id", "Status", "Title", "IconName", "IconThemePath", "XAyatanaLabel", "Menu"}) {
      if (GVariant* value = g_variant_lookup_value(properties, name, nullptr)) {
        read[name] = variant_json(value);
        g_variant_unref(value);
      }
    }
    g_variant_unref(properties);
    g_variant_unref(all);
  }
  if (read.contains("Menu")) {
    const gchar* none[] = {nullptr};
    GVariant* layout = g_dbus_connection_call_sync(
        bus, item.first.c_str(), read["Menu"].get<std::string>().c_str(), "com.canonical.dbusmenu",
        "GetLayout", g_variant_new("(ii^as)", 0, -1, none), nullptr, G_DBUS_CALL_FLAGS_NONE,
        qm_test::patience_ms(), nullptr, &error);
    if (layout) {
      GVariant* root = g_variant_get_child_value(layout, 1);
      read["menu"] = menu_labels(root);
      g_variant_unref(root);
      g_variant_unref(layout);
    } else {
      read["menuError"] = take_bus_error(error);
    }
  }
  if (read.contains("IconThemePath") && read.contains("IconName")) {
    const std::string file = read["IconThemePath"].get<std::string>() + "/" +
                             read["IconName"].get<std::string>() + ".png";
    if (GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(file.c_str(), nullptr)) {
      const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
      const int count = gdk_pixbuf_get_width(pixbuf) * gdk_pixbuf_get_height(pixbuf) *
                        gdk_pixbuf_get_n_channels(pixbuf);
      read["pixels"] = std::vector<int>(pixels, pixels + count);
      g_object_unref(pixbuf);
    }
  }
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  return read;
}

}  // namespace qm_test
