// Tray icons a page makes, read back over D-Bus as the desktop's tray would see them: the test
// runs its own org.kde.StatusNotifierWatcher on the private session bus, so that the item
// registers with it, and then reads the item's properties and its exported menu.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "patience.h"
#include "shell_harness.h"
#include "temp_dir.h"

namespace webshell {
namespace {

using nlohmann::json;
using testing::page_with;
using testing::run_shell;
using testing::ShellOptions;

std::string take(GError* error) {
  std::string text = error ? error->message : "unknown error";
  g_clear_error(&error);
  return text;
}

GDBusConnection* new_bus_connection() {
  GError* error = nullptr;
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address) throw std::runtime_error("no session bus (run under dbus-run-session)");
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address,
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!bus) throw std::runtime_error(take(error));
  return bus;
}

// The desktop's side of the tray: items register here. Served on the default main context.
class FakeWatcher {
 public:
  FakeWatcher() : bus_(new_bus_connection()) {
    GError* error = nullptr;
    node_ = g_dbus_node_info_new_for_xml(kIntrospection, &error);
    if (!node_) throw std::runtime_error(take(error));
    static const GDBusInterfaceVTable vtable{
        &FakeWatcher::on_call, &FakeWatcher::on_get, nullptr, {}};
    registration_ = g_dbus_connection_register_object(
        bus_, "/StatusNotifierWatcher", node_->interfaces[0], &vtable, this, nullptr, &error);
    if (!registration_) throw std::runtime_error(take(error));
    GVariant* owned = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, qm_test::patience_ms(), nullptr, &error);
    if (!owned) throw std::runtime_error(take(error));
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

  // The items registered from the bus connection `owner` as (bus name, object path), waited
  // for up to `limit`. Other tests of the same bus may register items too.
  std::vector<std::pair<std::string, std::string>> items(const std::string& owner,
                                                         std::chrono::seconds limit) {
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

json variant_json(GVariant* value) {
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ||
      g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)) {
    return g_variant_get_string(value, nullptr);
  }
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) return g_variant_get_boolean(value) != 0;
  return nullptr;
}

