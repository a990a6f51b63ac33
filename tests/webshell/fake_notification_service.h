// A notification service of the test's own on the session bus, under a name unique to the test
// process, so that tests running at once never meet. Its calls are served on the default main
// context: whoever waits for an answer must iterate it.
#pragma once

#include <gio/gio.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "patience.h"

namespace webshell::testing {

// Calls from the code under test arrive in on_call, which records them in `calls` or `closed` and
// answers; close() and press() send signals the other way. A test drives the exchange by iterating
// the main context and then reads the recorded fields.
class FakeNotificationService {
 public:
  // The arguments of one Notify call, copied so that they outlive the D-Bus message.
  struct Call {
    std::string app_name;
    std::uint32_t replaces_id = 0;
    std::string icon;
    std::string summary;
    std::string body;
    // Counts strings, not buttons: a notification with one button has 2 here, its id and its
    // title.
    std::size_t actions = 0;
    std::vector<std::string> action_list;  // id, title, id, title, ...
    int urgency = -1;                      // the "urgency" hint, -1 when not given
    std::int32_t expire_timeout = 0;
  };

  explicit FakeNotificationService(std::string name = "org.example.QmNotifyTest.p" +
                                                      std::to_string(getpid()))
      : name_(std::move(name)) {
    GError* error = nullptr;
    const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address) throw std::runtime_error("no session bus (run under dbus-run-session)");
    bus_ = g_dbus_connection_new_for_address_sync(
        address,
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!bus_) throw std::runtime_error(take(error));
    node_ = g_dbus_node_info_new_for_xml(kIntrospection, &error);
    if (!node_) throw std::runtime_error(take(error));
    static const GDBusInterfaceVTable vtable{
        &FakeNotificationService::on_call, nullptr, nullptr, {}};
    // Registered before the name is requested below, so nobody can reach the name while the object
    // is still absent.
    registration_ =
        g_dbus_connection_register_object(bus_, "/org/freedesktop/Notifications",
                                          node_->interfaces[0], &vtable, this, nullptr, &error);
    if (registration_ == 0) throw std::runtime_error(take(error));
    GVariant* owned = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", name_.c_str(), 4u /* do not queue */),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, qm_test::patience_ms(), nullptr, &error);
    if (!owned) throw std::runtime_error(take(error));
    guint32 reply = 0;
    g_variant_get(owned, "(u)", &reply);
    g_variant_unref(owned);
    // 1 means this connection became the primary owner. As queueing is off, a name held by someone
    // else is answered at once with another code, and the test stops instead of talking to a
    // foreign service.
    if (reply != 1) throw std::runtime_error("the test's bus name is taken: " + name_);
  }
  ~FakeNotificationService() {
    // Unregistered while the connection is still open, since the registration carries a pointer to
    // this object.
    if (registration_) g_dbus_connection_unregister_object(bus_, registration_);
    if (node_) g_dbus_node_info_unref(node_);
    if (bus_) {
      g_dbus_connection_close_sync(bus_, nullptr, nullptr);
      g_object_unref(bus_);
    }
  }
  // The registered callback holds this object's address, and the destructor releases the
  // connection; a copy would release it twice.
  FakeNotificationService(const FakeNotificationService&) = delete;
  FakeNotificationService& operator=(const FakeNotificationService&) = delete;

  const std::string& name() const { return name_; }

  // Closes a shown notification as the desktop does when the user dismisses it.
  void close(std::uint32_t id) {
    // No destination is given, so the signal is broadcast to whoever subscribed. Reason 2 stands
    // for a dismissal by the user. `closed` does not change, as it lists only requests from the
    // client.
    g_dbus_connection_emit_signal(bus_, nullptr, "/org/freedesktop/Notifications",
                                  "org.freedesktop.Notifications", "NotificationClosed",
                                  g_variant_new("(uu)", id, 2u), nullptr);
    // Flushing puts the signal on the bus before returning; the receiver must still iterate its
    // own context to see it.
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
  }
  // Reports a press of a notification's button.
  void press(std::uint32_t id, const std::string& action) {
    // `action` is the id of a button, the first string of its pair in `action_list`, not the
    // title.
    g_dbus_connection_emit_signal(bus_, nullptr, "/org/freedesktop/Notifications",
                                  "org.freedesktop.Notifications", "ActionInvoked",
                                  g_variant_new("(us)", id, action.c_str()), nullptr);
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
  }

