// A file manager of the test's own on the session bus: org.freedesktop.FileManager1, recording
// the items it is asked to show. Its calls are served on the default main context.
#pragma once

#include <gio/gio.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "patience.h"

namespace webshell::testing {

// The constructor connects, registers the object and only then claims the name, so a caller that
// finds the name also finds the object. GDBus holds the address of this instance for on_call, so
// it must stay in place while calls can arrive.
class FakeFileManager {
 public:
  // A name unique to the test process by default, so that tests running at once never meet.
  explicit FakeFileManager(std::string name = "org.example.QmFileManagerTest.p" +
                                              std::to_string(getpid()))
      : name_(std::move(name)) {
    GError* error = nullptr;
    // A connection of its own, not the process's shared one, so the destructor can close it
    // without cutting off the code under test.
    bus_ = g_dbus_connection_new_for_address_sync(
        g_getenv("DBUS_SESSION_BUS_ADDRESS"),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!bus_) throw std::runtime_error(error->message);
    node_ = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
        "<arg type='as' direction='in'/><arg type='s' direction='in'/></method></interface>"
        "</node>",
        nullptr);
    // Only method calls are handled; the interface declares no properties, so their getter and
    // setter stay null.
    static const GDBusInterfaceVTable vtable{&FakeFileManager::on_call, nullptr, nullptr, {}};
    g_dbus_connection_register_object(bus_, "/org/freedesktop/FileManager1", node_->interfaces[0],
                                      &vtable, this, nullptr, nullptr);
    // The flag 4 asks the bus not to queue the request behind another owner of the name.
    GVariant* owned = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", name_.c_str(), 4u), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, qm_test::patience_ms(), nullptr, nullptr);
    if (!owned) throw std::runtime_error("cannot own " + name_);
    g_variant_unref(owned);
  }
  ~FakeFileManager() {
    g_dbus_node_info_unref(node_);
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }
  const std::string& name() const { return name_; }
  // URIs in order of arrival; a later ShowItems call appends to those of earlier ones.
  std::vector<std::string> shown;

 private:
  // The method name needs no check: GDBus itself rejects methods and argument types that the XML
  // above does not declare, which leaves ShowItems.
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    GVariantIter* uris = nullptr;
    const gchar* startup = nullptr;
    // "as" allocates an iterator that must be freed, while "&s" borrows from `parameters`. Each
    // URI is copied into `shown` before that memory goes away.
    g_variant_get(parameters, "(as&s)", &uris, &startup);
    const gchar* uri = nullptr;
    while (g_variant_iter_next(uris, "&s", &uri))
      static_cast<FakeFileManager*>(data)->shown.push_back(uri);
    g_variant_iter_free(uris);
    // ShowItems has no output, but the caller still needs the empty reply to stop waiting.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  std::string name_;
  GDBusConnection* bus_ = nullptr;
  GDBusNodeInfo* node_ = nullptr;
};

}  // namespace webshell::testing