// The labels of a dbusmenu layout's children: (ia{sv}av).
json menu_labels(GVariant* layout) {
  json labels = json::array();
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

// What the desktop reads of the registered item: its properties, its menu's labels and the
// pixels of its picture file. Runs on a thread of its own with its own connection, while the
// application's loop serves the item.
json read_item(const std::pair<std::string, std::string>& item) {
  GDBusConnection* bus = new_bus_connection();
  GError* error = nullptr;
  json read = json::object();
  GVariant* all = g_dbus_connection_call_sync(
      bus, item.first.c_str(), item.second.c_str(), "org.freedesktop.DBus.Properties", "GetAll",
      g_variant_new("(s)", "org.kde.StatusNotifierItem"), G_VARIANT_TYPE("(a{sv})"),
      G_DBUS_CALL_FLAGS_NONE, qm_test::patience_ms(), nullptr, &error);
  if (!all) {
    read["error"] = take(error);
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
      read["menuError"] = take(error);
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

TEST(TrayPage, TheIconRegistersWithTheDesktopsWatcher) {
  FakeWatcher watcher;
  // A folder the page names for the picture files: it exists, and keeps its mode.
  qm_test::TempDir icons;
  ::chmod(icons.path().c_str(), 0755);
  ShellOptions options;
  options.handler = [&watcher](Request& request) {
    if (request.name != "desktop_sees") return false;
    // The application's items are on the process's shared session connection.
    GDBusConnection* shared = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    std::string owner = shared ? g_dbus_connection_get_unique_name(shared) : "";
    if (shared) g_object_unref(shared);
    std::thread([&watcher, owner, responder = request.responder] {
      const auto items = watcher.items(owner, qm_test::patience());
      if (items.empty()) return responder.resolve("no item registered");
      responder.resolve(read_item(items.back()));
    }).detach();
    return true;
  };
  options.files["/index.html"] = page_with(R"js(
    const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: e }));
    const { TrayIcon } = K.tray;
    const icon = await K.image.Image.new([255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 9, 9, 9, 128], 2, 2);
    const menu = await K.menu.Menu.new({ items: [
      await K.menu.MenuItem.new({ text: "Open" }),
      await K.menu.PredefinedMenuItem.new({ item: "separator" }),
      await K.menu.CheckMenuItem.new({ text: "Mute" }),
    ] });
    const tray = await TrayIcon.new({ id: "main", icon: icon, menu: menu, tooltip: "Quillmarrow", title: "3 online" });
    result = { id: tray.id, first: await K.core.invoke("desktop_sees") };
    await tray.setVisible(false);
    await tray.setTooltip("Game over");
    await menu.append(await K.menu.MenuItem.new({ text: "Later" }));
    result.second = await K.core.invoke("desktop_sees");
    await tray.setTempDirPath(ICON_DIR);
    result.third = await K.core.invoke("desktop_sees");
    result.again = await settle(TrayIcon.new({ id: "main" }));
    result.found = (await TrayIcon.getById("main")).rid === tray.rid;
    result.none = await TrayIcon.getById("other");
    result.template = await settle(tray.setIconAsTemplate(true));
    result.leftClick = await settle(tray.setShowMenuOnLeftClick(false));
    result.withTemplate = await settle(tray.setIconWithAsTemplate(icon, true));
    result.notMenu = await settle(tray.setMenu(icon.rid));
    await TrayIcon.removeById("main");
    result.gone = await TrayIcon.getById("main");
  )js");
  auto& page = options.files["/index.html"];
  page.replace(page.find("ICON_DIR"), 8, json(icons.path().string()).dump());
  const auto run = run_shell(std::move(options));
  ASSERT_TRUE(run.finished) << run.failure;
  const auto& r = run.result;
  ASSERT_FALSE(r.contains("error")) << r;
  EXPECT_EQ(r["third"]["IconThemePath"], icons.path().string());
  EXPECT_EQ(r["third"]["pixels"], r["first"]["pixels"]);
  struct stat status {};
  ASSERT_EQ(::stat(icons.path().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0755u);
  // The icon's files go with it.
  EXPECT_TRUE(std::filesystem::is_empty(icons.path()));
  const auto& first = r["first"];
  ASSERT_TRUE(first.is_object()) << first;
  EXPECT_EQ(first["Id"], "com_example_webshell_test_main");
  EXPECT_EQ(first["Status"], "Active");
  EXPECT_EQ(first["Title"], "Quillmarrow");
  EXPECT_EQ(first["XAyatanaLabel"], "3 online");
  EXPECT_EQ(first["pixels"], json::parse("[255,0,0,255, 0,255,0,255, 0,0,255,255, 9,9,9,128]"));
  EXPECT_EQ(first["menu"], json::parse(R"(["Open", "---", "Mute"])")) << first;
  const auto& second = r["second"];
  EXPECT_EQ(second["Status"], "Passive");
  EXPECT_EQ(second["Title"], "Game over");
  EXPECT_EQ(second["menu"], json::parse(R"(["Open", "---", "Mute", "Later"])")) << second;
  EXPECT_EQ(r["again"]["err"], "a tray icon with the id main exists");
  EXPECT_EQ(r["found"], true);
  EXPECT_EQ(r["none"], nullptr);
  EXPECT_EQ(r["template"]["err"],
            "plugin:tray|set_icon_as_template is not supported on this platform");
  EXPECT_EQ(r["leftClick"]["err"],
            "plugin:tray|set_show_menu_on_left_click is not supported on this platform");
  EXPECT_EQ(r["withTemplate"]["ok"], nullptr);
  EXPECT_EQ(r["notMenu"]["err"], "resource id 1 is not a menu");
  EXPECT_EQ(r["gone"], nullptr);
}

}  // namespace
}  // namespace webshell