  // Refused calls are recorded too. The id answered for an accepted call is its position counted
  // from 1, so the call with id 2 is calls[1].
  std::vector<Call> calls;
  std::vector<std::uint32_t> closed;  // CloseNotification calls
  // When set, Notify fails with this D-Bus error message.
  std::string refuse_with;

 private:
  // GDBus checks incoming calls against these types before on_call runs, so they must agree with
  // the format strings used there. The two signals can be emitted without being declared.
  static constexpr const char* kIntrospection =
      "<node><interface name='org.freedesktop.Notifications'>"
      "<method name='Notify'>"
      "<arg type='s' direction='in'/><arg type='u' direction='in'/>"
      "<arg type='s' direction='in'/><arg type='s' direction='in'/>"
      "<arg type='s' direction='in'/><arg type='as' direction='in'/>"
      "<arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
      "<arg type='u' direction='out'/>"
      "</method>"
      "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
      "</interface></node>";

  // Frees the error after copying its text. The caller's pointer is not reset, so it must not be
  // used again; a null error gives "unknown error".
  static std::string take(GError* error) {
    std::string text = error ? error->message : "unknown error";
    g_clear_error(&error);
    return text;
  }

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                      gpointer data) {
    auto* self = static_cast<FakeNotificationService*>(data);
    if (std::string(method) == "CloseNotification") {
      guint32 id = 0;
      g_variant_get(parameters, "(u)", &id);
      self->closed.push_back(id);
      g_dbus_method_invocation_return_value(invocation, nullptr);
      return;
    }
    if (std::string(method) != "Notify") {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.example.Error.Unknown", method);
      return;
    }
    Call call;
    const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    GVariantIter* actions = nullptr;
    GVariant* hints = nullptr;
    // Strings marked "&" borrow from `parameters`; the actions iterator and the "@a{sv}" hints are
    // owned here and released below. The two numbers go straight into `call`.
    g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &app, &call.replaces_id, &icon, &summary,
                  &body, &actions, &hints, &call.expire_timeout);
    call.app_name = app;
    call.icon = icon;
    call.summary = summary;
    call.body = body;
    call.actions = g_variant_iter_n_children(actions);
    const gchar* action = nullptr;
    while (g_variant_iter_next(actions, "&s", &action)) call.action_list.push_back(action);
    g_variant_iter_free(actions);
    guchar urgency = 0;
    // The lookup fails when the hint is absent or is not a byte, and the field then keeps its -1,
    // distinct from a given urgency of 0.
    if (g_variant_lookup(hints, "urgency", "y", &urgency)) call.urgency = urgency;
    g_variant_unref(hints);
    // Recorded before the refusal is considered, so a test can inspect a call that it made fail.
    self->calls.push_back(call);
    if (!self->refuse_with.empty()) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.example.Error.Refused",
                                                 self->refuse_with.c_str());
      return;
    }
    // The size after the push serves as the id, so the first is 1 and 0 is not handed out. A
    // refused call uses up a number: after one refusal the next id is 2. A replacing call also
    // gets a new id, whatever its replaces_id.
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(u)", static_cast<guint32>(self->calls.size())));
  }

  std::string name_;
  GDBusConnection* bus_ = nullptr;
  GDBusNodeInfo* node_ = nullptr;
  // Zero means not registered, which is also what GDBus returns on failure.
  guint registration_ = 0;
};

}  // namespace webshell::testing
